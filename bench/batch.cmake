# bench/batch: a folder batch through the export controller (see bench/batch).
add_executable(pelorin_batch_bench ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp)
target_link_libraries(pelorin_batch_bench PRIVATE pelorin_export pelorin_queue pelorin_platform)
