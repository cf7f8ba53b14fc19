/*
 * Implements the GTK platform backend: top-level windows that each hold a GtkOverlay with a main
 * web view, child web views laid over it, custom URI schemes, page-to-host script messages,
 * host-to-page event batches, timers, the clipboard and the main loop. State lives in two maps,
 * windows_ and children_, keyed by label. GLib signal handlers get `this` as user data and look
 * their view up in those maps, and entries leave the maps when windows are destroyed or child
 * views closed. Schemes are accepted only before the first window, because each view's script
 * allow-lists are built from the scheme list when the view is made. Asynchronous WebKit calls
 * carry small heap records (PendingReply, ValueWait, BatchInFlight, PaintWatch) that make each
 * answer happen once and free themselves when their callbacks end.
 */
#include "framework/platform/gtk/gtk_window_backend.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "framework/platform/event_batch.h"
#include "framework/platform/gtk/gtk_file_drop.h"
#include "framework/platform/gtk/gtk_test_control.h"
#include "framework/platform/gtk/gtk_test_tls_trust.h"
#include "framework/platform/gtk/page_channel.h"

namespace vemo::platform {
namespace {

// Whether the machine has a GPU render node. Without one the web engine would
// composite through a software GL implementation, which costs the first screen
// far more than it saves; such machines draw without accelerated compositing.
bool has_gpu_render_node() {
  // Computed once per process, on the first call. A missing /dev/dri sets `ec` and yields an empty
  // iteration, so the answer is then false.
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      // Render nodes are named renderD plus a number, for example /dev/dri/renderD128. Card nodes
      // alone do not count.
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

// The name under which script messages are registered. It must match the detail of the signal name
// "script-message-with-reply-received::vemo" that is connected in new_view.
constexpr const char* kMessageChannel = "vemo";
// Object-data key that links each bridged view's content manager back to its view, because the
// message signal passes only the manager.
constexpr const char* kViewKey = "vemo-view";

// User data of a registered scheme callback: which backend, and which scheme name to dispatch.
// WebKit's destroy notify frees it.
struct SchemeData {
  GtkWindowBackend* backend;
  std::string scheme;
};

// The first paint of a window's page: the first time GTK draws the web view
// after the page's document was committed (frames drawn before show only the
// view's empty background). Watched on the first window only.
struct PaintWatch {
  GtkWindowBackend* backend;
  // Set on WEBKIT_LOAD_COMMITTED. Draws that come before it are ignored.
  bool committed = false;
};

void on_paint_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<PaintWatch*>(data)->committed = true;
}

// Connected with G_CONNECT_AFTER, so it runs after the view's own drawing. Returning FALSE lets
// any later handlers run.
gboolean on_paint_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* watch = static_cast<PaintWatch*>(data);
  // Frames drawn before the commit show only the empty background, so they do not count as the
  // first paint.
  if (!watch->committed) return FALSE;
  // The backend is read out before disconnecting, because disconnecting the draw handler runs its
  // destroy notify, which deletes the watch.
  GtkWindowBackend* backend = watch->backend;
  // Ends the watch: the handlers go, and with the last of them the watch.
  g_signal_handlers_disconnect_by_data(widget, data);
  // Only the first window created gets a watch, and the watch ends just above, so this runs at
  // most once per watch.
  backend->on_first_paint();
  return FALSE;
}

void watch_first_paint(GtkWindowBackend* backend, WebKitWebView* view) {
  auto* watch = new PaintWatch{backend};
  // The draw handler owns the watch; the load handler only borrows it and is
  // disconnected with it.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_paint_load_changed), watch);
  g_signal_connect_data(
      view, "draw", G_CALLBACK(on_paint_draw), watch,
      [](gpointer data, GClosure*) { delete static_cast<PaintWatch*>(data); }, G_CONNECT_AFTER);
}

// A status 500 answer whose body is the text as plain text. It is used for handler exceptions and
// for work that produced no response.
SchemeResponse error_response(const char* text) {
  return SchemeResponse{500, "text/plain", ByteBuffer::copy_of(std::string_view(text)), {}};
}

// Answers `request` with `response`. The body goes to the web view without a
// copy: the GBytes takes the buffer over and frees it when the engine is done.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The size is read before the body is moved out of `response`.
  const gsize size = response.body.size();
  auto* body = new ByteBuffer(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer data) { delete static_cast<ByteBuffer*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  }
  // A header object is always attached, even when the response lists no headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // The request now holds what it needs, so the local references to answer, stream and bytes are
  // dropped.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Runs `work` on a thread of GLib's pool and answers `request` with its
// response back on the main thread. The task holds a reference to the request
// until then, so a request that the web view gave up in the meantime (its
// page or view gone) is still a live object; the engine drops its answer.
// The work holds everything it uses itself: nothing of the backend is
// touched after this returns.
void finish_off_main_thread(WebKitURISchemeRequest* request, SchemeWork work) {
  // The task has no source object and no cancellable. It takes a reference on the request and
  // passes the request as callback data.
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Runs on the main thread, the thread whose main context made the task, once the worker
        // has returned.
        auto* req = static_cast<WebKitURISchemeRequest*>(data);
        // If no pointer comes back, the request still gets an error answer, so it is never left
        // open.
        std::unique_ptr<SchemeResponse> response(
            static_cast<SchemeResponse*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        finish_scheme_request(
            req, response ? std::move(*response) : error_response("the file could not be served"));
        // Drops the reference taken when the task was made.
        g_object_unref(req);
      },
      g_object_ref(request));
  // The work is stored as task data so the pool thread can reach it, and it is deleted together
  // with the task.
  g_task_set_task_data(task, new SchemeWork(std::move(work)),
                       [](gpointer data) { delete static_cast<SchemeWork*>(data); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    // Every path fills `response`, so the main-thread callback gets a pointer. Exceptions become
    // 500 answers instead of escaping into the pool thread.
    auto response = std::make_unique<SchemeResponse>();
    try {
      *response = (*static_cast<SchemeWork*>(data))();
    } catch (const std::exception& e) {
      *response = error_response(e.what());
    } catch (...) {
      *response = error_response("the file could not be served");
    }
    // The free function deletes the response if nobody takes it out with g_task_propagate_pointer.
    g_task_return_pointer(t, response.release(),
                          [](gpointer p) { delete static_cast<SchemeResponse*>(p); });
  });
  // The running task keeps its own reference until its result is returned and the callback has
  // run.
  g_object_unref(task);
}

// Used by idle tasks and by fd watches. An exception from a task is logged and swallowed, so it
// never unwinds through a GLib callback.
void run_task(gpointer data) {
  try {
    (*static_cast<Platform::Task*>(data))();
  } catch (const std::exception& e) {
    g_warning("a main-thread task failed: %s", e.what());
  } catch (...) {
    g_warning("a main-thread task failed");
  }
}

// One pending page reply: returns the text to the page once, and releases the
// WebKit objects when it is destroyed.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Set by the first send. The destructor sends an error only when nothing was sent.
  bool done = false;
  // Takes its own references to the reply and the JS context, so both outlive the signal handler
  // while the host answers later.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    // A reply whose callback was dropped without being called still gets an answer, so the page's
    // pending call settles.
    if (!done) webkit_script_message_reply_return_error_message(reply, "the host dropped the call");
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Later calls are ignored. The text goes back as a JS string value; for example, the
  // malformed-message path sends the JSON text [false,...] as a string.
  void send(const std::string& text) {
    if (done) return;
    done = true;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Returning TRUE tells WebKit that the reply is being handled, here or later through PendingReply.
gboolean on_message_signal(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // The view was stored on the manager by new_view.
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kViewKey));
  static_cast<GtkWindowBackend*>(data)->on_script_message(view, value, reply);
  return TRUE;
}

void on_destroy_signal(GtkWidget* window, gpointer data) {
  static_cast<GtkWindowBackend*>(data)->on_window_destroyed(window);
}

// Returning FALSE lets GTK's own configure handling run too.
gboolean on_configure_signal(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
  static_cast<GtkWindowBackend*>(data)->on_window_configured(window, event->width, event->height);
  return FALSE;
}

// TRUE means the allocation was filled from the child's stored bounds. FALSE leaves the overlay's
// default placement in place.
gboolean on_child_position_signal(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                  gpointer data) {
  return static_cast<GtkWindowBackend*>(data)->child_allocation(widget, allocation) ? TRUE : FALSE;
}

// Keys typed while an input shield lies over a child view never reach it.
gboolean on_child_key_signal(GtkWidget* widget, GdkEventKey*, gpointer data) {
  // TRUE stops the key event, so a shielded view never sees it. Views that are not shielded get
  // FALSE and handle keys as usual.
  return static_cast<GtkWindowBackend*>(data)->shielded(WEBKIT_WEB_VIEW(widget)) ? TRUE : FALSE;
}

// Confined views: the top frame loads only what the filter accepts, a new
// window loads in the view itself, and nothing the view cannot show is
// downloaded.
gboolean on_child_policy_signal(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
  // Views that are not confined children, meaning they have no URL filter, keep WebKit's default
  // policy.
  const auto* child = static_cast<GtkWindowBackend*>(data)->child_of(view);
  if (child == nullptr || !child->allowed_url) return FALSE;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The engine does not tell which frame navigates, so the filter holds
      // for the documents of every frame.
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A request with no URI counts as rejected.
      if (uri == nullptr || !child->allowed_url(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The new-window request is always refused. An allowed address is loaded in place, and any
      // other address is dropped silently.
      webkit_policy_decision_ignore(decision);
      if (uri != nullptr && child->allowed_url(uri)) webkit_web_view_load_uri(view, uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A response the view cannot render would otherwise become a download.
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
  const auto* child = static_cast<GtkWindowBackend*>(data)->child_of(view);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Returning nullptr declines the new view. An allowed address loads into the same view, and
  // anything else is dropped.
  if (child != nullptr && child->allowed_url && uri != nullptr && child->allowed_url(uri)) {
    webkit_web_view_load_uri(view, uri);
  }
  return nullptr;
}

// Connected once, on the shared context, so it sees downloads from every view. Only confined
// children have theirs cancelled.
void on_download_signal(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  // A download that has no web view is left alone.
  const auto* child = view ? static_cast<GtkWindowBackend*>(data)->child_of(view) : nullptr;
  if (child != nullptr && child->allowed_url) webkit_download_cancel(download);
}

}  // namespace

// Uses the process-wide default web context, so scheme registrations and the download handler
// apply to every view. The constructing thread is recorded as the main thread.
GtkWindowBackend::GtkWindowBackend()
    : main_thread_(std::this_thread::get_id()), context_(webkit_web_context_get_default()) {
  g_signal_connect(context_, "download-started", G_CALLBACK(on_download_signal), this);
  // Both test hooks run before any view exists. Each does nothing unless test hooks are built in
  // and its environment variable is set.
  apply_test_tls_trust(context_);
  test_control_ = GtkTestControl::start(*this);
}

GtkWindowBackend::~GtkWindowBackend() {
  // Handlers on the shared context are disconnected first, so no context callback reaches a
  // backend that is being torn down.
  g_signal_handlers_disconnect_by_data(context_, this);
  // The test socket goes before the windows it reads from.
  test_control_.reset();
  // Removing the fd sources also frees their Task data through the destroy notify.
  for (guint id : watches_) g_source_remove(id);
  for (auto& [label, entry] : windows_) {
    if (entry.center_timer != 0) g_source_remove(entry.center_timer);
  }
  // The maps are emptied before any widget is destroyed, so lookups made by signals during
  // destruction find no entries.
  auto windows = std::move(windows_);
  // A moved-from map is only valid but unspecified, so it is cleared explicitly.
  windows_.clear();
  children_.clear();
  for (auto& [label, entry] : windows) {
    // Disconnecting first keeps on_window_destroyed from running here, which would otherwise call
    // quit when the last window goes.
    g_signal_handlers_disconnect_by_data(entry.window, this);
    gtk_widget_destroy(entry.window);
  }
}

// Windows are searched before child views, so if a label is in both maps, the window's view wins.
WebKitWebView* GtkWindowBackend::find_view(const std::string& label) const {
  if (auto it = windows_.find(label); it != windows_.end()) return it->second.view;
  if (auto it = children_.find(label); it != children_.end()) return it->second.view;
  return nullptr;
}

GtkWidget* GtkWindowBackend::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

// A linear scan over both maps. For a child view, `window_label` gets its parent's label: a child
// "panel" of "main" returns "panel" and sets "main". An unknown view returns an empty string.
std::string GtkWindowBackend::label_of(WebKitWebView* view, std::string* window_label) const {
  for (const auto& [label, entry] : windows_) {
    if (entry.view == view) {
      if (window_label) *window_label = label;
      return label;
    }
  }
  for (const auto& [label, entry] : children_) {
    if (entry.view == view) {
      if (window_label) *window_label = entry.parent;
      return label;
    }
  }
  return {};
}

void GtkWindowBackend::on_script_message(WebKitWebView* view, JSCValue* value,
                                         WebKitScriptMessageReply* reply) {
  // The reply holder is made first, so every exit, the error path included, answers the page
  // exactly once.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  std::string window_label;
  const std::string view_label = view ? label_of(view, &window_label) : std::string();
  // An unknown view, a missing handler or a payload that is not a string gets an immediate error
  // reply.
  if (view_label.empty() || !handler_ || !jsc_value_is_string(value)) {
    pending->send(R"([false,"the page sent a malformed command message"])");
    return;
  }
  char* text = jsc_value_to_string(value);
  PageMessage message;
  message.window_label = window_label;
  message.webview_label = view_label;
  const char* uri = webkit_web_view_get_uri(view);
  // A view with no URI yields an empty page_url.
  message.page_url = uri ? uri : "";
  message.body = text ? text : "";
  g_free(text);
  // The lambda holds the shared PendingReply. If the handler drops the lambda without calling it,
  // the last copy's destructor sends the error reply.
  message.reply = [pending](std::string reply_json) { pending->send(reply_json); };
  handler_(std::move(message));
}

// Erasing a window also erases every child view whose parent is that window. The loop breaks right
// after, because `it` is no longer valid.
void GtkWindowBackend::on_window_destroyed(GtkWidget* window) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.window != window) continue;
    const std::string label = it->first;
    windows_.erase(it);
    for (auto c = children_.begin(); c != children_.end();) {
      c = c->second.parent == label ? children_.erase(c) : std::next(c);
    }
    break;
  }
  // When no windows are left, the main loop ends with status 0.
  if (windows_.empty()) quit(0);
}

void GtkWindowBackend::on_scheme_request(WebKitURISchemeRequest* request,
                                         const std::string& scheme) {
  // Confinement is checked before the scheme lookup, so a confined child gets permission-denied
  // for any custom scheme, known or not.
  auto it = schemes_.find(scheme);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const ChildEntry* child = from ? child_of(from) : nullptr;
  if (child != nullptr && child->allowed_url) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served to this view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (it == schemes_.end() || uri == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown scheme");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // A handler answers either at once, with a SchemeResponse, or with a SchemeWork to run off the
  // main thread.
  SchemeAnswer answer;
  try {
    // Only std::exception is caught here. It becomes a 500 answer carrying the exception's
    // message.
    answer = it->second(uri);
  } catch (const std::exception& e) {
    answer = error_response(e.what());
  }
  if (SchemeResponse* now = std::get_if<SchemeResponse>(&answer)) {
    finish_scheme_request(request, std::move(*now));
  } else {
    finish_off_main_thread(request, std::move(std::get<SchemeWork>(answer)));
  }
}

// Refused once any window exists, because views already built would lack the scheme in their
// script allow-lists.
Status GtkWindowBackend::register_scheme_impl(const std::string& scheme, SchemeHandler handler) {
  if (!windows_.empty()) return make_error("schemes are registered before the first window");
  schemes_[scheme] = std::move(handler);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* d = static_cast<SchemeData*>(data);
        d->backend->on_scheme_request(request, d->scheme);
      },
      new SchemeData{this, scheme}, [](gpointer data) { delete static_cast<SchemeData*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Pages loaded over the scheme are treated as a secure context, and the scheme takes part in
  // CORS like http.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return ok_status();
}

// The scripts reach only views made later, in new_view. `local` is read at each event delivery.
void GtkWindowBackend::set_page_scripts_impl(std::vector<std::string> scripts, UrlFilter local) {
  scripts_ = std::move(scripts);
  local_ = std::move(local);
}

void GtkWindowBackend::set_message_handler_impl(MessageHandler handler) {
  handler_ = std::move(handler);
}

// Each view gets its own content manager, so its scripts and its message handler belong to that
// view alone.
WebKitWebView* GtkWindowBackend::new_view(bool bridge) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", manager, nullptr));
  // The GPU check is cached by has_gpu_render_node, so it costs a directory scan only once.
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (bridge) {
    g_object_set_data(G_OBJECT(manager), kViewKey, view);
    // The page scripts run only in pages of the packaged content, top frame.
    // The message handler lives in an isolated world that only the channel
    // script joins (top frame, packaged pages): the page's own world and every
    // frame, whatever its origin, have no handler to post to. The page's
    // bridge talks to the channel through events on the top document.
    std::vector<std::string> allow;
    for (const auto& scheme : schemes_) allow.push_back(scheme.first + "://*/*");
    std::vector<const char*> allow_list;
    for (const auto& a : allow) allow_list.push_back(a.c_str());
    // WebKit expects a null-terminated array of C strings. The pointers stay valid while `allow`
    // lives.
    allow_list.push_back(nullptr);
    const char* const* allowed = allow.empty() ? nullptr : allow_list.data();
    // Without a content scheme there is no packaged page to join the channel.
    if (allowed != nullptr) {
      const std::string channel(page_channel_script());
      WebKitUserScript* channel_script = webkit_user_script_new_for_world(
          channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allowed, nullptr);
      webkit_user_content_manager_add_script(manager, channel_script);
      webkit_user_script_unref(channel_script);
    }
    for (const auto& source : scripts_) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    }
    // The signal detail must equal kMessageChannel, or messages on the channel would reach no
    // handler.
    g_signal_connect(manager, "script-message-with-reply-received::vemo",
                     G_CALLBACK(on_message_signal), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageChannel,
                                                                           kChannelWorld);
  }
  g_object_unref(manager);  // the view holds it
  return view;
}

// Builds window, then overlay, then main view. The overlay's get-child-position signal later
// places the child views added on top.
Status GtkWindowBackend::create_window_impl(const WindowSpec& spec) {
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
    // The rows are width × 4 bytes: packed RGBA, 8 bits per channel, with alpha.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, spec.icon->width,
                                  spec.icon->height, spec.icon->width * 4);
    g_bytes_unref(bytes);
    // If the pixbuf cannot be made, the window simply has no icon.
    if (icon) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position_signal), this);
  WebKitWebView* view = new_view(spec.bridge);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy_signal), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure_signal), this);
  if (spec.bridge) attach_file_drop(*this, view);
  // Only the first window created gets a first-paint watch.
  if (windows_.empty()) watch_first_paint(this, view);
  // Entered before the load starts. The fields set here are: no requested size, no pending
  // centring, no timer.
  windows_[spec.label] = WindowEntry{window, overlay, view, spec.bridge, std::nullopt, false, 0};
  if (!spec.url.empty()) webkit_web_view_load_uri(view, spec.url.c_str());
  // The overlay's contents are shown even while the window stays hidden, so a later show of the
  // window shows everything at once.
  gtk_widget_show_all(overlay);
  if (spec.visible) gtk_widget_show(window);
  return ok_status();
}

Status GtkWindowBackend::create_child_view_impl(const ChildViewSpec& spec) {
  // The parent must be an existing window; at() throws std::out_of_range otherwise.
  WindowEntry& parent = windows_.at(spec.parent);
  // Child views never get the bridge: no page scripts and no message handler.
  WebKitWebView* view = new_view(false);
  GtkWidget* widget = GTK_WIDGET(view);
  if (!spec.top_frame_script.empty()) {
    // With null allow and block lists, this script runs in the top frame of every page the child
    // loads.
    WebKitUserScript* script =
        webkit_user_script_new(spec.top_frame_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
  }
  if (spec.transparent) {
    // A fully transparent background lets the parent page show through wherever the child draws
    // nothing.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  ChildEntry entry;
  entry.parent = spec.parent;
  entry.view = view;
  entry.bounds = spec.bounds;
  // Sizes are at least 1; a 0×0 request becomes 1×1.
  entry.bounds.width = std::max(1.0, spec.bounds.width);
  entry.bounds.height = std::max(1.0, spec.bounds.height);
  entry.allowed_url = spec.allowed_url;
  entry.input_shield = spec.input_shield;
  // A counter that only grows: a later child stacks above earlier ones, which shielded() uses to
  // tell which view lies on top.
  entry.stack = next_stack_++;
  // Stored before the widget joins the overlay, because the overlay asks child_allocation for the
  // widget's place when it lays it out.
  children_[spec.label] = std::move(entry);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_child_policy_signal), this);
  g_signal_connect(view, "create", G_CALLBACK(on_child_create_signal), this);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_child_key_signal), this);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_child_key_signal), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(parent.overlay), widget);
  if (!spec.url.empty()) webkit_web_view_load_uri(view, spec.url.c_str());
  gtk_widget_show(widget);
  // A new child view takes the keyboard focus.
  gtk_widget_grab_focus(widget);
  return ok_status();
}

Status GtkWindowBackend::close_child_view_impl(const std::string& label) {
  auto it = children_.find(label);
  WebKitWebView* view = it->second.view;
  children_.erase(it);
  // The entry is erased first, so signals during destruction find no child. Then this backend's
  // handlers on the view are disconnected.
  g_signal_handlers_disconnect_by_data(view, this);
  gtk_widget_destroy(GTK_WIDGET(view));
  return ok_status();
}

GtkWidget* GtkWindowBackend::find_overlay(const std::string& window_label) const {
  auto it = windows_.find(window_label);
  return it == windows_.end() ? nullptr : it->second.overlay;
}

const GtkWindowBackend::ChildEntry* GtkWindowBackend::child_of(WebKitWebView* view) const {
  for (const auto& [label, entry] : children_) {
    if (entry.view == view) return &entry;
  }
  return nullptr;
}

// Positions and sizes are rounded to whole pixels, with sizes never under 1. Bounds {10.4, 9.6,
// 0.3, 200} give x 10, y 10, width 1, height 200.
bool GtkWindowBackend::child_allocation(GtkWidget* widget, GdkRectangle* allocation) const {
  if (!WEBKIT_IS_WEB_VIEW(widget)) return false;
  const ChildEntry* child = child_of(WEBKIT_WEB_VIEW(widget));
  if (child == nullptr) return false;
  allocation->x = static_cast<int>(std::lround(child->bounds.x));
  allocation->y = static_cast<int>(std::lround(child->bounds.y));
  allocation->width = std::max(1, static_cast<int>(std::lround(child->bounds.width)));
  allocation->height = std::max(1, static_cast<int>(std::lround(child->bounds.height)));
  return true;
}

// True when a visible input-shield child of the same parent was created after this view. Shields
// themselves and unknown views are never shielded.
bool GtkWindowBackend::shielded(WebKitWebView* view) const {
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

std::vector<std::string> GtkWindowBackend::view_labels_impl() const {
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows_) labels.push_back(label);
  for (const auto& [label, entry] : children_) labels.push_back(label);
  return labels;
}

// Queuing a resize makes the overlay call child_allocation again with the new bounds.
Status GtkWindowBackend::set_child_view_position_impl(const std::string& label, double x,
                                                      double y) {
  ChildEntry& entry = children_.at(label);
  entry.bounds.x = x;
  entry.bounds.y = y;
  gtk_widget_queue_resize(GTK_WIDGET(entry.view));
  return ok_status();
}

Status GtkWindowBackend::set_child_view_size_impl(const std::string& label, double width,
                                                  double height) {
  ChildEntry& entry = children_.at(label);
  entry.bounds.width = std::max(1.0, width);
  entry.bounds.height = std::max(1.0, height);
  gtk_widget_queue_resize(GTK_WIDGET(entry.view));
  return ok_status();
}

Status GtkWindowBackend::set_child_view_visible_impl(const std::string& label, bool visible) {
  ChildEntry& entry = children_.at(label);
  GtkWidget* widget = GTK_WIDGET(entry.view);
  if (visible) {
    gtk_widget_show(widget);
    // A shield takes the keyboard from the views beneath it.
    if (entry.input_shield) gtk_widget_grab_focus(widget);
  } else {
    gtk_widget_hide(widget);
  }
  return ok_status();
}

Status GtkWindowBackend::navigate_child_view_impl(const std::string& label,
                                                  const std::string& url) {
  // Invalid UTF-8 is refused before it reaches WebKit.
  if (!g_utf8_validate(url.data(), static_cast<gssize>(url.size()), nullptr)) {
    return make_error("the address is not valid UTF-8");
  }
  webkit_web_view_load_uri(children_.at(label).view, url.c_str());
  return ok_status();
}

namespace {

// One evaluation whose value is awaited: answered once, by the engine or by
// the time limit (which cancels the evaluation).
struct ValueWait {
  Platform::ScriptDone done;
  // The cancellable is how the time limit stops an evaluation. Cancelling makes the engine finish
  // with an error, so on_value_ready still runs.
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool timed_out = false;
  ~ValueWait() { g_object_unref(cancellable); }
};

void on_value_ready(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes ownership: the wait is freed on every exit from this callback, which is its only owner.
  std::unique_ptr<ValueWait> wait(static_cast<ValueWait*>(data));
  // If the engine answered first, the pending timer is removed, so it cannot touch the freed wait.
  if (wait->timer != 0) g_source_remove(wait->timer);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    // A cancellation caused by the time limit is reported as a timeout, not with the engine's
    // cancellation message.
    std::string text = wait->timed_out ? "the script gave no value in time"
                                       : (error ? error->message : "the script failed");
    if (error) g_error_free(error);
    wait->done(make_error(std::move(text)));
    return;
  }
  // An undefined value, or one with no JSON form, is reported as "null".
  std::string json = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
  }
  g_object_unref(value);
  wait->done(std::move(json));
}

}  // namespace

Status GtkWindowBackend::evaluate_script_for_value_impl(const std::string& view_label,
                                                        const std::string& script,
                                                        std::chrono::milliseconds limit,
                                                        ScriptDone done) {
  if (!g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) {
    return make_error("the script is not valid UTF-8");
  }
  auto* wait = new ValueWait{std::move(done)};
  // Negative limits clamp to 0; for example, −5 ms becomes a timer that fires as soon as the main
  // loop runs.
  wait->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, limit.count())),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<ValueWait*>(data);
        // Zeroed so that on_value_ready does not try to remove a source that has already ended.
        w->timer = 0;
        w->timed_out = true;
        g_cancellable_cancel(w->cancellable);
        return G_SOURCE_REMOVE;
      },
      wait, nullptr);
  // The engine callback receives the wait and is the one that frees it.
  webkit_web_view_evaluate_javascript(find_view(view_label), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      wait->cancellable, on_value_ready, wait);
  return ok_status();
}

bool GtkWindowBackend::has_window_impl(const std::string& label) const {
  return windows_.count(label) != 0;
}

bool GtkWindowBackend::has_view_impl(const std::string& label) const {
  return find_view(label) != nullptr;
}

Status GtkWindowBackend::show_impl(const std::string& label) {
  gtk_widget_show(find_window(label));
  return ok_status();
}

Status GtkWindowBackend::unminimize_impl(const std::string& label) {
  gtk_window_deiconify(GTK_WINDOW(find_window(label)));
  return ok_status();
}

Status GtkWindowBackend::focus_impl(const std::string& label) {
  GtkWidget* window = find_window(label);
  gtk_window_present_with_time(GTK_WINDOW(window), gtk_compat::present_time(window));
  return ok_status();
}

namespace {

// Moves a window to the middle of the work area of its monitor, for its
// current size.
Status center_window(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // Prefers the monitor the window is on. A window with no GdkWindow yet falls back to the primary
  // monitor, then to monitor 0.
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return make_error("no monitor to centre on");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // Places the window so its centre meets the work area's centre. A work area at x 0 with width
  // 1920 and a window 800 wide give x 560.
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2,
                  area.y + (area.height - height) / 2);
  return ok_status();
}

// User data of the centring timer, freed by the timer's destroy notify.
struct CenterTimer {
  GtkWindowBackend* backend;
  std::string label;
};

// How long centring waits for a resize that is on its way before it centres
// whatever size the window has.
constexpr guint kCenterWaitMs = 500;

}  // namespace

Status GtkWindowBackend::center_impl(const std::string& label) {
  // With no resize on its way, the window is centred at once.
  WindowEntry& entry = windows_.at(label);
  if (!entry.requested_size) return center_window(entry.window);
  // A resize is on its way: moving now would centre the old size, and a move
  // sent before the window manager has answered the resize can undo it. Centre
  // once the window reports the new size.
  entry.center_pending = true;
  // Repeated calls reuse a running timer rather than stacking new ones.
  if (entry.center_timer == 0) {
    entry.center_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCenterWaitMs,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<CenterTimer*>(data);
          t->backend->on_center_timer(t->label);
          return G_SOURCE_REMOVE;
        },
        new CenterTimer{this, label},
        [](gpointer data) { delete static_cast<CenterTimer*>(data); });
  }
  return ok_status();
}

// The window may be gone by the time the timer fires, so its label is looked up again.
void GtkWindowBackend::on_center_timer(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // The source ends with this callback's return, so only its id is cleared.
  it->second.center_timer = 0;
  if (it->second.center_pending) {
    it->second.center_pending = false;
    (void)center_window(it->second.window);
  }
}

Status GtkWindowBackend::set_size_impl(const std::string& label, Size size) {
  GtkWidget* window = find_window(label);
  // Remembered so that on_window_configured can tell when the window manager has applied this
  // exact size.
  windows_.at(label).requested_size = std::pair<int, int>(size.width, size.height);
  gtk_window_resize(GTK_WINDOW(window), size.width, size.height);
  return ok_status();
}

void GtkWindowBackend::on_window_configured(GtkWidget* window, int width, int height) {
  for (auto& [label, entry] : windows_) {
    // Only a configure event with exactly the requested size completes the resize. Asking for
    // 800×600 and getting 790×600 leaves it pending, and the timer centres the window later.
    if (entry.window != window || !entry.requested_size ||
        *entry.requested_size != std::pair<int, int>(width, height)) {
      continue;
    }
    // Clearing the request makes later center_impl calls centre at once.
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

Status GtkWindowBackend::set_min_size_impl(const std::string& label, std::optional<Size> size) {
  // With no size, the zeroed hints and an empty hint mask remove the minimum.
  GdkGeometry geometry{};
  if (size) {
    geometry.min_width = size->width;
    geometry.min_height = size->height;
  }
  gtk_window_set_geometry_hints(GTK_WINDOW(find_window(label)), nullptr, &geometry,
                                size ? GDK_HINT_MIN_SIZE : GdkWindowHints(0));
  return ok_status();
}

Status GtkWindowBackend::set_title_impl(const std::string& label, const std::string& title) {
  gtk_window_set_title(GTK_WINDOW(find_window(label)), title.c_str());
  return ok_status();
}

// Position and size come from GTK's own record of the window. Minimized and maximized are read
// only when the window has a GdkWindow, and otherwise keep WindowState's initial values.
Result<WindowState> GtkWindowBackend::window_state_impl(const std::string& label) const {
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
  // Focused means the top-level window is active.
  state.focused = gtk_window_is_active(window);
  const char* uri = webkit_web_view_get_uri(entry.view);
  state.url = uri ? uri : "";
  return state;
}

void GtkWindowBackend::remove_menus_impl() { remove_app_menus(); }

// Window operations that the menus and the tray need.
Status GtkWindowBackend::hide_impl(const std::string& label) {
  gtk_widget_hide(find_window(label));
  return ok_status();
}

Result<bool> GtkWindowBackend::is_visible_impl(const std::string& label) const {
  return static_cast<bool>(gtk_widget_get_visible(find_window(label)));
}

Status GtkWindowBackend::set_page_zoom_impl(const std::string& window_label, double factor) {
  // The factor is passed straight through as WebKit's zoom level, where 1.0 is unscaled.
  webkit_web_view_set_zoom_level(windows_.at(window_label).view, factor);
  return ok_status();
}

Status GtkWindowBackend::evaluate_script_impl(const std::string& view_label,
                                              const std::string& script) {
  // Fire and forget: no value or error comes back.
  gtk_compat::evaluate(find_view(view_label), script.c_str());
  return ok_status();
}

namespace {

// One batch of events on its way to the pages: `done` runs once every page has
// run its call, or when the time limit passes first (a page that never
// answers must not hold the event producers for good). Main thread only.
struct BatchInFlight {
  // The page calls still out. Each completion takes one off.
  int remaining = 0;
  std::function<void()> done;
  guint timer = 0;

  // The last page to answer finishes the batch.
  void finish_one() {
    if (--remaining == 0) finish();
  }
  // The first call removes the timer and runs `done`. Later calls find both already cleared and do
  // nothing.
  void finish() {
    if (timer != 0) {
      g_source_remove(timer);
      timer = 0;
    }
    // `done` is moved out and cleared before it runs, so a re-entrant finish cannot run it twice.
    if (auto d = std::move(done)) {
      done = nullptr;
      d();
    }
  }
};
// Ten seconds: the longest a batch waits for pages before it releases its producer.
constexpr guint kBatchTimeLimitMs = 10000;

}  // namespace

void GtkWindowBackend::deliver_events_impl(std::vector<PageEvent> events,
                                           std::function<void()> done) {
  // Called in the channel's world, where only the channel script of a
  // packaged top page defines the entry: a page that replaced it in the
  // meantime has none and receives nothing.
  static const std::string body =
      std::string("if (") + kChannelDeliverFunction + ") " + kChannelDeliverFunction + "(b)";
  // The body string is built once, and it calls the delivery function with the argument `b` only
  // if that function exists. The batch is shared by every page call and by the timer.
  auto batch = std::make_shared<BatchInFlight>();
  batch->done = std::move(done);
  for (const auto& [label, entry] : windows_) {
    // Only bridged windows whose current page passes the local filter receive events. Child views
    // never do.
    if (!entry.bridge) continue;
    const char* uri = webkit_web_view_get_uri(entry.view);
    if (uri == nullptr || !local_ || !local_(uri)) continue;
    const std::string text = encode_event_batch(events, label);
    // An empty encoding means there is nothing for this window, so no call is made.
    if (text.empty()) continue;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "b", g_variant_new_string(text.c_str()));
    // Incremented before the call is issued, matching the single finish_one that each call's
    // callback makes.
    ++batch->remaining;
    gtk_compat::call_function_then(
        entry.view, body.c_str(), g_variant_builder_end(&builder), kChannelWorld,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          // Each call holds its own shared_ptr copy, so the batch outlives the timer and every
          // other call.
          std::unique_ptr<std::shared_ptr<BatchInFlight>> held(
              static_cast<std::shared_ptr<BatchInFlight>*>(data));
          gtk_compat::finish_call(view, result);
          (*held)->finish_one();
        },
        new std::shared_ptr<BatchInFlight>(batch));
  }
  // With no page to call, `done` runs at once and no timer is set.
  if (batch->remaining == 0) {
    batch->finish();
    return;
  }
  // The timer holds a copy of its own. The destroy notify drops it when the timer fires or when
  // finish() removes it.
  batch->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kBatchTimeLimitMs,
      [](gpointer data) -> gboolean {
        auto& held = *static_cast<std::shared_ptr<BatchInFlight>*>(data);
        held->timer = 0;  // this source ends with this return
        held->finish();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<BatchInFlight>(batch),
      [](gpointer data) { delete static_cast<std::shared_ptr<BatchInFlight>*>(data); });
}

void GtkWindowBackend::read_clipboard_text_impl(std::function<void(Result<std::string>)> done) {
  using Done = std::function<void(Result<std::string>)>;
  // GTK calls back once, later on the main loop, and the heap-held callback is freed after that
  // call. Missing text becomes an empty string, not an error.
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        (*callback)(std::string(text ? text : ""));
      },
      new Done(std::move(done)));
}

Status GtkWindowBackend::write_clipboard_text_impl(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return make_error("the clipboard text is not valid UTF-8");
  }
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                         static_cast<gint>(text.size()));
  return ok_status();
}

void GtkWindowBackend::post_to_main_impl(Task task) {
  // Queued on the default main context, where it runs once. The Task is deleted by the destroy
  // notify whether or not it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_task(data);
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

bool GtkWindowBackend::on_main_thread_impl() const {
  return std::this_thread::get_id() == main_thread_;
}

// The task runs each time the descriptor is readable. The watch stays until the backend is
// destroyed, which removes it by the id kept in watches_.
Status GtkWindowBackend::watch_readable_impl(int fd, Task on_readable) {
  const guint id = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        run_task(data);
        return G_SOURCE_CONTINUE;
      },
      new Task(std::move(on_readable)), [](gpointer data) { delete static_cast<Task*>(data); });
  watches_.push_back(id);
  return ok_status();
}

int GtkWindowBackend::run_impl() {
  // A quit requested before run returns its status without entering the loop.
  if (!quit_status_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  // Returns 0 when the loop ended without a quit status.
  return quit_status_.value_or(0);
}

void GtkWindowBackend::quit_impl(int status) {
  // Only the first quit's status counts.
  if (quit_status_) return;
  quit_status_ = status;
  // Before the loop runs, the stored status alone makes run_impl return at once.
  if (running_) gtk_main_quit();
}

}  // namespace vemo::platform
