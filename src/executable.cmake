# The executable vemo-desktop and the host's embedded page scripts.
# Included by src/CMakeLists.txt.

# The bridge script, embedded byte-exact.
set(VEMO_BRIDGE_JS_FILE ${PROJECT_SOURCE_DIR}/framework/scripts/bridge.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEMO_BRIDGE_JS_FILE})
file(READ ${VEMO_BRIDGE_JS_FILE} VEMO_BRIDGE_JS)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/host_scripts.cpp CONTENT
"#include \"src/host_scripts.h\"
namespace vemo::app {
std::string_view bridge_script() {
  static constexpr char kText[] = R\"VEMOJS(@VEMO_BRIDGE_JS@)VEMOJS\";
  return std::string_view(kText, sizeof(kText) - 1);
}
}  // namespace vemo::app
" @ONLY)
target_sources(vemo_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/host_scripts.cpp)

if(TARGET vemo_platform_gtk AND TARGET vemo_generated)
  add_executable(vemo-desktop ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  vemo_warnings(vemo-desktop)
  target_link_libraries(vemo-desktop PRIVATE vemo_app vemo_platform_gtk vemo_generated)
  set_target_properties(vemo-desktop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The host tests run against the generated permission tables.
if(TARGET vemo_generated)
  list(APPEND APP_TEST_LIBS vemo_generated)
endif()
