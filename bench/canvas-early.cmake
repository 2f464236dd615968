# bench/canvas-early: the first Canvas… of a process against the second, the network checked early (Qt, offscreen).
if(PELORIN_WITH_UI)
  add_executable(pelorin_canvas_early_bench ${CMAKE_CURRENT_LIST_DIR}/canvas_early_bench.cpp)
  target_link_libraries(pelorin_canvas_early_bench PRIVATE pelorin_window_ui pelorin_window pelorin_preview_ui
    pelorin_subject pelorin_export pelorin_engine pelorin_platform Qt6::Widgets)
endif()
