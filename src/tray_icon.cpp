/*
 * Decodes an in-memory PNG into RGBA with libpng's simplified API: the header read gives the size,
 * which sizes the buffer the full decode fills.
 */
#include "src/tray_icon.h"

#include <png.h>

#include <string>

namespace vemo::app {

Result<platform::RgbaImage> decode_png(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return make_error(std::string("the tray image cannot be read: ") + image.message);
  }
  // Chosen after the header read, so finish_read converts any stored format to four bytes per
  // pixel.
  image.format = PNG_FORMAT_RGBA;
  platform::RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return make_error("the tray image cannot be decoded: " + message);
  }
  return out;
}

}  // namespace vemo::app
