# bench/mask: one foreground mask of a large photo (segmentation network, scaling, decoding).
if(TARGET pelorin_subject)
  add_executable(pelorin_mask_bench mask_bench.cpp)
  target_link_libraries(pelorin_mask_bench PRIVATE pelorin_subject pelorin_engine)
endif()
