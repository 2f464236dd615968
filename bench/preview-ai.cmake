# bench/preview-ai: the compare view's Fit view with Enhance (AI) against the same photo's export (Qt, offscreen).
if(PELORIN_WITH_UI)
  add_executable(pelorin_preview_ai_bench ${CMAKE_CURRENT_LIST_DIR}/preview_ai_bench.cpp)
  target_link_libraries(pelorin_preview_ai_bench PRIVATE pelorin_preview_ui pelorin_preview pelorin_engine
    pelorin_platform Qt6::Widgets)
endif()
