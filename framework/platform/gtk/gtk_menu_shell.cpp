// Menu widgets of the GTK platform, those of the application menu bar: items,
// standard items carried out here, accelerators.
#include "framework/platform/gtk/gtk_menu_shell.h"

#include "framework/platform/accelerator.h"

namespace vemo::platform {
namespace {

// Per-item activate data, owned by the signal connection and freed through free_item_data when the
// item is destroyed. A non-empty id sends the activation to the platform; only standard items have
// an empty id and use kind, window and about.
struct ItemData {
  GtkPlatform* platform;
  std::string id;
  std::string window;
  StandardItem kind;
  AboutData about;
};

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Through shown_here, this also decides which standard kinds appear: kinds mapping to nullptr,
// other than separators, are skipped.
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

// Edit items become WebKit editing commands sent to a web view instead of being carried out here.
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
  GtkWidget* window = d.platform->find_window(d.window);
  // Quit needs no window, so it runs even when the label no longer names one.
  if (d.kind == StandardItem::kQuit) {
    d.platform->quit(0);
    return;
  }
  if (window == nullptr) return;
  if (const char* command = editing_command(d.kind)) {
    // The focused web view of the window: a child view when it has the
    // focus, else the window's own.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    WebKitWebView* view = (focus && WEBKIT_IS_WEB_VIEW(focus)) ? WEBKIT_WEB_VIEW(focus)
                                                               : d.platform->find_view(d.window);
    if (view) webkit_web_view_execute_editing_command(view, command);
    return;
  }
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // Without a GdkWindow the state is 0, which reads as not full screen.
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
    case StandardItem::kAbout: {
      // The program's icon: the window's, shown at twice its size as the
      // logo, and as the about box's own window icon.
      GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window));
      GdkPixbuf* logo = nullptr;
      if (icon) {
        logo = gdk_pixbuf_scale_simple(icon, 2 * gdk_pixbuf_get_width(icon),
                                       2 * gdk_pixbuf_get_height(icon), GDK_INTERP_BILINEAR);
      }
      // A window with no icon passes null for both the logo and the icon.
      gtk_show_about_dialog(GTK_WINDOW(window), "program-name", d.about.name.c_str(), "version",
                            d.about.version.c_str(), "logo", logo, "icon", icon, nullptr);
      // The dialog's logo property holds its own reference, so this one is released.
      if (logo) g_object_unref(logo);
      break;
    }
    default: break;
  }
}

void on_activate(GtkMenuItem*, gpointer data) {
  const auto& d = *static_cast<ItemData*>(data);
  // Custom items carry their id to the platform; standard ones are run here.
  if (d.id.empty()) {
    run_standard(d);
  } else {
    d.platform->on_menu_item(d.id);
  }
}

void connect_item(GtkWidget* item, ItemData* data) {
  // free_item_data as the destroy notify ties the ItemData's life to this connection.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data, free_item_data,
                        GConnectFlags(0));
}

// Sets only the key shown in the accel label; no key is bound.
void show_hint(GtkWidget* item, guint keyval, GdkModifierType mods) {
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (label && GTK_IS_ACCEL_LABEL(label))
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval, mods);
}

bool is_separator(const MenuItem& item) {
  return item.kind == MenuItem::Kind::kStandard && item.standard == StandardItem::kSeparator;
}

// Custom and submenu items always pass; standard ones need a text or must be separators.
bool shown_here(const MenuItem& item) {
  return item.kind != MenuItem::Kind::kStandard || is_separator(item) ||
         standard_text(item.standard) != nullptr;
}

}  // namespace

// Any failure returns keyval 0: unparsable text, a key name GDK does not know, or a combination
// gtk_accelerator_valid refuses. A parsed key "F5" with shift set gives GDK_KEY_F5 with
// GDK_SHIFT_MASK.
GtkAccel gtk_accel_of(const std::string& text) {
  GtkAccel out;
  auto accel = parse_accelerator(text);
  if (!accel) return out;
  const guint keyval = gdk_keyval_from_name(accel->key.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return out;
  guint mods = 0;
  if (accel->control) mods |= GDK_CONTROL_MASK;
  if (accel->shift) mods |= GDK_SHIFT_MASK;
  if (accel->alt) mods |= GDK_MOD1_MASK;
  if (accel->super) mods |= GDK_SUPER_MASK;
  if (!gtk_accelerator_valid(keyval, GdkModifierType(mods))) return out;
  out.keyval = keyval;
  out.mods = GdkModifierType(mods);
  return out;
}

// A separator only sets pending_separator, and only after a shown item; the next shown item
// appends it first. So [separator, A, separator, separator, B, separator] yields A, separator, B.
void fill_menu_shell(GtkPlatform& platform, GtkMenuShell* shell, const std::vector<MenuItem>& items,
                     GtkAccelGroup* accel, const std::string& window_label) {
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
      case MenuItem::Kind::kSubmenu: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        // Nested menus bind into the same group, so their keys act in whichever window holds that
        // group.
        if (accel) gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
        fill_menu_shell(platform, GTK_MENU_SHELL(submenu), item.items, accel, window_label);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        break;
      }
      case MenuItem::Kind::kCustom: {
        widget = gtk_menu_item_new_with_label(item.text.c_str());
        connect_item(widget,
                     new ItemData{&platform, item.id, window_label, StandardItem::kSeparator, {}});
        if (item.accelerator) {
          const GtkAccel a = gtk_accel_of(*item.accelerator);
          // With a group the key is bound and shown through GTK_ACCEL_VISIBLE; without one it is
          // only shown.
          if (accel) {
            gtk_widget_add_accelerator(widget, "activate", accel, a.keyval, a.mods,
                                       GTK_ACCEL_VISIBLE);
          } else {
            show_hint(widget, a.keyval, a.mods);
          }
        }
        // The further keys act without being shown.
        for (const std::string& more : item.more_accelerators) {
          const GtkAccel a = gtk_accel_of(more);
          // Skipped when there is no group to bind in or the text gives no key.
          if (accel && a.keyval != 0) {
            gtk_widget_add_accelerator(widget, "activate", accel, a.keyval, a.mods,
                                       GtkAccelFlags(0));
          }
        }
        break;
      }
      case MenuItem::Kind::kStandard: {
        // standard_text cannot be null here, since shown_here dropped textless standard kinds and
        // separators were handled above.
        const std::string text = item.text.empty() ? standard_text(item.standard) : item.text;
        widget = gtk_menu_item_new_with_label(text.c_str());
        // The empty id routes activation to run_standard, with the item's about data or an empty
        // AboutData.
        connect_item(
            widget,
            new ItemData{
                &platform, {}, window_label, item.standard, item.about.value_or(AboutData{})});
        if (const char* hint = standard_hint(item.standard)) {
          guint keyval = 0;
          GdkModifierType mods{};
          // The fixed hint strings parse to a key and modifiers; for example, <Control><Shift>z
          // gives z with control and shift.
          gtk_accelerator_parse(hint, &keyval, &mods);
          show_hint(widget, keyval, mods);
        }
        break;
      }
    }
    // Disabled items are greyed out but stay connected.
    gtk_widget_set_sensitive(widget, item.enabled);
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace vemo::platform
