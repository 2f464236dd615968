# bench/probe: header probes of 100-megapixel files (Google Benchmark, when installed).
if(benchmark_FOUND)
  add_executable(pelorin_probe_bench ${CMAKE_CURRENT_LIST_DIR}/probe_bench.cpp)
  target_link_libraries(pelorin_probe_bench PRIVATE pelorin_engine pelorin_testkit benchmark::benchmark)
endif()
