# bench/mask: one foreground mask of a large photo (segmentation network, scaling, decoding)
# against the same network through plain OpenCV.
add_executable(pelorin_mask_bench ${CMAKE_CURRENT_LIST_DIR}/mask_bench.cpp)
target_link_libraries(pelorin_mask_bench PRIVATE pelorin_subject pelorin_engine pelorin_platform opencv_core
  opencv_imgproc opencv_dnn)
