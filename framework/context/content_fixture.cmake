# Fixture content tables for the content tests: the folders under
# testdata/content/ packed by ctxgen at build time, as the real web output is.
if(NOT VEMO_BUILD_TESTS OR NOT COMMAND vemo_content_table)
  return()
endif()

set(CONTENT_FIXTURE_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/testdata/content)
set(CONTENT_FIXTURE_OUT ${CMAKE_CURRENT_BINARY_DIR}/content_fixture)
file(MAKE_DIRECTORY ${CONTENT_FIXTURE_OUT})

set(CONTENT_FIXTURE_SOURCES "")
foreach(site IN ITEMS site noindex)
  file(GLOB_RECURSE fixture_files CONFIGURE_DEPENDS ${CONTENT_FIXTURE_ROOT}/${site}/*)
  vemo_content_table(content_fixture_${site}
    INPUT ${CONTENT_FIXTURE_ROOT}/${site}
    OUT_DIR ${CONTENT_FIXTURE_OUT}
    NAMESPACE vemo::fixture
    FUNCTION ${site}_content_table
    OUTVAR fixture_sources
    DEPENDS ${fixture_files})
  list(APPEND CONTENT_FIXTURE_SOURCES ${fixture_sources})
endforeach()

add_library(vemo_content_fixture STATIC ${CONTENT_FIXTURE_SOURCES})
target_include_directories(vemo_content_fixture PUBLIC ${CONTENT_FIXTURE_OUT} ${PROJECT_SOURCE_DIR})
# The generator tests run ctxgen themselves on the same folders.
target_compile_definitions(vemo_content_fixture PUBLIC
  VEMO_CTXGEN_PATH="$<TARGET_FILE:ctxgen>"
  VEMO_CONTENT_FIXTURE_DIR="${CONTENT_FIXTURE_ROOT}")
target_link_libraries(vemo_content_fixture PUBLIC PkgConfig::SODIUM)
add_dependencies(vemo_content_fixture ctxgen)
list(APPEND CONTEXT_TEST_LIBS vemo_content_fixture)
