# What the benchmarks of the later subsystems link beyond Google Benchmark.
if(TARGET bench_capture)
  target_link_libraries(bench_capture PRIVATE orv_scan)
  orv_test_needs(bench_capture chassis-sim)
endif()
