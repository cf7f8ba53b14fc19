# Benchmarks of the context layer (Google Benchmark); scripts/bench-content runs
# the content benchmark and prints its ratios.
foreach(bench_source IN LISTS CONTEXT_BENCHES)
  get_filename_component(bench_name ${bench_source} NAME_WE)
  add_executable(${bench_name} ${bench_source})
  vemo_warnings(${bench_name})
  target_link_libraries(${bench_name} PRIVATE vemo_context benchmark::benchmark)
  target_compile_definitions(${bench_name} PRIVATE VEMO_CONTENT_QUALITY=${VEMO_CONTENT_QUALITY})
endforeach()
