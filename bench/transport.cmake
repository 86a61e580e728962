# Request bodies in the frame: what a day's list of 5,000 orders weighs as the
# browser sends it (JSON) and as a list file (the CSV upload), which sizes the
# routes' body limits; and the peak heap of reading such bodies and of the
# JSON shapes that cost the most per byte, against the memory budget's
# assumptions.
add_executable(transport_bench ${CMAKE_CURRENT_LIST_DIR}/transport_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(transport_bench PRIVATE kv_app benchmark::benchmark)
