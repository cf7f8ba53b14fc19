# The tray image, embedded byte for byte as a generated array.
# Included by src/CMakeLists.txt.
set(VEMO_TRAY_ICON_FILE ${CMAKE_CURRENT_SOURCE_DIR}/tray_icon.png)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEMO_TRAY_ICON_FILE})
file(READ ${VEMO_TRAY_ICON_FILE} VEMO_TRAY_ICON_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VEMO_TRAY_ICON_BYTES "${VEMO_TRAY_ICON_HEX}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/tray_icon_data.cpp CONTENT
"#include \"src/tray_icon.h\"
namespace vemo::app {
std::span<const unsigned char> tray_icon_png() {
  static constexpr unsigned char kBytes[] = {@VEMO_TRAY_ICON_BYTES@};
  return std::span<const unsigned char>(kBytes, sizeof(kBytes));
}
}  // namespace vemo::app
" @ONLY)
target_sources(vemo_app PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tray_icon_data.cpp)
target_link_libraries(vemo_app PUBLIC PkgConfig::PNG)
