# bench/window-exports-memory: what the document window keeps resident once idle after its exports (Qt, offscreen).
if(PELORIN_WITH_UI)
  add_executable(pelorin_window_exports_memory_bench ${CMAKE_CURRENT_LIST_DIR}/window_exports_memory_bench.cpp)
  target_link_libraries(pelorin_window_exports_memory_bench PRIVATE pelorin_window_ui pelorin_window
    pelorin_preview_ui pelorin_subject pelorin_export pelorin_engine pelorin_platform Qt6::Widgets)
endif()
