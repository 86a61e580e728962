# One stored list read back as its answer, in process: the answer written
# straight from the file's records against the orders built as JSON values
# and then written; time and the most heap in use at once, for a day's list
# of 5,000 orders.
add_executable(stored_list_bench ${CMAKE_CURRENT_LIST_DIR}/stored_list_bench.cpp
               ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(stored_list_bench PRIVATE kv_app benchmark::benchmark)
