# History, history search and duplicate lists: the three routes over HTTP on
# 2,000 returns lists and 1,000 report records (the search's sales-table half
# needs the test databases' KVTEST_* variables), and the grouping alone.
add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
target_link_libraries(history_bench PRIVATE kv_test_support benchmark::benchmark)
add_dependencies(history_bench devoluciones)
