# Returns lists: list file write/read throughput and the daily text over a
# busy week of list files.
add_executable(returns_bench ${CMAKE_CURRENT_LIST_DIR}/returns_bench.cpp)
target_link_libraries(returns_bench PRIVATE kv_app benchmark::benchmark)
