# bench/window-export: the window's single-photo export work (see bench/window-export).
add_executable(pelorin_window_export_bench ${CMAKE_CURRENT_LIST_DIR}/window_export_bench.cpp)
target_link_libraries(pelorin_window_export_bench PRIVATE pelorin_window pelorin_queue pelorin_export pelorin_engine
  pelorin_platform)
