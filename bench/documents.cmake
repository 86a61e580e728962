# Documents: rendering one exchange voucher with its watermark in memory (time
# and peak heap), and issuing one voucher end to end over HTTP against the
# real binary (needs the test databases' KVTEST_* variables for the login).
add_executable(documents_bench ${CMAKE_CURRENT_LIST_DIR}/documents_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(documents_bench PRIVATE kv_test_support benchmark::benchmark)
