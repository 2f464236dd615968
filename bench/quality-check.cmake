# bench/quality-check: the export's subject quality check of a 12-megapixel photo against one
# foreground mask of the same photo (bench/mask's path).
add_executable(pelorin_quality_check_bench ${CMAKE_CURRENT_LIST_DIR}/quality_check_bench.cpp)
target_link_libraries(pelorin_quality_check_bench PRIVATE pelorin_subject pelorin_engine pelorin_platform)
