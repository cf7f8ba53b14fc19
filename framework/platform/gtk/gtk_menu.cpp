// The application menu of the GTK backend: a GtkMenuBar packed into the
// window above its web view, accelerators through a GtkAccelGroup, standard
// items carried out here; and the window operations the menus and the tray
// need (hide, visibility, page zoom).
#include <map>
#include <memory>

#include "framework/platform/accelerator.h"
#include "framework/platform/gtk/gtk_menu_builder.h"
#include "framework/platform/gtk/gtk_window_backend.h"

namespace vemo::platform {

// The menu bars shown, one per window. Main thread only.
class GtkMenus {
 public:
  // One window's menu bar. Entries are keyed by window label, and window records the widget they
  // were built for, so a label reused for a new window can be told apart.
  struct Bar {
    GtkWidget* window = nullptr;  // the window it was built for
    GtkWidget* box = nullptr;     // holds the bar above the window's overlay
    GtkWidget* bar = nullptr;     // nullptr while no menu is shown
    GtkAccelGroup* accel = nullptr;
  };
  // The accel groups are the only references held here; the box and bar belong to the window's
  // widget tree.
  ~GtkMenus() {
    for (auto& [label, bar] : bars_) {
      if (bar.accel) g_object_unref(bar.accel);
    }
  }
  std::map<std::string, Bar> bars_;
};

namespace {

// Data behind one item's activate handler. It is owned by the signal connection and freed by
// free_item_data when the item is destroyed. A custom item has a non-empty id, which on_activate
// checks first, so its kind and about are not read.
struct ItemData {
  GtkWindowBackend* backend;
  std::string id;
  std::string window;
  StandardItem kind;
  AboutData about;
};

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Besides the label text, a nullptr here decides through shown_here which standard kinds are left
// out of the menu.
const char* standard_text(StandardItem kind) {
  switch (kind) {
    case StandardItem::kAbout: return "About";
    case StandardItem::kQuit: return "Quit";
    case StandardItem::kCloseWindow: return "Close Window";
    case StandardItem::kUndo: return "Undo";
    case StandardItem::kRedo: return "Redo";
    case StandardItem::kCut: return "Cut";
    case StandardItem::kCopy: return "Copy";
    case StandardItem::kPaste: return "Paste";
    case StandardItem::kSelectAll: return "Select All";
    case StandardItem::kFullScreen: return "Toggle Full Screen";
    case StandardItem::kMinimize: return "Minimize";
    case StandardItem::kMaximize: return "Maximize";
    default: return nullptr;  // separators and the kinds this platform leaves out
  }
}

// The usual keys of the edit commands, shown beside them; the web view
// handles the keys itself.
const char* standard_hint(StandardItem kind) {
  switch (kind) {
    case StandardItem::kUndo: return "<Control>z";
    case StandardItem::kRedo: return "<Control><Shift>z";
    case StandardItem::kCut: return "<Control>x";
    case StandardItem::kCopy: return "<Control>c";
    case StandardItem::kPaste: return "<Control>v";
    case StandardItem::kSelectAll: return "<Control>a";
    default: return nullptr;
  }
}

// Edit items become WebKit editing commands sent to a web view; run_standard carries out the other
// kinds itself.
const char* editing_command(StandardItem kind) {
  switch (kind) {
    case StandardItem::kUndo: return WEBKIT_EDITING_COMMAND_UNDO;
    case StandardItem::kRedo: return WEBKIT_EDITING_COMMAND_REDO;
    case StandardItem::kCut: return WEBKIT_EDITING_COMMAND_CUT;
    case StandardItem::kCopy: return WEBKIT_EDITING_COMMAND_COPY;
    case StandardItem::kPaste: return WEBKIT_EDITING_COMMAND_PASTE;
    case StandardItem::kSelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default: return nullptr;
  }
}

void run_standard(const ItemData& d) {
  GtkWidget* window = d.backend->find_window(d.window);
  // Quit is checked before the window test, so it still works when the label no longer names a
  // window.
  if (d.kind == StandardItem::kQuit) {
    d.backend->quit(0);
    return;
  }
  if (window == nullptr) return;
  if (const char* command = editing_command(d.kind)) {
    // The focused web view of the window: a child view when it has the
    // focus, else the window's own.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    WebKitWebView* view = (focus && WEBKIT_IS_WEB_VIEW(focus)) ? WEBKIT_WEB_VIEW(focus)
                                                                : d.backend->find_view(d.window);
    if (view) webkit_web_view_execute_editing_command(view, command);
    return;
  }
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // A window with no GdkWindow yet counts as not full screen, so Toggle Full Screen then makes it
  // full screen.
  const GdkWindowState state = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
  switch (d.kind) {
    case StandardItem::kMinimize: gtk_window_iconify(GTK_WINDOW(window)); break;
    case StandardItem::kMaximize:
      if (gtk_window_is_maximized(GTK_WINDOW(window))) {
        gtk_window_unmaximize(GTK_WINDOW(window));
      } else {
        gtk_window_maximize(GTK_WINDOW(window));
      }
      break;
    case StandardItem::kFullScreen:
      if (state & GDK_WINDOW_STATE_FULLSCREEN) {
        gtk_window_unfullscreen(GTK_WINDOW(window));
      } else {
        gtk_window_fullscreen(GTK_WINDOW(window));
      }
      break;
    case StandardItem::kCloseWindow: gtk_window_close(GTK_WINDOW(window)); break;
    // Name and version come from the AboutData copied into the item when the menu was built.
    case StandardItem::kAbout:
      gtk_show_about_dialog(GTK_WINDOW(window), "program-name", d.about.name.c_str(), "version",
                            d.about.version.c_str(), nullptr);
      break;
    default: break;
  }
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto& d = *static_cast<ItemData*>(data);
  // Only standard items are built with an empty id; custom ones go to the backend by their id.
  if (d.id.empty()) {
    run_standard(d);
  } else {
    d.backend->on_menu_item(d.id);
  }
}

void connect_item(GtkWidget* item, ItemData* data) {
  // free_item_data is the closure's destroy notify, so the ItemData lives as long as this
  // connection.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data, free_item_data,
                        GConnectFlags(0));
}

// Only changes the key shown in the item's label; no key is bound by it.
void show_hint(GtkWidget* item, guint keyval, GdkModifierType mods) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label && GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, mods);
}

bool is_separator(const MenuItem& item) {
  return item.kind == MenuItem::Kind::kStandard && item.standard == StandardItem::kSeparator;
}

// Custom items and submenus always show; standard items show only if they are separators or
// standard_text names them.
bool shown_here(const MenuItem& item) {
  return item.kind != MenuItem::Kind::kStandard || is_separator(item) ||
         standard_text(item.standard) != nullptr;
}

}  // namespace

// Returns keyval 0 when the text does not parse, the key name is not a GDK key name, or GTK
// rejects the combination; callers treat 0 as unbindable. A parsed key "F5" with control set gives
// GDK_KEY_F5 with GDK_CONTROL_MASK.
GtkAccel gtk_accel_of(const std::string& text) {
  GtkAccel out;
  auto accel = parse_accelerator(text);
  if (!accel) return out;
  const guint keyval = gdk_keyval_from_name(accel->key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return out;
  guint mods = 0;
  if (accel->control) mods |= GDK_CONTROL_MASK;
  if (accel->shift) mods |= GDK_SHIFT_MASK;
  // Alt maps to GDK_MOD1_MASK, the mask GTK 3 uses for Alt.
  if (accel->alt) mods |= GDK_MOD1_MASK;
  if (accel->super) mods |= GDK_SUPER_MASK;
  if (!gtk_accelerator_valid(keyval, GdkModifierType(mods))) return out;
  out.keyval = keyval;
  out.mods = GdkModifierType(mods);
  return out;
}

// Separators are deferred: one is appended only when a shown item follows and another came before
// it. With [separator, A, separator, separator, B, separator], the first is dropped because any is
// false. The middle two leave one pending, which is appended before B. The last is never appended,
// giving A, separator, B.
void fill_menu_shell(GtkWindowBackend& backend, GtkMenuShell* shell,
                     const std::vector<MenuItem>& items, GtkAccelGroup* accel,
                     const std::string& window_label) {
  bool pending_separator = false;
  bool any = false;
  for (const MenuItem& item : items) {
    if (!shown_here(item)) continue;
    if (is_separator(item)) {
      pending_separator = any;
      continue;
    }
    if (pending_separator) gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
    pending_separator = false;
    any = true;
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      // The submenu shares the accel group, so keys of nested items are bound in the window's one
      // group.
      case MenuItem::Kind::kSubmenu: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        if (accel) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
        fill_menu_shell(backend, GTK_MENU_SHELL(submenu), item.items, accel, window_label);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
      case MenuItem::Kind::kCustom: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        connect_item(widget, new ItemData{&backend, item.id, window_label, StandardItem::kSeparator, {}});
        if (item.accelerator) {
          const GtkAccel a = gtk_accel_of(*item.accelerator);
          // With a group the key is bound, and GTK_ACCEL_VISIBLE shows it; without one the key is
          // only shown.
          if (accel) {
            gtk_widget_add_accelerator(widget, "activate", accel, a.keyval, a.mods, GTK_ACCEL_VISIBLE);
          } else {
            show_hint(widget, a.keyval, a.mods);
          }
        }
        break;
      }
      case MenuItem::Kind::kStandard: {
        // standard_text cannot be null here, since shown_here dropped textless standard kinds and
        // separators were handled above.
        const std::string text = item.text.empty() ? standard_text(item.standard) : item.text;
        widget = gtk_menu_item_new_with_label(text.c_str());
        connect_item(widget, new ItemData{&backend, {}, window_label, item.standard,
                                          item.about.value_or(AboutData{})});
        if (const char* hint = standard_hint(item.standard)) {
          guint keyval = 0;
          GdkModifierType mods{};
          gtk_accelerator_parse(hint, &keyval, &mods);
          show_hint(widget, keyval, mods);
        }
        break;
      }
    }
    // Disabled items are still built and connected, only greyed out.
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(shell, widget);
  }
}

// A std::function lets the lambda call itself for submenus. The walk is depth-first, and the first
// accelerator that gtk_accel_of turns into keyval 0 ends it with that error.
Status GtkWindowBackend::check_menu_impl(const Menu& menu) const {
  // Every accelerator must become a key binding here.
  std::function<Status(const std::vector<MenuItem>&)> check =
      [&](const std::vector<MenuItem>& items) -> Status {
    for (const MenuItem& item : items) {
      if (item.kind == MenuItem::Kind::kSubmenu) {
        if (Status st = check(item.items); !st) return st;
      } else if (item.accelerator && gtk_accel_of(*item.accelerator).keyval == 0) {
        return make_error("the accelerator \"" + *item.accelerator + "\" cannot be bound");
      }
    }
    return ok_status();
  };
  return check(menu.items);
}

Status GtkWindowBackend::set_app_menu_impl(const std::string& window_label, const Menu& menu) {
  // The GtkMenus store is made on first use.
  if (!menus_) menus_ = std::make_shared<GtkMenus>();
  // at throws std::out_of_range for a label with no window entry.
  WindowEntry& entry = windows_.at(window_label);
  GtkMenus::Bar& bar = menus_->bars_[window_label];
  // A bar built for another window under the same label is reset. Its widgets went with that
  // window, so only the accel reference is dropped.
  if (bar.window != entry.window) {
    // A window of this label that was closed and made anew.
    if (bar.accel) g_object_unref(bar.accel);
    bar = GtkMenus::Bar{};
    bar.window = entry.window;
  }
  if (bar.box == nullptr) {
    // Once per window: a vertical box takes the overlay's place, so the menu
    // bar stands above the web view.
    g_object_ref(entry.overlay);
    gtk_container_remove(GTK_CONTAINER(entry.window), entry.overlay);
    bar.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The overlay is packed at the end to fill the rest, while bars go in at the start, so the bar
    // sits on top.
    gtk_box_pack_end(GTK_BOX(bar.box), entry.overlay, TRUE, TRUE, 0);
    g_object_unref(entry.overlay);
    gtk_container_add(GTK_CONTAINER(entry.window), bar.box);
    gtk_widget_show(bar.box);
  }
  // The group's first reference is kept in bar.accel; the window takes its own with
  // gtk_window_add_accel_group.
  GtkAccelGroup* accel = gtk_accel_group_new();
  GtkWidget* menubar = gtk_menu_bar_new();
  fill_menu_shell(*this, GTK_MENU_SHELL(menubar), menu.items, accel, window_label);
  // Destroying the old bar frees the ItemData of its items through their destroy notifies.
  if (bar.bar) gtk_widget_destroy(bar.bar);
  if (bar.accel) {
    // The old group is taken off the window before its reference here is dropped, so its keys stop
    // acting.
    gtk_window_remove_accel_group(GTK_WINDOW(entry.window), bar.accel);
    g_object_unref(bar.accel);
  }
  gtk_box_pack_start(GTK_BOX(bar.box), menubar, FALSE, FALSE, 0);
  gtk_window_add_accel_group(GTK_WINDOW(entry.window), accel);
  gtk_widget_show_all(menubar);
  bar.bar = menubar;
  bar.accel = accel;
  return ok_status();
}

void GtkWindowBackend::remove_app_menus() {
  if (!menus_) return;
  for (auto& [label, bar] : menus_->bars_) {
    auto it = windows_.find(label);
    // A bar is live only if its label still maps to the very window it was built for. Otherwise
    // its widgets are already gone and only the accel reference is released.
    const bool alive = it != windows_.end() && it->second.window == bar.window;
    if (alive && bar.bar) gtk_widget_destroy(bar.bar);
    if (alive && bar.accel) gtk_window_remove_accel_group(GTK_WINDOW(bar.window), bar.accel);
    if (bar.accel) g_object_unref(bar.accel);
    bar.bar = nullptr;
    bar.accel = nullptr;
    // Entries of gone windows are reset in full, so a later set_app_menu_impl builds a new box;
    // live ones keep their box for reuse.
    if (!alive) bar = GtkMenus::Bar{};
  }
}

Status GtkWindowBackend::hide_impl(const std::string& label) {
  gtk_widget_hide(find_window(label));
  return ok_status();
}

Result<bool> GtkWindowBackend::is_visible_impl(const std::string& label) const {
  return static_cast<bool>(gtk_widget_get_visible(find_window(label)));
}

Status GtkWindowBackend::set_page_zoom_impl(const std::string& window_label, double factor) {
  // The factor is WebKit's zoom level, with 1.0 as normal size; at throws for an unknown label.
  webkit_web_view_set_zoom_level(windows_.at(window_label).view, factor);
  return ok_status();
}

}  // namespace vemo::platform
