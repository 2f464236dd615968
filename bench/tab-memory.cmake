# bench/tab-memory: the document window's memory policy over twenty large photos (Qt, offscreen).
if(PELORIN_WITH_UI)
  add_executable(pelorin_tab_memory_bench ${CMAKE_CURRENT_LIST_DIR}/tab_memory_bench.cpp)
  target_link_libraries(pelorin_tab_memory_bench PRIVATE pelorin_window_ui pelorin_window pelorin_preview_ui
    pelorin_export pelorin_engine pelorin_platform Qt6::Widgets)
endif()
