# bench/preview-tiles: the compare view's viewport tiles against vips_resize + vips_crop (Qt, libvips).
if(PELORIN_WITH_UI AND VIPS_FOUND)
  add_executable(pelorin_preview_tiles_bench ${CMAKE_CURRENT_LIST_DIR}/preview_tiles_bench.cpp)
  target_link_libraries(pelorin_preview_tiles_bench PRIVATE pelorin_preview_ui pelorin_preview pelorin_engine
    pelorin_platform Qt6::Widgets PkgConfig::VIPS)
endif()
