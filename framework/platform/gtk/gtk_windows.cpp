// Windows: one GtkWindow per window, holding a GtkOverlay whose main child is
// the window's own web view; their size, place, title and state, and the
// watch for the first paint of the first window's page.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "framework/platform/gtk/gtk_file_drop.h"
#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {
namespace {

// The first paint of a window's page: the first time GTK draws the web view
// after the page's document was committed (frames drawn before show only the
// view's empty background). Watched on the first window only.
struct PaintWatch {
  GtkPlatform* platform;
  bool committed = false;
};

void on_paint_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PaintWatch*>(data)->committed = true;
}

gboolean on_paint_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* watch = static_cast<PaintWatch*>(data);
  if (!watch->committed) return FALSE;
  GtkPlatform* platform = watch->platform;
  // Ends the watch: the handlers go, and with the last of them the watch.
  g_signal_handlers_disconnect_by_data(widget, data);
  platform->on_first_paint();
  return FALSE;
}

bool is_web_address(std::string_view uri) {
  return uri.starts_with("https://") || uri.starts_with("http://");
}

// A window's own view stays on what its policy accepts: a navigation of its
// documents elsewhere is refused (the engine does not tell which frame
// navigates, so this holds for frames too, which the content policy keeps
// out anyway). A link the user clicks, or a new window the user's action asks
// for, that leads to a web address elsewhere goes to the system browser
// instead; no new window ever shows in the program.
gboolean on_window_policy_signal(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  const auto* entry = static_cast<GtkPlatform*>(data)->window_of(view);
  if (entry == nullptr || !entry->stays_on || entry->test_load) return FALSE;
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  const bool stays = entry->stays_on(address);
  if (!new_window && stays) return FALSE;
  const bool clicked = webkit_navigation_action_is_user_gesture(action) &&
                       (new_window || webkit_navigation_action_get_navigation_type(action) ==
                                          WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
  // An empty new window, opened by the user's click so that the page can
  // send it to an address (a link handler that clears the window's opener
  // first): it becomes a hand-off view (on_window_create_signal).
  if (new_window && clicked && entry->open_outside &&
      (address.empty() || address == "about:blank")) {
    return FALSE;
  }
  // Copied before the decision: handing the address on may end the entry.
  auto open_outside = entry->open_outside;
  webkit_policy_decision_ignore(decision);
  if (clicked && !stays && is_web_address(address) && open_outside) open_outside(address);
  return TRUE;
}

// A hand-off view: the empty window a user's click opened, never shown. The
// first web address the page sends it to goes to the system browser, and the
// view goes; so does a view that was sent nowhere within a few seconds.
struct HandOff {
  WebKitWebView* view;
  std::function<void(const std::string&)> open_outside;
  bool done = false;
  guint timer = 0;
};

gboolean end_hand_off(gpointer data) {
  auto* hand_off = static_cast<HandOff*>(data);
  if (hand_off->timer != 0) g_source_remove(hand_off->timer);
  hand_off->timer = 0;
  WebKitWebView* view = hand_off->view;
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);  // frees the hand-off with the view's data
  return G_SOURCE_REMOVE;
}

gboolean on_hand_off_timeout(gpointer data) {
  auto* hand_off = static_cast<HandOff*>(data);
  hand_off->timer = 0;
  if (!hand_off->done) {
    hand_off->done = true;
    end_hand_off(hand_off);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_hand_off_policy_signal(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* hand_off = static_cast<HandOff*>(data);
  webkit_policy_decision_ignore(decision);
  if (hand_off->done || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return TRUE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (!is_web_address(address)) return TRUE;
  hand_off->done = true;
  auto open_outside = hand_off->open_outside;
  // The view goes once this signal is over.
  g_idle_add(end_hand_off, hand_off);
  open_outside(address);
  return TRUE;
}

GtkWidget* on_window_create_signal(WebKitWebView* view, WebKitNavigationAction* action,
                                   gpointer data) {
  const auto* entry = static_cast<GtkPlatform*>(data)->window_of(view);
  if (entry == nullptr || !entry->stays_on || !entry->open_outside) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri ? uri : "";
  if (!webkit_navigation_action_is_user_gesture(action) ||
      !(address.empty() || address == "about:blank")) {
    return nullptr;
  }
  auto* other = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(view));
  g_object_ref_sink(other);
  auto* hand_off = new HandOff{other, entry->open_outside};
  g_object_set_data_full(G_OBJECT(other), "vemo-hand-off", hand_off,
                         [](gpointer p) { delete static_cast<HandOff*>(p); });
  g_signal_connect(other, "decide-policy", G_CALLBACK(on_hand_off_policy_signal), hand_off);
  hand_off->timer = g_timeout_add_seconds(5, on_hand_off_timeout, hand_off);
  return GTK_WIDGET(other);
}

// The navigation the test hooks asked for ends with its load.
void on_window_load_signal(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkPlatform*>(data)->end_test_load(view);
}

void watch_first_paint(GtkPlatform* platform, WebKitWebView* view) {
  auto* watch = new PaintWatch{platform};
  // The draw handler owns the watch; the load handler only borrows it and is
  // disconnected with it.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_paint_load_changed), watch);
  g_signal_connect_data(
      view, "draw", G_CALLBACK(on_paint_draw), watch,
      [](gpointer data, GClosure*) { delete static_cast<PaintWatch*>(data); }, G_CONNECT_AFTER);
}

void on_destroy_signal(GtkWidget* window, gpointer data) {
  static_cast<GtkPlatform*>(data)->on_window_destroyed(window);
}

gboolean on_configure_signal(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
  static_cast<GtkPlatform*>(data)->on_window_configured(window, event->width, event->height);
  return FALSE;
}

// The work area of the monitor a window is on (the primary one before it is
// shown); false when the display has no monitor.
bool work_area_of(GtkWidget* window, GdkRectangle* area) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return false;
  gdk_monitor_get_workarea(monitor, area);
  return area->width > 0 && area->height > 0;
}

// Moves a window to the middle of the work area of its monitor, for its
// current size.
Status center_window(GtkWidget* window) {
  GdkRectangle area;
  if (!work_area_of(window, &area)) return make_error("no monitor to centre on");
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // The frame is centred, title bar included; a window larger than the work
  // area keeps its top left corner on it.
  const auto [extra_width, extra_height] = gtk_compat::frame_extents(window);
  gtk_window_move(GTK_WINDOW(window), area.x + std::max(0, (area.width - width - extra_width) / 2),
                  area.y + std::max(0, (area.height - height - extra_height) / 2));
  return ok_status();
}

struct CenterTimer {
  GtkPlatform* platform;
  std::string label;
};

// How long centring waits for a resize that is on its way before it centres
// whatever size the window has.
constexpr guint kCenterWaitMs = 500;

}  // namespace

Status GtkPlatform::create_window_impl(const WindowSpec& spec) {
  assert_engine_thread();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.size.width, spec.size.height);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  if (spec.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = spec.min_size->width;
    geometry.min_height = spec.min_size->height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (spec.icon) {
    // The pixbuf keeps a copy of the pixels of its own.
    GBytes* bytes = g_bytes_new(spec.icon->pixels.data(), spec.icon->pixels.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon->width,
                                  spec.icon->height, spec.icon->width * 4);
    g_bytes_unref(bytes);
    if (icon) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  place_child_views(GTK_OVERLAY(overlay));
  WebKitWebView* view = new_view(spec.bridge);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_signal), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_signal), this);
  if (spec.bridge) attach_file_drop(*this, view);
  if (windows_.empty()) watch_first_paint(this, view);
  windows_[spec.label] = WindowEntry{window, overlay, view,          spec.bridge,      std::nullopt,
                                     false,  0,       spec.stays_on, spec.open_outside};
  if (spec.stays_on) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_window_policy_signal), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_window_load_signal), this);
    g_signal_connect(view, "create", G_CALLBACK(on_window_create_signal), this);
  }
  if (!spec.url.empty()) webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show_all(overlay);
  // The page has the keyboard from the start, without a click into it.
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (spec.visible) gtk_widget_show(window);
  return ok_status();
}

const GtkPlatform::WindowEntry* GtkPlatform::window_of(WebKitWebView* view) const {
  for (const auto& [label, entry] : windows_) {
    if (entry.view == view) return &entry;
  }
  return nullptr;
}

void GtkPlatform::end_test_load(WebKitWebView* view) {
  for (auto& [label, entry] : windows_) {
    if (entry.view == view) entry.test_load = false;
  }
}

void GtkPlatform::load_for_test(const std::string& label, const std::string& url) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.test_load = true;
  if (WebKitWebView* view = find_view(label)) webkit_web_view_load_uri(view, url.c_str());
}

void GtkPlatform::restore_focus(const WindowEntry& entry, GtkWidget* focus) {
  if (focus != nullptr && gtk_widget_get_toplevel(focus) == entry.window &&
      gtk_widget_get_visible(focus)) {
    gtk_widget_grab_focus(focus);
  } else {
    gtk_widget_grab_focus(GTK_WIDGET(entry.view));
  }
}

void GtkPlatform::on_window_destroyed(GtkWidget* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window != window) continue;
    const std::string label = it->first;
    windows_.erase(it);
    for (auto c = children_.begin(); c != children_.end();) {
      c = c->second.parent == label ? children_.erase(c) : std::next(c);
    }
    if (sender_) sender_->drop_view(label);
    break;
  }
  if (windows_.empty()) quit(0);
}

Status GtkPlatform::show_impl(const std::string& label) {
  assert_engine_thread();
  gtk_widget_show(find_window(label));
  return ok_status();
}

Status GtkPlatform::hide_impl(const std::string& label) {
  assert_engine_thread();
  gtk_widget_hide(find_window(label));
  return ok_status();
}

Result<bool> GtkPlatform::is_visible_impl(const std::string& label) const {
  assert_engine_thread();
  // A minimised window is not on the screen: it counts as not visible, so that
  // showing it is what a click on "show" does.
  GtkWidget* window = find_window(label);
  if (!gtk_widget_get_visible(window)) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  return !(gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED));
}

Status GtkPlatform::unminimize_impl(const std::string& label) {
  assert_engine_thread();
  gtk_window_deiconify(GTK_WINDOW(find_window(label)));
  return ok_status();
}

Status GtkPlatform::focus_impl(const std::string& label) {
  assert_engine_thread();
  GtkWidget* window = find_window(label);
  gtk_window_present_with_time(GTK_WINDOW(window), gtk_compat::present_time(window));
  return ok_status();
}

Status GtkPlatform::center_impl(const std::string& label) {
  assert_engine_thread();
  WindowEntry& entry = windows_.at(label);
  if (!entry.requested_size) return center_window(entry.window);
  // A resize is on its way: moving now would centre the old size, and a move
  // sent before the window manager has answered the resize can undo it. Centre
  // once the window reports the new size.
  entry.center_pending = true;
  if (entry.center_timer == 0) {
    entry.center_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCenterWaitMs,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<CenterTimer*>(data);
          t->platform->on_center_timer(t->label);
          return G_SOURCE_REMOVE;
        },
        new CenterTimer{this, label},
        [](gpointer data) { delete static_cast<CenterTimer*>(data); });
  }
  return ok_status();
}

void GtkPlatform::on_center_timer(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second.center_timer = 0;
  if (it->second.center_pending) {
    it->second.center_pending = false;
    (void)center_window(it->second.window);
  }
}

Status GtkPlatform::set_size_impl(const std::string& label, Size size) {
  assert_engine_thread();
  GtkWidget* window = find_window(label);
  // Never larger than the screen's work area, frame included: on a smaller
  // screen the window would reach past its edges, with part of the page (the
  // terminal's last rows) out of sight.
  if (GdkRectangle area; work_area_of(window, &area)) {
    const auto [extra_width, extra_height] = gtk_compat::frame_extents(window);
    size.width = std::min(size.width, std::max(1, area.width - extra_width));
    size.height = std::min(size.height, std::max(1, area.height - extra_height));
  }
  windows_.at(label).requested_size = std::pair<int, int>(size.width, size.height);
  gtk_window_resize(GTK_WINDOW(window), size.width, size.height);
  return ok_status();
}

void GtkPlatform::on_window_configured(GtkWidget* window, int width, int height) {
  for (auto& [label, entry] : windows_) {
    if (entry.window != window || !entry.requested_size ||
        *entry.requested_size != std::pair<int, int>(width, height)) {
      continue;
    }
    entry.requested_size.reset();
    if (entry.center_pending) {
      entry.center_pending = false;
      if (entry.center_timer != 0) {
        g_source_remove(entry.center_timer);
        entry.center_timer = 0;
      }
      (void)center_window(window);
    }
  }
}

Status GtkPlatform::set_min_size_impl(const std::string& label, std::optional<Size> size) {
  assert_engine_thread();
  GdkGeometry geometry{};
  if (size) {
    geometry.min_width = size->width;
    geometry.min_height = size->height;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(find_window(label)), nullptr, &geometry,
                                size ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
  return ok_status();
}

Status GtkPlatform::set_title_impl(const std::string& label, const std::string& title) {
  assert_engine_thread();
  gtk_window_set_title(GTK_WINDOW(find_window(label)), title.c_str());
  return ok_status();
}

Result<WindowState> GtkPlatform::window_state_impl(const std::string& label) const {
  assert_engine_thread();
  const WindowEntry& entry = windows_.at(label);
  GtkWindow* window = GTK_WINDOW(entry.window);
  WindowState state;
  const char* title = gtk_window_get_title(window);
  state.title = title ? title : "";
  gtk_window_get_size(window, &state.size.width, &state.size.height);
  gtk_window_get_position(window, &state.x, &state.y);
  state.visible = gtk_widget_get_visible(entry.window);
  if (GdkWindow* gdk_window = gtk_widget_get_window(entry.window)) {
    const GdkWindowState flags = gdk_window_get_state(gdk_window);
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  state.focused = gtk_window_is_active(window);
  const char* uri = webkit_web_view_get_uri(entry.view);
  state.url = uri ? uri : "";
  return state;
}

Status GtkPlatform::set_page_zoom_impl(const std::string& window_label, double factor) {
  assert_engine_thread();
  webkit_web_view_set_zoom_level(windows_.at(window_label).view, factor);
  return ok_status();
}

GtkWidget* GtkPlatform::find_overlay(const std::string& window_label) const {
  auto it = windows_.find(window_label);
  return it == windows_.end() ? nullptr : it->second.overlay;
}

}  // namespace vemo::platform
