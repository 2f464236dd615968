# bench/ai-vs-torch: one 256 × 256 tile of the AI-detail network on our oneDNN runner.
add_executable(pelorin_ai_tile_bench ${CMAKE_CURRENT_LIST_DIR}/ai-vs-torch.cpp)
target_link_libraries(pelorin_ai_tile_bench PRIVATE pelorin_engine pelorin_platform)
