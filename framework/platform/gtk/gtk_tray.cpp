// The tray icon of the GTK platform: the freedesktop StatusNotifierItem of
// the program's own (FreedesktopTray), clicks on its menu reported like those
// of the menu bar. The image goes to the tray host as pixels and, for hosts
// that look icons up by name, once as a PNG file in the given folder (the
// runtime folder's) or a private one. The template mark has no meaning on
// this desktop.
#include <glib/gstdio.h>

#include <memory>
#include <string>

#include "framework/platform/freedesktop/freedesktop_tray.h"
#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {

// Owns the item and the image folder. Main thread only.
class GtkTray {
 public:
  ~GtkTray() {
    item_.reset();
    if (!icon_file_.empty()) g_remove(icon_file_.c_str());
    if (!folder_.empty()) g_rmdir(folder_.c_str());
  }

  // Writes the image into `folder` (made 0700 when missing), or into a fresh
  // 0700 folder when it is empty; "" when the image cannot be made into an
  // icon file.
  std::string write_icon(const RgbaImage& image, const std::string& folder) {
    if (folder.empty()) {
      gchar* made = g_dir_make_tmp("vemo-tray-XXXXXX", nullptr);
      if (made == nullptr) return {};
      folder_ = made;
      g_free(made);
    } else {
      if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
      folder_ = folder;
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                 image.height, image.width * 4, nullptr, nullptr);
    if (pixbuf == nullptr) return {};
    const std::string file = folder_ + "/vemo-tray.png";
    const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved) return {};
    icon_file_ = file;
    return "vemo-tray";
  }

  std::unique_ptr<FreedesktopTray> item_;
  std::string folder_;
  std::string icon_file_;
};

Status GtkPlatform::create_tray_impl(const TraySpec& spec) {
  assert_engine_thread();
  if (tray_) return make_error("the tray icon exists");
  auto tray = std::make_shared<GtkTray>();
  // A failure to make an icon file of the image leaves the pixels alone.
  FreedesktopTray::IconFile icon_file;
  if (spec.icon) {
    icon_file.name = tray->write_icon(*spec.icon, spec.icon_folder);
    if (!icon_file.name.empty()) icon_file.theme_path = tray->folder_;
  }
  // The same id at every start, so that a tray host can remember what the user
  // set for the icon (one instance of the program runs at a time).
  TraySpec item = spec;
  if (item.id.empty()) item.id = "vemo-tray";
  auto made = FreedesktopTray::create(item, std::move(icon_file),
                                      [this](const std::string& id) { on_menu_item(id); });
  if (!made) return make_error(made.error());
  tray->item_ = std::move(*made);
  tray_ = std::move(tray);
  return ok_status();
}

}  // namespace vemo::platform
