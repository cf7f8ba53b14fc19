# The executable vemo-desktop.
# Included by src/CMakeLists.txt.

if(TARGET vemo_platform_gtk AND TARGET vemo_generated)
  add_executable(vemo-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  vemo_warnings(vemo-desktop)
  target_link_libraries(vemo-desktop PRIVATE vemo_app vemo_platform_gtk vemo_generated)
  set_target_properties(vemo-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The start-up tests run against the generated application context.
if(TARGET vemo_generated)
  list(APPEND APP_TEST_LIBS vemo_generated)
endif()
