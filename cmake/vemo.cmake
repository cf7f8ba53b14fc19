# Shared helpers for the project's targets.

# vemo_warnings(<target>): our warning set on a target of our own code.
function(vemo_warnings target)
  target_compile_options(${target} PRIVATE ${VEMO_WARNINGS})
endfunction()

# vemo_unit_tests(<name> SOURCES ... LIBS ...): one fast test binary per layer,
# registered with CTest case by case.
function(vemo_unit_tests name)
  if(NOT VEMO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  vemo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VEMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VEMO_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENV}" LABELS unit)
endfunction()
