# bench/mask-rebuild: the mask steps of one inspection rebuild against OpenCV, and the open sheet
# on a 24-megapixel photo (previews' time, peak memory) when the windows are built.
add_executable(pelorin_mask_rebuild_bench ${CMAKE_CURRENT_LIST_DIR}/mask_rebuild_bench.cpp)
target_link_libraries(pelorin_mask_rebuild_bench PRIVATE pelorin_subject pelorin_engine pelorin_platform
  opencv_core opencv_imgproc)
if(TARGET pelorin_subject_ui)
  add_executable(pelorin_mask_sheet_bench ${CMAKE_CURRENT_LIST_DIR}/mask_sheet_bench.cpp)
  target_link_libraries(pelorin_mask_sheet_bench PRIVATE pelorin_subject_ui pelorin_subject pelorin_engine
    pelorin_platform Qt6::Widgets Qt6::Test opencv_core opencv_imgproc)
endif()
