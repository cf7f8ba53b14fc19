# Shared helpers for the project's targets.

# Every layer has an include root of its own in the build folder, holding only
# that layer's folder (a link to the sources), so that "framework/ipc/x.h" or
# "src/x.h" is found only by targets that see the layer. A target exposes its
# own root and gets the roots of the layers it links; nothing puts the source
# tree itself on an include path.
set(VEMO_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)

# vemo_layer_root(<root> <folder> [EXCEPT <entry>...]): makes the include root
# <root> (${VEMO_INCLUDE_ROOT}/<root>) that holds <folder> of the source tree.
# With EXCEPT, the root holds a folder of links to each header and subfolder of
# <folder> but the named ones (a backend that gets a root of its own); new
# entries are picked up at the next configure, which adding a file triggers.
function(vemo_layer_root root folder)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  set(dir ${VEMO_INCLUDE_ROOT}/${root})
  # Links are removed, never followed.
  file(REMOVE_RECURSE ${dir})
  if(ARG_EXCEPT)
    file(MAKE_DIRECTORY ${dir}/${folder})
    file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/${folder}
         ${PROJECT_SOURCE_DIR}/${folder}/*)
    list(REMOVE_ITEM entries ${ARG_EXCEPT})
    foreach(entry IN LISTS entries)
      if(NOT entry MATCHES "\\.h$" AND NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/${entry})
        continue()
      endif()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${entry} ${dir}/${folder}/${entry} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${dir}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
endfunction()

# vemo_warnings(<target>): our warning set on a target of our own code.
function(vemo_warnings target)
  target_compile_options(${target} PRIVATE ${VEMO_WARNINGS})
endfunction()

# vemo_precompiled_headers(<target>): the JSON, fmt and spdlog headers, which
# most of our files include, are parsed once per target (a precompiled header
# given to every C++ file of <target>) instead of once per file. Each target
# has its own: they differ in flags (-pthread from the GTK packages, for one),
# and GCC refuses a precompiled header made with other flags.
set(VEMO_PRECOMPILED_HEADERS
    "$<$<COMPILE_LANGUAGE:CXX>:<nlohmann/json.hpp$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<fmt/format.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<spdlog/spdlog.h$<ANGLE-R>>")
# GCC's string-copy checks (-Warray-bounds, -Wstringop-overflow,
# -Wstringop-overread, -Wrestrict) misfire inside the std::string code that it
# inlines out of a precompiled header (the same files are quiet when the
# headers are parsed as text), so they are off where headers are precompiled,
# which is every target of our own code. -Wstringop-overread misfires in the
# Release and MinSizeRel builds (-O3, -Os) only: GCC 12 reports moving a short
# std::string into a vector as a read past its 16-byte buffer.
function(vemo_precompiled_headers target)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-restrict>"
      "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,MinSizeRel>>:-Wno-stringop-overread>")
  endif()
  target_precompile_headers(${target} PRIVATE ${VEMO_PRECOMPILED_HEADERS})
endfunction()

# vemo_library(<target> ROOT <root> SOURCES <file>...): a static library of one
# layer that exposes the include root <root> to its users.
function(vemo_library target)
  cmake_parse_arguments(ARG "" "ROOT" "SOURCES" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  vemo_warnings(${target})
  vemo_precompiled_headers(${target})
  target_include_directories(${target} PUBLIC ${VEMO_INCLUDE_ROOT}/${ARG_ROOT})
endfunction()

# vemo_unit_tests(<name> SOURCES ... LIBS ... [ENV ...]): one fast test binary
# per layer, registered with CTest case by case.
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
  vemo_precompiled_headers(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VEMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VEMO_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${ARG_ENV}" LABELS unit)
endfunction()

# vemo_content_table(<name> INPUT <folder> OUT_DIR <folder> NAMESPACE <ns>
#                    FUNCTION <fn> OUTVAR <var> [DEPENDS ...])
# Runs `ctxgen content` on <folder> and returns the sources to compile in <var>.
# The sources belong in a target of the calling directory.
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

# vemo_e2e(<name> SCRIPT <file> CASE <case> [ARGS <arg>...] [TIMEOUT <s>] [RUN_SERIAL])
# An end-to-end case of the real executable (label e2e): e2e.<name> runs
# `<file> <case> --exe vemo-desktop <arg>...` in its own X server (Xvfb) and
# session bus; the harness gives it a private HOME and runtime folder and starts
# openbox. A case that prints "SKIPPED:" is reported as skipped. Cases are only
# registered in a test-hook build with xvfb-run, dbus-run-session and python3.
function(vemo_e2e name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "SCRIPT;CASE;TIMEOUT" "ARGS" ${ARGN})
  if(NOT VEMO_E2E_AVAILABLE OR NOT TARGET vemo-desktop)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  add_test(NAME e2e.${name}
           COMMAND ${VEMO_XVFB_RUN} -a -s "-screen 0 1920x1080x24" ${VEMO_DBUS_RUN_SESSION} --
                   ${Python3_EXECUTABLE} ${ARG_SCRIPT} ${ARG_CASE}
                   --exe $<TARGET_FILE:vemo-desktop> ${ARG_ARGS})
  set_tests_properties(e2e.${name} PROPERTIES LABELS e2e TIMEOUT ${ARG_TIMEOUT}
                       SKIP_REGULAR_EXPRESSION "SKIPPED:")
  if(ARG_RUN_SERIAL)
    set_tests_properties(e2e.${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# vemo_embed_bytes(<var> <file>): sets <var> to the file's bytes as a C array
# initialiser ("0x89,0x50,..."), for a generated source that embeds the file byte
# for byte; the configuration is run again when the file changes.
function(vemo_embed_bytes var file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()
