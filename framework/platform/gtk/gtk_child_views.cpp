// Child views: web views laid over a window's content area at a rectangle of
// their own, confined views and their navigation policy, and the input
// shield that keeps the keyboard from the views beneath it.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {
namespace {

// Whether a frame of a confined view may load what its top document may not.
// Only where the engine tells a top document's response apart; elsewhere the
// top document's rule holds for every frame.
bool frame_may_load(const GtkPlatform::ChildEntry& child, const char* uri) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  return child.allowed_frame_url && child.allowed_frame_url(uri);
#else
  (void)child;
  (void)uri;
  return false;
#endif
}

gboolean on_child_position_signal(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                  gpointer data) {
  return static_cast<GtkPlatform*>(data)->child_allocation(widget, allocation) ? TRUE : FALSE;
}

// Keys typed while an input shield lies over a child view never reach it.
gboolean on_child_key_signal(GtkWidget* widget, GdkEventKey*, gpointer data) {
  return static_cast<GtkPlatform*>(data)->shielded(WEBKIT_WEB_VIEW(widget)) ? TRUE : FALSE;
}

// Confined views: the top frame loads only what the filter accepts, a new
// window loads in the view itself, and nothing the view cannot show is
// downloaded.
gboolean on_child_policy_signal(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
  const auto* child = static_cast<GtkPlatform*>(data)->child_of(view);
  if (child == nullptr || !child->allowed_url) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The engine does not tell which frame navigates: what a frame may
      // load passes here, and the top document's own rule holds again when
      // its response comes.
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || !(child->allowed_url(uri) || frame_may_load(*child, uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (uri != nullptr && child->allowed_url(uri)) webkit_web_view_load_uri(view, uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
#if WEBKIT_CHECK_VERSION(2, 40, 0)
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        const char* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (uri == nullptr || !child->allowed_url(uri)) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
#endif
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// A new window asked for by a confined view's page loads in the view itself.
GtkWidget* on_child_create_signal(WebKitWebView* view, WebKitNavigationAction* action,
                                  gpointer data) {
  const auto* child = static_cast<GtkPlatform*>(data)->child_of(view);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (child != nullptr && child->allowed_url && uri != nullptr && child->allowed_url(uri)) {
    webkit_web_view_load_uri(view, uri);
  }
  return nullptr;
}

// Script dialogs of a view that answers them itself: none is shown, none
// waits for the user.
gboolean on_child_dialog_signal(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  const auto* child = static_cast<GtkPlatform*>(data)->child_of(view);
  if (child == nullptr || !child->on_script_dialog) return FALSE;
  ScriptDialog report;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: report.kind = "alert"; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      report.kind = "confirm";
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: report.kind = "prompt"; break;  // unanswered: null
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      report.kind = "beforeunload";
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  report.message = message ? message : "";
  // The handler may close the view; it gets its own copy of the callback.
  auto handler = child->on_script_dialog;
  handler(report);
  return TRUE;
}

void on_download_signal(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const auto* child = view ? static_cast<GtkPlatform*>(data)->child_of(view) : nullptr;
  if (child != nullptr && child->allowed_url) webkit_download_cancel(download);
}

}  // namespace

void GtkPlatform::place_child_views(GtkOverlay* overlay) {
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position_signal), this);
}

void GtkPlatform::confine_downloads() {
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_signal), this);
}

Status GtkPlatform::create_child_view_impl(const ChildViewSpec& spec) {
  assert_engine_thread();
  WindowEntry& parent = windows_.at(spec.parent);
  WebKitWebView* view = new_view(false);
  GtkWidget* widget = GTK_WIDGET(view);
  if (!spec.top_frame_script.empty()) {
    WebKitUserScript* script =
        spec.script_world.empty()
            ? webkit_user_script_new(spec.top_frame_script.c_str(),
                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
            : webkit_user_script_new_for_world(spec.top_frame_script.c_str(),
                                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               spec.script_world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // A shield keeps the input over its rectangle and shows nothing: drawn
  // with no opacity, the view beneath stays on screen, whatever visual the
  // window has (without one with alpha, a clear page would come out black).
  if (spec.input_shield) gtk_widget_set_opacity(widget, 0.0);
  ChildEntry entry;
  entry.parent = spec.parent;
  entry.view = view;
  entry.bounds = spec.bounds;
  entry.bounds.width = std::max(1.0, spec.bounds.width);
  entry.bounds.height = std::max(1.0, spec.bounds.height);
  entry.allowed_url = spec.allowed_url;
  entry.script_world = spec.script_world;
  entry.allowed_frame_url = spec.allowed_frame_url;
  entry.on_script_dialog = spec.on_script_dialog;
  entry.input_shield = spec.input_shield;
  entry.stack = next_stack_++;
  children_[spec.label] = std::move(entry);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_policy_signal), this);
  g_signal_connect(view, "create", G_CALLBACK(on_child_create_signal), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_child_dialog_signal), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_child_key_signal), this);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_child_key_signal), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(parent.overlay), widget);
  if (!spec.url.empty()) webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show(widget);
  gtk_widget_grab_focus(widget);
  return ok_status();
}

Status GtkPlatform::close_child_view_impl(const std::string& label) {
  assert_engine_thread();
  auto it = children_.find(label);
  WebKitWebView* view = it->second.view;
  const std::string parent = it->second.parent;
  children_.erase(it);
  g_signal_handlers_disconnect_by_data(view, this);
  const bool had_focus = gtk_widget_is_focus(GTK_WIDGET(view));
  gtk_widget_destroy(GTK_WIDGET(view));
  // The keyboard returns to the page beneath instead of going nowhere.
  auto window = windows_.find(parent);
  if (had_focus && window != windows_.end()) restore_focus(window->second, nullptr);
  return ok_status();
}

const GtkPlatform::ChildEntry* GtkPlatform::child_of(WebKitWebView* view) const {
  for (const auto& [label, entry] : children_) {
    if (entry.view == view) return &entry;
  }
  return nullptr;
}

bool GtkPlatform::child_allocation(GtkWidget* widget, GdkRectangle* allocation) const {
  if (!WEBKIT_IS_WEB_VIEW(widget)) return false;
  const ChildEntry* child = child_of(WEBKIT_WEB_VIEW(widget));
  if (child == nullptr) return false;
  allocation->x = static_cast<int>(std::lround(child->bounds.x));
  allocation->y = static_cast<int>(std::lround(child->bounds.y));
  allocation->width = std::max(1, static_cast<int>(std::lround(child->bounds.width)));
  allocation->height = std::max(1, static_cast<int>(std::lround(child->bounds.height)));
  return true;
}

bool GtkPlatform::shielded(WebKitWebView* view) const {
  const ChildEntry* child = child_of(view);
  if (child == nullptr || child->input_shield) return false;
  for (const auto& [label, entry] : children_) {
    if (entry.input_shield && entry.parent == child->parent && entry.stack > child->stack &&
        gtk_widget_get_visible(GTK_WIDGET(entry.view))) {
      return true;
    }
  }
  return false;
}

Status GtkPlatform::set_child_view_position_impl(const std::string& label, double x, double y) {
  assert_engine_thread();
  ChildEntry& entry = children_.at(label);
  entry.bounds.x = x;
  entry.bounds.y = y;
  gtk_widget_queue_resize(GTK_WIDGET(entry.view));
  return ok_status();
}

Status GtkPlatform::set_child_view_size_impl(const std::string& label, double width,
                                             double height) {
  assert_engine_thread();
  ChildEntry& entry = children_.at(label);
  entry.bounds.width = std::max(1.0, width);
  entry.bounds.height = std::max(1.0, height);
  gtk_widget_queue_resize(GTK_WIDGET(entry.view));
  return ok_status();
}

Status GtkPlatform::set_child_view_visible_impl(const std::string& label, bool visible) {
  assert_engine_thread();
  ChildEntry& entry = children_.at(label);
  GtkWidget* widget = GTK_WIDGET(entry.view);
  if (visible) {
    gtk_widget_show(widget);
    // A shield takes the keyboard from the views beneath it.
    if (entry.input_shield) gtk_widget_grab_focus(widget);
  } else {
    const bool had_focus = gtk_widget_is_focus(widget);
    gtk_widget_hide(widget);
    auto window = windows_.find(entry.parent);
    if (had_focus && window != windows_.end()) restore_focus(window->second, nullptr);
  }
  return ok_status();
}

Status GtkPlatform::navigate_child_view_impl(const std::string& label, const std::string& url) {
  assert_engine_thread();
  if (!g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) {
    return make_error("the address is not valid UTF-8");
  }
  webkit_web_view_load_uri(children_.at(label).view, url.c_str());
  return ok_status();
}

}  // namespace vemo::platform
