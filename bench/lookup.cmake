# Look-ups: one product search against the seeded sales database (time, and
# the statements and connections per call; needs the test databases' KVTEST_*
# variables), buyer detection over 10,000 rows with JSON buyer data, and the
# CSV product search over 1,000 returns lists and report records.
add_executable(lookup_bench ${CMAKE_CURRENT_LIST_DIR}/lookup_bench.cpp)
target_link_libraries(lookup_bench PRIVATE kv_test_support benchmark::benchmark)
