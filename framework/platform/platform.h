// The platform layer: native windows holding web views, child web views laid
// over a window, the content scheme, the page channel (page scripts, page
// messages, events towards the pages), menus and the tray, the clipboard, the
// desktop services (key store, notifier) and the main loop. One interface, its
// methods grouped under those headings, with two implementations chosen by the
// build: GTK (gtk/, one file per heading; its desktop services in
// freedesktop/) and headless (headless/, in memory, for the tests).
//
// Public methods check their input and call the protected *_impl hooks of the
// same heading that an implementation fills. post_to_main() and
// on_main_thread() may be called from any thread; every other method must be
// called on the main thread, and every callback it takes runs there.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/base/byte_buffer.h"
#include "framework/base/result.h"
#include "framework/platform/accelerator.h"
#include "framework/platform/desktop_services.h"
#include "framework/platform/event_batch.h"
#include "framework/platform/menu_model.h"

namespace vemo::platform {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;
  Size size{800, 600};
  std::optional<Size> min_size;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  // Inject the page scripts at document start and accept page messages.
  bool bridge = false;
  // The window's icon (title bar, task switcher, about box); none leaves the
  // desktop's placeholder.
  std::optional<RgbaImage> icon;
  // When set, the window's own view stays on the addresses this accepts: a
  // navigation of its documents to any other address, and every new window
  // its page asks for, is refused.
  std::function<bool(const std::string& url)> stays_on{};
  // Where a user's click on an http or https link that stays_on refuses goes
  // instead (the system browser); empty: nowhere.
  std::function<void(const std::string& url)> open_outside{};
};

// A web view laid over a window's content area (the window keeps its own
// view). Child views never carry the bridge: no page script, no message
// channel, no events.
// A script dialog a page opened: its kind ("alert", "confirm", "prompt",
// "beforeunload") and its text.
struct ScriptDialog {
  std::string kind;
  std::string message;
};

struct ChildViewSpec {
  std::string label;
  std::string parent;  // window label
  std::string url;
  Bounds bounds;  // logical pixels in the parent's content area; sizes below 1 count as 1
  // The page paints over what lies beneath; where it paints nothing, that shows through.
  bool transparent = false;
  // Run at document start in the top frame of every page the view loads ("" none).
  std::string top_frame_script{};
  // The script world of the top-frame script and of every script the host
  // runs in the view ("" the page's own): its globals, built-ins included,
  // are out of the page's reach, while the document is shared.
  std::string script_world{};
  // When set, the view is confined: its documents (top frame and frames)
  // load only the addresses this accepts, a new window loads in the view itself, downloads are
  // cancelled and the content schemes answer it nothing.
  std::function<bool(const std::string& url)> allowed_url{};
  // A confined view's frames (not its top document) may load these besides.
  std::function<bool(const std::string& url)> allowed_frame_url{};
  // When set, the page's script dialogs are never shown and never wait: an
  // alert is dismissed, a confirmation and a prompt are cancelled, leaving the
  // page is allowed; each is reported here, on the main thread.
  std::function<void(const ScriptDialog&)> on_script_dialog{};
  // The view keeps the input over its rectangle: while it is shown, the
  // keyboard reaches none of the child views of its window beneath it.
  bool input_shield = false;
};

// What the headless platform and the test hooks can read back of a window.
// The document a web view shows now, as the view itself knows it.
struct ViewPage {
  std::string url;
  std::string title;
};

struct WindowState {
  std::string title;
  Size size;
  Size min_size;
  int x = 0, y = 0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  std::string url;
};

// One page message as the platform received it. Labels and URL come from the
// web view that sent it, never from the message text.
struct PageMessage {
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the sending view's current URI
  std::string body;      // the message, JSON text
  // Answers the message; called once, on the main thread.
  std::function<void(std::string reply_json)> reply;
};

// Files dragged from outside over a window's own web view.
struct DropEvent {
  enum class Kind { kEnter, kOver, kDrop, kLeave };
  Kind kind = Kind::kOver;
  std::vector<std::string> paths;  // local paths (enter and drop)
  double x = 0, y = 0;             // in the web view, logical pixels
};

// A request of a bridge window's page that failed because the server's TLS
// certificate was not accepted. Only the server's address and the reason:
// nothing of the request or the certificate.
struct TlsFailure {
  std::string window_label;
  std::string host;  // lower case, as the request's address names it
  int port = -1;     // -1: the address names no port
  // "unknown-issuer", "bad-identity", "expired", "not-yet-valid", "revoked",
  // "insecure" or "invalid".
  std::string reason;
};

// A request of a bridge window's page that its server answered with 401: the
// credentials it carried were refused. Only the server's address and the
// request's path (without its query), nothing the request carried.
struct RefusedCredentials {
  std::string window_label;
  std::string host;  // lower case
  int port = -1;     // -1: the address names no port
  std::string path;
};

// The body is handed to the web view as it is, without a copy.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  ByteBuffer body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Work that makes a response and takes long enough that the platform runs it
// off the main thread; it must not touch windows or views.
struct SchemeWork {
  std::function<SchemeResponse()> make;
  // The work is short enough to run at once on the main thread when nothing
  // else of the scheme is being served: a lone request then saves the hand-off
  // to another thread and back, while requests that arrive together are still
  // made side by side off the main thread.
  bool at_once_when_idle = false;
};
// What a scheme handler answers on the main thread: the response itself, or
// the work that makes it. Either way the platform finishes the request on the
// main thread, and drops the answer of a request that was given up meanwhile.
using SchemeAnswer = std::variant<SchemeResponse, SchemeWork>;

class Platform {
 public:
  using MessageHandler = std::function<void(PageMessage)>;
  // Answers one request of the scheme by its URI, called on the main thread.
  using SchemeHandler = std::function<SchemeAnswer(const std::string& uri)>;
  using UrlFilter = std::function<bool(const std::string& url)>;
  using DropHandler = std::function<void(const std::string& window_label, const DropEvent&)>;
  using Task = std::function<void()>;

  virtual ~Platform() = default;
  Platform() = default;
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // --- the content scheme, before the first window ------------------------
  // A custom URI scheme answered by `handler` (secure, CORS-enabled).
  Status register_scheme(const std::string& scheme, SchemeHandler handler) {
    if (scheme.empty() || !handler) return make_error("a scheme needs a name and a handler");
    return register_scheme_impl(scheme, std::move(handler));
  }

  // --- the page channel: page scripts, messages, events, scripts in a page -
  // Scripts run at document start, in this order, in bridge views whose page
  // passes `local` (and never in child views).
  void set_page_scripts(std::vector<std::string> scripts, UrlFilter local) {
    set_page_scripts_impl(std::move(scripts), std::move(local));
  }
  void set_message_handler(MessageHandler handler) { set_message_handler_impl(std::move(handler)); }
  // Hands events to the bridge pages of the packaged content in the order
  // they were raised, each window's page receiving those for every window and
  // those targeted at it, as one batch (event_batch.h) that the page's
  // dispatcher cuts apart; `done` runs on the main thread once the pages have
  // taken them (a platform may call it at once).
  void deliver_events(std::vector<PageEvent> events, std::function<void()> done) {
    deliver_events_impl(std::move(events), std::move(done));
  }
  // Runs script in a view's page; the result is not awaited.
  Status evaluate_script(const std::string& view_label, const std::string& script) {
    if (!has_view(view_label)) return make_error("no web view labelled " + view_label);
    return evaluate_script_impl(view_label, script);
  }
  // Runs script in a view's page and hands `done` (on the main thread,
  // exactly once) the JSON text of its value, or an error when the script
  // throws, the view goes away or `limit` passes first.
  using ScriptDone = std::function<void(Result<std::string> value_json)>;
  Status evaluate_script_for_value(const std::string& view_label, const std::string& script,
                                   std::chrono::milliseconds limit, ScriptDone done) {
    if (!has_view(view_label)) return make_error("no web view labelled " + view_label);
    if (!done) return make_error("nothing to hand the value to");
    return evaluate_script_for_value_impl(view_label, script, limit, std::move(done));
  }

  // --- windows -------------------------------------------------------------
  Status create_window(const WindowSpec& spec) {
    if (spec.label.empty()) return make_error("a window needs a label");
    if (spec.size.width <= 0 || spec.size.height <= 0) return make_error("a window needs a size");
    if (has_window(spec.label)) return make_error("a window labelled " + spec.label + " exists");
    // Pixels that do not fill the icon leave the window without one.
    if (spec.icon && !is_whole_image(*spec.icon)) {
      WindowSpec without = spec;
      without.icon.reset();
      return create_window_impl(without);
    }
    return create_window_impl(spec);
  }
  // Found by label alone, whatever child views lie over it.
  bool has_window(const std::string& label) const {
    return !label.empty() && has_window_impl(label);
  }
  bool has_view(const std::string& label) const { return !label.empty() && has_view_impl(label); }
  // Every web view, the windows' own and the child views, by label.
  std::vector<std::string> view_labels() const { return view_labels_impl(); }
  Status show(const std::string& label) {
    return checked(label, [&] { return show_impl(label); });
  }
  Status hide(const std::string& label) {
    return checked(label, [&] { return hide_impl(label); });
  }
  Result<bool> is_visible(const std::string& label) const {
    if (!has_window(label)) return make_error("no window labelled " + label);
    return is_visible_impl(label);
  }
  Status unminimize(const std::string& label) {
    return checked(label, [&] { return unminimize_impl(label); });
  }
  Status focus(const std::string& label) {
    return checked(label, [&] { return focus_impl(label); });
  }
  Status center(const std::string& label) {
    return checked(label, [&] { return center_impl(label); });
  }
  Status set_size(const std::string& label, Size size) {
    if (size.width <= 0 || size.height <= 0) return make_error("a window size must be positive");
    return checked(label, [&] { return set_size_impl(label, size); });
  }
  // nullopt removes the minimum.
  Status set_min_size(const std::string& label, std::optional<Size> size) {
    if (size && (size->width < 0 || size->height < 0))
      return make_error("a minimum size must not be negative");
    return checked(label, [&] { return set_min_size_impl(label, size); });
  }
  Status set_title(const std::string& label, const std::string& title) {
    return checked(label, [&] { return set_title_impl(label, title); });
  }
  Result<WindowState> window_state(const std::string& label) const {
    if (!has_window(label)) return make_error("no window labelled " + label);
    return window_state_impl(label);
  }
  // The zoom factor of the page in a window's own web view (child views keep theirs).
  Status set_page_zoom(const std::string& window_label, double factor) {
    if (!(factor > 0)) return make_error("a zoom factor must be positive");
    return checked(window_label, [&] { return set_page_zoom_impl(window_label, factor); });
  }
  // Receives file drags from outside the program over bridge windows.
  void set_drop_handler(DropHandler handler) { drop_handler_ = std::move(handler); }
  // Called once, on the main thread, when the web view of the first window
  // has painted the first frame of the page it loads (not merely its empty
  // background before the page is there).
  void set_first_paint_handler(std::function<void()> handler) {
    first_paint_handler_ = std::move(handler);
  }
  // Called on the main thread for each request of a bridge window's page
  // that failed on the server's certificate (the page itself sees only a
  // network error).
  void set_tls_failure_handler(std::function<void(const TlsFailure&)> handler) {
    tls_failure_handler_ = std::move(handler);
  }
  // Called on the main thread for each request of a bridge window's page
  // answered with 401.
  void set_refused_credentials_handler(std::function<void(const RefusedCredentials&)> handler) {
    refused_credentials_handler_ = std::move(handler);
  }

  // --- child views ---------------------------------------------------------
  Status create_child_view(const ChildViewSpec& spec) {
    if (spec.label.empty()) return make_error("a web view needs a label");
    if (!has_window(spec.parent)) return make_error("no window labelled " + spec.parent);
    if (has_view(spec.label)) return make_error("a web view labelled " + spec.label + " exists");
    return create_child_view_impl(spec);
  }
  Status close_child_view(const std::string& label) {
    if (!has_view(label) || has_window(label)) return make_error("no child web view " + label);
    return close_child_view_impl(label);
  }
  bool has_child_view(const std::string& label) const {
    return has_view(label) && !has_window(label);
  }
  Status set_child_view_position(const std::string& label, double x, double y) {
    if (!has_child_view(label)) return make_error("no child web view " + label);
    return set_child_view_position_impl(label, x, y);
  }
  Status set_child_view_size(const std::string& label, double width, double height) {
    if (!(width > 0) || !(height > 0)) return make_error("a web view size must be positive");
    if (!has_child_view(label)) return make_error("no child web view " + label);
    return set_child_view_size_impl(label, width, height);
  }
  Status show_child_view(const std::string& label) {
    if (!has_child_view(label)) return make_error("no child web view " + label);
    return set_child_view_visible_impl(label, true);
  }
  Status hide_child_view(const std::string& label) {
    if (!has_child_view(label)) return make_error("no child web view " + label);
    return set_child_view_visible_impl(label, false);
  }
  // The address and title of the document a view shows, from the view
  // rather than from anything its page says.
  Result<ViewPage> view_page(const std::string& label) const {
    if (!has_view(label)) return make_error("no web view labelled " + label);
    return view_page_impl(label);
  }
  // Loads `url` in a child view's top frame (a confined view still refuses
  // what its filter refuses).
  Status navigate_child_view(const std::string& label, const std::string& url) {
    if (!has_child_view(label)) return make_error("no child web view " + label);
    return navigate_child_view_impl(label, url);
  }

  // --- menus and the tray --------------------------------------------------
  // Every click on an item of the program's own (any menu, the tray's too)
  // reaches this handler with the item's id.
  void set_menu_handler(std::function<void(const std::string& id)> handler) {
    menu_handler_ = std::move(handler);
  }
  // Checks a menu description and whether the platform can build it (every
  // accelerator bindable); nothing is shown.
  Status check_menu(const Menu& menu) const;
  // Shows `menu` as the application menu of a window, replacing the one
  // shown before; on failure the one shown before stays.
  Status set_app_menu(const std::string& window_label, const Menu& menu) {
    if (!has_window(window_label)) return make_error("no window labelled " + window_label);
    if (Status st = check_menu(menu); !st) return st;
    return set_app_menu_impl(window_label, menu);
  }
  // Removes the menu bar of every window (the program starts without one).
  void remove_menus() { remove_menus_impl(); }
  // The tray icon of the process (one; it lives until the process ends).
  Status create_tray(const TraySpec& spec) {
    if (Status st = check_menu(spec.menu); !st) return st;
    if (spec.icon && !is_whole_image(*spec.icon)) {
      return make_error("the tray image is not a whole RGBA image");
    }
    return create_tray_impl(spec);
  }

  // --- the clipboard -------------------------------------------------------
  // `done` runs on the main thread with the clipboard's text ("" when none).
  void read_clipboard_text(std::function<void(Result<std::string>)> done) {
    if (done) read_clipboard_text_impl(std::move(done));
  }
  Status write_clipboard_text(const std::string& text) { return write_clipboard_text_impl(text); }

  // --- desktop services ----------------------------------------------------
  // The key store and the notifier of the desktop, handed to the facilities.
  // The services themselves are thread-safe (the facilities call them on
  // workers) and live as long as anyone holds them.
  DesktopServices desktop_services() { return desktop_services_impl(); }
  // The web engine and its version, for the log ("WebKitGTK 2.44.1").
  std::string web_engine() const { return web_engine_impl(); }

  // --- threads and the main loop -------------------------------------------
  // Thread-safe. Runs `task` on the main thread, in posting order.
  void post_to_main(Task task) {
    if (task) post_to_main_impl(std::move(task));
  }
  // Thread-safe. Whether the calling thread is the main thread.
  bool on_main_thread() const { return on_main_thread_impl(); }
  // Calls `on_readable` on the main thread whenever `fd` is readable, for as
  // long as the loop runs (the caller keeps the descriptor open).
  Status watch_readable(int fd, Task on_readable) {
    if (fd < 0 || !on_readable) return make_error("nothing to watch");
    return watch_readable_impl(fd, std::move(on_readable));
  }
  // Runs the main loop until quit(); returns the exit status given to quit().
  int run() { return run_impl(); }
  void quit(int status = 0) { quit_impl(status); }

 protected:
  // The content scheme.
  virtual Status register_scheme_impl(const std::string& scheme, SchemeHandler handler) = 0;
  // The page channel.
  virtual void set_page_scripts_impl(std::vector<std::string> scripts, UrlFilter local) = 0;
  virtual void set_message_handler_impl(MessageHandler handler) = 0;
  virtual void deliver_events_impl(std::vector<PageEvent> events, std::function<void()> done) = 0;
  virtual Status evaluate_script_impl(const std::string& view_label, const std::string& script) = 0;
  virtual Status evaluate_script_for_value_impl(const std::string& view_label,
                                                const std::string& script,
                                                std::chrono::milliseconds limit,
                                                ScriptDone done) = 0;
  // Windows.
  virtual Status create_window_impl(const WindowSpec& spec) = 0;
  virtual bool has_window_impl(const std::string& label) const = 0;
  virtual bool has_view_impl(const std::string& label) const = 0;
  virtual std::vector<std::string> view_labels_impl() const = 0;
  virtual Status show_impl(const std::string& label) = 0;
  virtual Status hide_impl(const std::string& label) = 0;
  virtual Result<bool> is_visible_impl(const std::string& label) const = 0;
  virtual Status unminimize_impl(const std::string& label) = 0;
  virtual Status focus_impl(const std::string& label) = 0;
  virtual Status center_impl(const std::string& label) = 0;
  virtual Status set_size_impl(const std::string& label, Size size) = 0;
  virtual Status set_min_size_impl(const std::string& label, std::optional<Size> size) = 0;
  virtual Status set_title_impl(const std::string& label, const std::string& title) = 0;
  virtual Result<WindowState> window_state_impl(const std::string& label) const = 0;
  virtual Status set_page_zoom_impl(const std::string& window_label, double factor) = 0;
  // Child views.
  virtual Status create_child_view_impl(const ChildViewSpec& spec) = 0;
  virtual Status close_child_view_impl(const std::string& label) = 0;
  virtual Status set_child_view_position_impl(const std::string& label, double x, double y) = 0;
  virtual Status set_child_view_size_impl(const std::string& label, double width,
                                          double height) = 0;
  virtual Status set_child_view_visible_impl(const std::string& label, bool visible) = 0;
  virtual Status navigate_child_view_impl(const std::string& label, const std::string& url) = 0;
  virtual ViewPage view_page_impl(const std::string& label) const = 0;
  // Menus and the tray.
  virtual Status check_menu_impl(const Menu& menu) const = 0;
  virtual Status set_app_menu_impl(const std::string& window_label, const Menu& menu) = 0;
  virtual void remove_menus_impl() = 0;
  virtual Status create_tray_impl(const TraySpec& spec) = 0;
  // The clipboard.
  virtual void read_clipboard_text_impl(std::function<void(Result<std::string>)> done) = 0;
  virtual Status write_clipboard_text_impl(const std::string& text) = 0;
  // Desktop services.
  virtual DesktopServices desktop_services_impl() = 0;
  virtual std::string web_engine_impl() const { return "none"; }
  // Threads and the main loop.
  virtual void post_to_main_impl(Task task) = 0;
  virtual bool on_main_thread_impl() const = 0;
  virtual Status watch_readable_impl(int fd, Task on_readable) = 0;
  virtual int run_impl() = 0;
  virtual void quit_impl(int status) = 0;

  // Platforms report here: clicks on the program's own menu items, file drags
  // over bridge windows, requests of bridge pages refused on a certificate or
  // answered with 401, and the first paint of the first window's page (only the
  // first report reaches the handler).
  void report_menu_click(const std::string& id) {
    if (menu_handler_ && !id.empty()) menu_handler_(id);
  }
  void report_drop(const std::string& window_label, const DropEvent& event) {
    if (drop_handler_) drop_handler_(window_label, event);
  }
  void report_tls_failure(const TlsFailure& failure) {
    if (tls_failure_handler_) tls_failure_handler_(failure);
  }
  void report_refused_credentials(const RefusedCredentials& refusal) {
    if (refused_credentials_handler_) refused_credentials_handler_(refusal);
  }
  void report_first_paint() {
    if (first_paint_handler_) std::exchange(first_paint_handler_, nullptr)();
  }

 private:
  DropHandler drop_handler_;
  std::function<void()> first_paint_handler_;
  std::function<void(const TlsFailure&)> tls_failure_handler_;
  std::function<void(const RefusedCredentials&)> refused_credentials_handler_;
  std::function<void(const std::string&)> menu_handler_;

  template <typename F>
  Status checked(const std::string& label, F&& f) {
    if (!has_window(label)) return make_error("no window labelled " + label);
    return f();
  }
};

namespace platform_detail {

inline Status check_menu_items(const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::kCustom:
        if (item.id.empty()) return make_error("a menu item needs an id");
        if (item.text.empty()) return make_error("the menu item " + item.id + " needs a text");
        if (item.accelerator) {
          if (auto accel = parse_accelerator(*item.accelerator); !accel) {
            return make_error(accel.error());
          }
        }
        for (const std::string& more : item.more_accelerators) {
          if (auto accel = parse_accelerator(more); !accel) return make_error(accel.error());
        }
        break;
      case MenuItem::Kind::kSubmenu:
        if (item.text.empty()) return make_error("a submenu needs a text");
        if (Status st = check_menu_items(item.items); !st) return st;
        break;
      case MenuItem::Kind::kStandard: break;
    }
  }
  return ok_status();
}

}  // namespace platform_detail

inline Status Platform::check_menu(const Menu& menu) const {
  if (Status st = platform_detail::check_menu_items(menu.items); !st) return st;
  return check_menu_impl(menu);
}

}  // namespace vemo::platform
