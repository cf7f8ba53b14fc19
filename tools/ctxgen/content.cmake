# The packaged web content: the web build's output folder becomes a Brotli
# table inside vemo_generated (vemo::generated::content_table()).
# Included from tools/ctxgen/CMakeLists.txt, so the rules live in the same
# directory as the generated library.

# The generator shares the lookup's hash with the runtime.
target_sources(ctxgen PRIVATE
  ${PROJECT_SOURCE_DIR}/framework/context/siphash.cpp
  ${PROJECT_SOURCE_DIR}/framework/context/perfect_hash.cpp)

# vemo_content_table(<name> INPUT <folder> OUT_DIR <folder> NAMESPACE <ns>
#                    FUNCTION <fn> OUTVAR <var> [DEPENDS ...])
# Runs `ctxgen content` and returns the sources to compile in <var>.
function(vemo_content_table name)
  cmake_parse_arguments(ARG "" "INPUT;OUT_DIR;NAMESPACE;FUNCTION;OUTVAR" "DEPENDS" ${ARGN})
  set(base ${ARG_OUT_DIR}/${name})
  add_custom_command(
    OUTPUT ${base}.cpp ${base}.h ${base}.S ${base}.bin
    COMMAND ctxgen content --input ${ARG_INPUT} --out-dir ${ARG_OUT_DIR} --name ${name}
            --namespace ${ARG_NAMESPACE} --function ${ARG_FUNCTION}
            --quality ${VEMO_CONTENT_QUALITY}
    DEPENDS ctxgen ${ARG_DEPENDS}
    COMMENT "Packing ${ARG_INPUT} into the content table ${name}"
    VERBATIM)
  # The assembler file names the blob through .incbin: rebuild it when the blob changes.
  set_source_files_properties(${base}.S PROPERTIES OBJECT_DEPENDS ${base}.bin)
  set(${ARG_OUTVAR} ${base}.cpp ${base}.S PARENT_SCOPE)
endfunction()

set(VEMO_WEB_SOURCE_DIR ${PROJECT_SOURCE_DIR}/web)
set(VEMO_WEB_OUTPUT_DIR ${CMAKE_BINARY_DIR}/dist-desktop)

if(VEMO_BUILD_WEB)
  find_program(VEMO_NPM npm REQUIRED)
  file(GLOB_RECURSE VEMO_WEB_INPUTS CONFIGURE_DEPENDS
    ${VEMO_WEB_SOURCE_DIR}/resources/*
    ${VEMO_WEB_SOURCE_DIR}/lang/*
    ${VEMO_WEB_SOURCE_DIR}/extensions/*
    ${VEMO_WEB_SOURCE_DIR}/public/*
    ${VEMO_WEB_SOURCE_DIR}/src/*)
  foreach(f IN ITEMS index.html vite.config.js package.json package-lock.json)
    if(EXISTS ${VEMO_WEB_SOURCE_DIR}/${f})
      list(APPEND VEMO_WEB_INPUTS ${VEMO_WEB_SOURCE_DIR}/${f})
    endif()
  endforeach()
  set(VEMO_WEB_STAMP ${CMAKE_BINARY_DIR}/dist-desktop.stamp)
  add_custom_command(
    OUTPUT ${VEMO_WEB_STAMP}
    COMMAND ${VEMO_NPM} run build -- --outDir ${VEMO_WEB_OUTPUT_DIR} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${VEMO_WEB_STAMP}
    WORKING_DIRECTORY ${VEMO_WEB_SOURCE_DIR}
    DEPENDS ${VEMO_WEB_INPUTS}
    COMMENT "Building the web application into ${VEMO_WEB_OUTPUT_DIR}"
    VERBATIM)
  set(VEMO_WEB_DEPENDS ${VEMO_WEB_STAMP})
else()
  # Without the web build, whatever the output folder holds is packaged (an
  # empty table when it does not exist).
  file(MAKE_DIRECTORY ${VEMO_WEB_OUTPUT_DIR})
  set(VEMO_WEB_DEPENDS "")
endif()

vemo_content_table(packaged_content_table
  INPUT ${VEMO_WEB_OUTPUT_DIR}
  OUT_DIR ${VEMO_GENERATED_DIR}
  NAMESPACE vemo::generated
  FUNCTION content_table
  OUTVAR VEMO_CONTENT_SOURCES
  DEPENDS ${VEMO_WEB_DEPENDS})
list(APPEND VEMO_GENERATED_SOURCES ${VEMO_CONTENT_SOURCES})
