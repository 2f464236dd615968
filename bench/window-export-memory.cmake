# bench/window-export-memory: one large export's memory, the window's way against the agent's.
add_executable(pelorin_window_export_memory_bench ${CMAKE_CURRENT_LIST_DIR}/window_export_memory_bench.cpp)
target_link_libraries(pelorin_window_export_memory_bench PRIVATE pelorin_window pelorin_queue pelorin_export
  pelorin_engine pelorin_platform)
