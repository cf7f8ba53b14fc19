// The tray icon of the GTK platform: a StatusNotifierItem through
// libayatana-appindicator. The image is written once as a PNG into the given
// folder (the runtime folder's) or a private one, which the indicator reads; the desktop opens the
// menu on a click, and no clicks on the icon itself reach the program. The
// items' accelerators are exported as key hints.
#include <glib/gstdio.h>

#include <string>

#include "framework/platform/gtk/gtk_menu_shell.h"
#include "framework/platform/gtk/gtk_platform.h"

#if VEMO_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace vemo::platform {

// Owns the indicator, its menu and the image folder. Main thread only.
class GtkTray {
 public:
  ~GtkTray() {
#if VEMO_HAVE_APPINDICATOR
    if (indicator_) g_object_unref(indicator_);
    if (bus_) g_object_unref(bus_);
#endif
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    if (accel_) g_object_unref(accel_);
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

#if VEMO_HAVE_APPINDICATOR
  AppIndicator* indicator_ = nullptr;
  GDBusConnection* bus_ = nullptr;
#endif
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  std::string folder_;
  std::string icon_file_;
};

Status GtkPlatform::create_tray_impl(const TraySpec& spec) {
#if VEMO_HAVE_APPINDICATOR
  if (tray_) return make_error("the tray icon exists");
  auto tray = std::make_shared<GtkTray>();
  // A failure to make an icon of the image leaves the tray without one.
  const std::string icon_name =
      spec.icon ? tray->write_icon(*spec.icon, spec.icon_folder) : std::string();
  // The same id at every start, so that a tray host can remember what the user
  // set for the icon (one instance of the program runs at a time).
  const std::string id = spec.id.empty() ? std::string("vemo-tray") : spec.id;
  // The indicator gets the session bus asynchronously and also watches the
  // tray host's name; when the name is answered first (a busy start) it asks
  // for the host's proxy without a connection and never registers. With the
  // shared connection made here, its own request is answered at once. Without
  // a session bus there is no tray host to register with either way.
  tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  tray->indicator_ =
      icon_name.empty()
          ? app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
          : app_indicator_new_with_path(id.c_str(), icon_name.c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                        tray->folder_.c_str());
  if (tray->indicator_ == nullptr) return make_error("the tray icon could not be created");
  // The indicator has no tooltip of its own; its title is what the desktop
  // shows for it. The template mark has no meaning on this desktop.
  app_indicator_set_title(tray->indicator_, spec.tooltip.c_str());
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  // The accelerators are bound in a group of the menu's own, which no window
  // holds: they never act as keys, but the indicator exports them as the
  // items' key hints (it reads them from the items' bindings).
  tray->accel_ = gtk_accel_group_new();
  gtk_menu_set_accel_group(GTK_MENU(tray->menu_), tray->accel_);
  fill_menu_shell(*this, GTK_MENU_SHELL(tray->menu_), spec.menu.items, tray->accel_, "");
  gtk_widget_show_all(tray->menu_);
  app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = std::move(tray);
  return ok_status();
#else
  (void)spec;
  return make_error("this build has no tray support");
#endif
}

}  // namespace vemo::platform
