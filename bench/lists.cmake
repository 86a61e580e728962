# Returns lists end to end: POST /api/save-csv of a 500 × 3 list over HTTP
# against the real binary (the same file writes and fsyncs as in use), and
# the history of 500, 2,000 and 8,000 lists over HTTP with how it grows, and
# the peak heap of reading 500 lists for their totals in process (the login
# needs the test databases' KVTEST_* variables).
add_executable(lists_bench ${CMAKE_CURRENT_LIST_DIR}/lists_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(lists_bench PRIVATE kv_test_support benchmark::benchmark)
add_dependencies(lists_bench devoluciones)
