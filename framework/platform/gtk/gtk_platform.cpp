#include "framework/platform/gtk/gtk_platform.h"

#include "framework/platform/gtk/gtk_window_backend.h"

namespace vemo::platform {

std::unique_ptr<Platform> make_gtk_platform(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<GtkWindowBackend>();
}

}  // namespace vemo::platform
