# bench/ai-vs-torch: one 256 × 256 tile of the AI-detail network on our oneDNN runner.
if(TARGET pelorin_engine)
  add_executable(pelorin_ai_tile_bench ai-vs-torch.cpp)
  target_link_libraries(pelorin_ai_tile_bench PRIVATE pelorin_engine)
endif()
