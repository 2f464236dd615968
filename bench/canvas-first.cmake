# bench/canvas-first: the first Canvas… of the document window with and without an Enhance (AI) preview rendering (Qt, offscreen).
if(PELORIN_WITH_UI)
  add_executable(pelorin_canvas_first_bench ${CMAKE_CURRENT_LIST_DIR}/canvas_first_bench.cpp)
  target_link_libraries(pelorin_canvas_first_bench PRIVATE pelorin_window_ui pelorin_window pelorin_preview_ui
    pelorin_subject pelorin_export pelorin_engine pelorin_platform Qt6::Widgets)
endif()
