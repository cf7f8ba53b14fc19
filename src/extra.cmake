# Extra pieces of the app target, included by src/CMakeLists.txt.
# Shared between modules: append, do not rewrite others' lines.

# Local tools: folder listings are ordered by the full Unicode lower-case form.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(vemo_app PUBLIC PkgConfig::ICU)

# Local tools benchmarks: streaming output and the cache, next to their bare
# baselines. Run them with: cmake --build <build> --target run_local_benchmarks
if(VEMO_BUILD_BENCHMARKS)
  file(GLOB LOCAL_BENCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/commands/*_bench.cpp)
  if(LOCAL_BENCHES)
    add_executable(local_benchmarks ${LOCAL_BENCHES})
    vemo_warnings(local_benchmarks)
    target_link_libraries(local_benchmarks PRIVATE vemo_app benchmark::benchmark benchmark::benchmark_main)
    add_custom_target(run_local_benchmarks
      COMMAND local_benchmarks --benchmark_counters_tabular=true
      DEPENDS local_benchmarks USES_TERMINAL)
  endif()
endif()

# Dispatcher benchmark: matching, decoding and replying around a trivial body.
if(VEMO_BUILD_BENCHMARKS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher_bench.cpp)
  add_executable(dispatcher_bench ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher_bench.cpp)
  vemo_warnings(dispatcher_bench)
  target_link_libraries(dispatcher_bench PRIVATE vemo_app benchmark::benchmark)
endif()
