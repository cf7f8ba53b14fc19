// The application menu of the GTK platform: a GtkMenuBar packed into the
// window above its web view, its accelerators through a GtkAccelGroup.
#include <map>
#include <memory>

#include "framework/platform/gtk/gtk_menu_shell.h"
#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {

// The menu bars shown, one per window. Main thread only.
class GtkMenus {
 public:
  struct Bar {
    GtkWidget* window = nullptr;  // the window it was built for
    GtkWidget* box = nullptr;     // holds the bar above the window's overlay
    GtkWidget* bar = nullptr;     // nullptr while no menu is shown
    GtkAccelGroup* accel = nullptr;
  };
  ~GtkMenus() {
    for (auto& [label, bar] : bars_) {
      if (bar.accel) g_object_unref(bar.accel);
    }
  }
  std::map<std::string, Bar> bars_;
};

Status GtkPlatform::check_menu_impl(const Menu& menu) const {
  assert_engine_thread();
  // Every accelerator must become a key binding here.
  std::function<Status(const std::vector<MenuItem>&)> check =
      [&](const std::vector<MenuItem>& items) -> Status {
    for (const MenuItem& item : items) {
      if (item.kind == MenuItem::Kind::kSubmenu) {
        if (Status st = check(item.items); !st) return st;
      } else if (item.accelerator && gtk_accel_of(*item.accelerator).keyval == 0) {
        return make_error("the accelerator \"" + *item.accelerator + "\" cannot be bound");
      }
      for (const std::string& more : item.more_accelerators) {
        if (gtk_accel_of(more).keyval == 0) {
          return make_error("the accelerator \"" + more + "\" cannot be bound");
        }
      }
    }
    return ok_status();
  };
  return check(menu.items);
}

Status GtkPlatform::set_app_menu_impl(const std::string& window_label, const Menu& menu) {
  assert_engine_thread();
  if (!menus_) menus_ = std::make_shared<GtkMenus>();
  WindowEntry& entry = windows_.at(window_label);
  GtkMenus::Bar& bar = menus_->bars_[window_label];
  if (bar.window != entry.window) {
    // A window of this label that was closed and made anew.
    if (bar.accel) g_object_unref(bar.accel);
    bar = GtkMenus::Bar{};
    bar.window = entry.window;
  }
  // Moving the overlay into the box unparents the focused view, and the
  // window drops its focus: it is given back once the bar is in place.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(entry.window));
  if (focus) g_object_ref(focus);
  if (bar.box == nullptr) {
    // Once per window: a vertical box takes the overlay's place, so the menu
    // bar stands above the web view.
    g_object_ref(entry.overlay);
    gtk_container_remove(GTK_CONTAINER(entry.window), entry.overlay);
    bar.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(bar.box), entry.overlay, TRUE, TRUE, 0);
    g_object_unref(entry.overlay);
    gtk_container_add(GTK_CONTAINER(entry.window), bar.box);
    gtk_widget_show(bar.box);
  }
  GtkAccelGroup* accel = gtk_accel_group_new();
  GtkWidget* menubar = gtk_menu_bar_new();
  fill_menu_shell(*this, GTK_MENU_SHELL(menubar), menu.items, accel, window_label);
  if (bar.bar) gtk_widget_destroy(bar.bar);
  if (bar.accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(entry.window), bar.accel);
    g_object_unref(bar.accel);
  }
  gtk_box_pack_start(GTK_BOX(bar.box), menubar, FALSE, FALSE, 0);
  gtk_window_add_accel_group(GTK_WINDOW(entry.window), accel);
  gtk_widget_show_all(menubar);
  bar.bar = menubar;
  bar.accel = accel;
  restore_focus(entry, focus);
  if (focus) g_object_unref(focus);
  return ok_status();
}

void GtkPlatform::remove_menus_impl() { remove_app_menus(); }

void GtkPlatform::remove_app_menus() {
  assert_engine_thread();
  if (!menus_) return;
  for (auto& [label, bar] : menus_->bars_) {
    auto it = windows_.find(label);
    const bool alive = it != windows_.end() && it->second.window == bar.window;
    GtkWidget* focus = alive ? gtk_window_get_focus(GTK_WINDOW(bar.window)) : nullptr;
    if (focus) g_object_ref(focus);
    if (alive && bar.bar) gtk_widget_destroy(bar.bar);
    if (alive && bar.accel) gtk_window_remove_accel_group(GTK_WINDOW(bar.window), bar.accel);
    if (bar.accel) g_object_unref(bar.accel);
    bar.bar = nullptr;
    bar.accel = nullptr;
    if (alive) restore_focus(it->second, focus);
    if (focus) g_object_unref(focus);
    if (!alive) bar = GtkMenus::Bar{};
  }
}

}  // namespace vemo::platform
