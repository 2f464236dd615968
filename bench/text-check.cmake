# bench/text-check: the text check of one large export alone, as every export runs it.
add_executable(pelorin_text_check_bench ${CMAKE_CURRENT_LIST_DIR}/text_check_bench.cpp)
target_link_libraries(pelorin_text_check_bench PRIVATE pelorin_subject pelorin_engine pelorin_platform)
