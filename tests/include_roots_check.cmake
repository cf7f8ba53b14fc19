# Builds the include probes of tests/CMakeLists.txt in the build folder: each
# probe of PASS must compile; each probe of FAIL (given as <probe>=<header>)
# must fail because <header> is not found, not for any other reason.
#   cmake -DBUILD_DIR=<build> -DPASS=<probe;...> -DFAIL=<probe=header;...> -P include_roots_check.cmake
set(failures "")
foreach(probe IN LISTS PASS)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${probe}: a header of its own layer does not compile:\n${out}\n")
  endif()
endforeach()
foreach(entry IN LISTS FAIL)
  string(REGEX REPLACE "=.*" "" probe "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" header "${entry}")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${probe}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" header_re "${header}")
  if(rc EQUAL 0)
    string(APPEND failures "${probe}: ${header} is reachable, so the include compiles\n")
  elseif(NOT out MATCHES "${header_re}: No such file or directory|'${header_re}' file not found")
    string(APPEND failures "${probe}: failed, but not for want of ${header}:\n${out}\n")
  else()
    message(STATUS "${probe}: ${header} not found, as it should be")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
