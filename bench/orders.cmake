# The order look-up: a five-line cart found by the first stage and a
# reference that falls through to the logistics database (time, and the
# connections and statements per look-up seen by loopback proxies; needs the
# test databases' KVTEST_* variables).
add_executable(orders_bench ${CMAKE_CURRENT_LIST_DIR}/orders_bench.cpp)
target_link_libraries(orders_bench PRIVATE kv_test_support benchmark::benchmark)
