// The GTK 3 + WebKitGTK 4.1 platform: one GtkWindow per window, holding a
// GtkOverlay whose main child is the window's own web view and whose overlay
// children are the child web views. Shared by the platform's sources, one
// file per role (named below); other layers reach it through
// make_gtk_platform() only (make_gtk_platform.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/gtk/compat.h"
#include "framework/platform/message_parts.h"
#include "framework/platform/page_sender.h"
#include "framework/platform/platform.h"

namespace vemo::platform {

class GtkTestControl;
class GtkMenus;

// The web engine's objects (views, script values and replies, contexts) and
// the toolkit's are made, used and released on the main thread only. In
// test-hook and debug builds this ends the process with a message naming the
// caller when it runs on another thread; elsewhere it does nothing.
void assert_engine_thread(const char* where = __builtin_FUNCTION());
class GtkTray;

// Thread-safety: post_to_main() and on_main_thread() are safe from any
// thread; every other method runs on the thread that created the object,
// which runs the GTK main loop.
class GtkPlatform : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  struct WindowEntry {
    GtkWidget* window = nullptr;
    GtkWidget* overlay = nullptr;
    WebKitWebView* view = nullptr;
    bool bridge = false;
    // The size last asked for, until the window reports it: a resize takes
    // effect only when the window manager answers, and centring right after
    // set_size must centre the new size, not the old one.
    std::optional<std::pair<int, int>> requested_size;
    // Centring asked for while that resize was on its way: done once the
    // window reports the new size, or by the fallback timer.
    bool center_pending = false;
    guint center_timer = 0;
    // The view's navigation policy (WindowSpec).
    std::function<bool(const std::string&)> stays_on{};
    std::function<void(const std::string&)> open_outside{};
    // A load the test hooks asked for, which may leave the policy, is under way.
    bool test_load = false;
  };
  struct ChildEntry {
    std::string parent;
    WebKitWebView* view = nullptr;
    Bounds bounds;                                        // sizes already at least 1
    std::function<bool(const std::string&)> allowed_url;  // set: confined
    std::string script_world;  // the host's scripts run there ("" the page's world)
    std::function<bool(const std::string&)> allowed_frame_url;  // frames load these too
    std::function<void(const ScriptDialog&)> on_script_dialog;  // set: dialogs answered at once
    bool input_shield = false;
    int stack = 0;  // creation order: higher lies above
  };

  // --- lookups (gtk_platform.cpp) -----------------------------------------
  // For the test hooks too: the web view of a window or child view label.
  WebKitWebView* find_view(const std::string& label) const;
  // The script world the host's scripts run in for a view (null: the page's).
  const char* script_world_of(const std::string& label) const;
  GtkWidget* find_window(const std::string& label) const;
  // The calls the channel made into pages so far (later answers and event
  // batches, each part one call): the test hooks' figure of what a stream cost.
  std::uint64_t page_calls() const { return page_calls_; }

  // --- the page channel (gtk_page_channel.cpp) ----------------------------
  // A whole message, or one part of a long message (message_parts.h).
  void on_script_message(WebKitWebView* view, JSCValue* value, WebKitScriptMessageReply* reply,
                         bool is_part);
  // The view's page went away: what it had half sent is dropped.
  void drop_message_parts(WebKitWebView* view);
  // One call's answer, in the message's signal or after it.
  struct CallAnswer;
  // What goes to the pages after the messages' replies: later answers and
  // event batches (page_sender.h); the engine's side of it.
  PageSender& sender();
  void call_page(PageSender::Call call, PageSender::Done done);

  // --- what a bridge page's requests tell (gtk_load_reports.cpp) ----------
  // Reports the requests of `view` that fail on the server's certificate or
  // are answered with 401.
  void watch_page_loads(WebKitWebView* view);
  void on_tls_failure(WebKitWebView* view, const char* uri, const std::string& reason);
  void on_refused_credentials(WebKitWebView* view, const char* uri);

  // --- the content scheme (gtk_content_scheme.cpp) ------------------------
  void on_scheme_request(WebKitURISchemeRequest* request, const std::string& scheme);

  // --- windows (gtk_windows.cpp) ------------------------------------------
  GtkWidget* find_overlay(const std::string& window_label) const;
  void on_window_destroyed(GtkWidget* window);
  // The entry of the window whose own view this is, or null.
  const WindowEntry* window_of(WebKitWebView* view) const;
  void end_test_load(WebKitWebView* view);
  // The test hooks' navigation of a view to any address, past its window's policy.
  void load_for_test(const std::string& label, const std::string& url);
  void on_window_configured(GtkWidget* window, int width, int height);
  void on_center_timer(const std::string& label);
  // Gives the keyboard back after a change of a window's layout: to `focus`
  // when it still lies in the window, else to the window's own web view.
  void restore_focus(const WindowEntry& entry, GtkWidget* focus);
  void on_first_paint() { report_first_paint(); }
  // Files dragged over a window's own view (gtk_file_drop.cpp).
  void on_file_drag(WebKitWebView* view, const DropEvent& event) {
    std::string window;
    if (!label_of(view, &window).empty()) report_drop(window, event);
  }

  // --- child views (gtk_child_views.cpp) ----------------------------------
  const std::map<std::string, ChildEntry>& children() const { return children_; }
  // The child entry of a web view, or null.
  const ChildEntry* child_of(WebKitWebView* view) const;
  // Overlay placement of a child view (its rectangle), false for others.
  bool child_allocation(GtkWidget* widget, GdkRectangle* allocation) const;
  // Whether a shown input shield of the same window lies above this view.
  bool shielded(WebKitWebView* view) const;

  // --- menus and the tray (gtk_menus.cpp, gtk_tray.cpp) -------------------
  // A click on one of the program's own menu items (gtk_menu_shell.cpp).
  void on_menu_item(const std::string& id) { report_menu_click(id); }
  void remove_app_menus();

 protected:
  // The content scheme.
  Status register_scheme_impl(const std::string& scheme, SchemeHandler handler) override;
  // The page channel: scripts, messages and events.
  void set_page_scripts_impl(std::vector<std::string> scripts, UrlFilter local) override;
  void set_message_handler_impl(MessageHandler handler) override;
  Status evaluate_script_impl(const std::string& view_label, const std::string& script) override;
  Status evaluate_script_for_value_impl(const std::string& view_label, const std::string& script,
                                        std::chrono::milliseconds limit, ScriptDone done) override;
  void deliver_events_impl(std::vector<PageEvent> events, std::function<void()> done) override;
  // Windows.
  Status create_window_impl(const WindowSpec& spec) override;
  bool has_window_impl(const std::string& label) const override;
  bool has_view_impl(const std::string& label) const override;
  std::vector<std::string> view_labels_impl() const override;
  Status show_impl(const std::string& label) override;
  Status hide_impl(const std::string& label) override;
  Result<bool> is_visible_impl(const std::string& label) const override;
  Status unminimize_impl(const std::string& label) override;
  Status focus_impl(const std::string& label) override;
  Status center_impl(const std::string& label) override;
  Status set_size_impl(const std::string& label, Size size) override;
  Status set_min_size_impl(const std::string& label, std::optional<Size> size) override;
  Status set_title_impl(const std::string& label, const std::string& title) override;
  Result<WindowState> window_state_impl(const std::string& label) const override;
  Status set_page_zoom_impl(const std::string& window_label, double factor) override;
  // Child views.
  Status create_child_view_impl(const ChildViewSpec& spec) override;
  Status close_child_view_impl(const std::string& label) override;
  Status set_child_view_position_impl(const std::string& label, double x, double y) override;
  Status set_child_view_size_impl(const std::string& label, double width, double height) override;
  Status set_child_view_visible_impl(const std::string& label, bool visible) override;
  Status navigate_child_view_impl(const std::string& label, const std::string& url) override;
  ViewPage view_page_impl(const std::string& label) const override;
  // Menus and the tray.
  Status check_menu_impl(const Menu& menu) const override;
  Status set_app_menu_impl(const std::string& window_label, const Menu& menu) override;
  void remove_menus_impl() override;
  Status create_tray_impl(const TraySpec& spec) override;
  // The clipboard.
  void read_clipboard_text_impl(std::function<void(Result<std::string>)> done) override;
  Status write_clipboard_text_impl(const std::string& text) override;
  // Desktop services: the freedesktop ones (gtk_desktop_services.cpp).
  DesktopServices desktop_services_impl() override;
  std::string web_engine_impl() const override;
  // Threads and the main loop.
  void post_to_main_impl(Task task) override;
  bool on_main_thread_impl() const override;
  Status watch_readable_impl(int fd, Task on_readable) override;
  int run_impl() override;
  void quit_impl(int status) override;

 private:
  std::string label_of(WebKitWebView* view, std::string* window_label) const;
  // A web view of the platform's context; a bridge view gets the page channel.
  WebKitWebView* new_view(bool bridge);
  // The page scripts and the channel's world in a bridge view's content
  // manager (gtk_page_channel.cpp).
  void install_page_channel(WebKitUserContentManager* manager, WebKitWebView* view);
  // Child views over a window's overlay are placed at their own rectangles,
  // and downloads that confined child views start are cancelled
  // (gtk_child_views.cpp).
  void place_child_views(GtkOverlay* overlay);
  void confine_downloads();

  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, WindowEntry> windows_;
  std::map<std::string, ChildEntry> children_;
  std::map<std::string, SchemeHandler> schemes_;
  std::vector<std::string> scripts_;
  UrlFilter local_;
  MessageHandler handler_;
  std::optional<int> quit_status_;
  int next_stack_ = 1;
  bool running_ = false;
  std::vector<guint> watches_;
  std::unique_ptr<GtkTestControl> test_control_;
  std::shared_ptr<GtkMenus> menus_;  // the application menu bars
  std::shared_ptr<GtkTray> tray_;
  // Long page messages on their way in, and the timer that drops those left
  // unfinished (gtk_page_channel.cpp).
  struct IncomingParts {
    MessageParts parts;
    guint timer = 0;
    IncomingParts() = default;
    IncomingParts(const IncomingParts&) = delete;
    IncomingParts& operator=(const IncomingParts&) = delete;
    ~IncomingParts() {
      if (timer != 0) g_source_remove(timer);
    }
  };
  IncomingParts incoming_;
  std::unique_ptr<PageSender> sender_;
  guint sender_timer_ = 0;  // the sender's ticks while something waits on time
  std::uint64_t page_calls_ = 0;
  // Held weakly by what answers later: gone with the platform.
  std::shared_ptr<GtkPlatform*> self_ = std::make_shared<GtkPlatform*>(this);
};

}  // namespace vemo::platform
