// In-memory platform: records every call, keeps window state in maps, and runs
// posted tasks from a queue that the test drains. Drives the same host code as
// the GTK platform in unit tests.
//
// Thread-safety: post_to_main() is safe from any thread; everything else
// belongs to the thread that created the object (the "main" thread).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/platform/headless/headless_key_store.h"
#include "framework/platform/headless/headless_notifier.h"
#include "framework/platform/page_sender.h"
#include "framework/platform/platform.h"

namespace vemo::platform {

class HeadlessPlatform : public Platform {
 public:
  struct View {
    std::string window;  // the window holding it
    std::string url;
    bool bridge = false;
    bool child = false;
    // Child views: the rectangle as applied, visibility, the creation
    // options and the place in the window's stacking (higher is above).
    Bounds bounds{};
    bool visible = true;
    bool transparent = false;
    std::string top_frame_script{};
    std::string script_world{};
    std::function<bool(const std::string&)> allowed_frame_url{};
    std::function<void(const ScriptDialog&)> on_script_dialog{};
    std::string title{};
    bool confined = false;
    bool input_shield = false;
    int stack = 0;
  };
  // One script evaluation whose value is awaited; the test answers it.
  struct PendingScript {
    std::string view;
    std::string script;
    std::chrono::milliseconds limit;
    ScriptDone done;
  };
  struct Delivery {
    std::string view;
    std::string event;
    std::string payload_json;
  };

  HeadlessPlatform();
  ~HeadlessPlatform() override;

  // Runs posted tasks until the queue is empty; returns how many ran.
  int drain();
  // Sends a page message from `view` (bridge views only: others have no channel) as the page now
  // loaded in it and drains; the returned list collects the replies (also those completed later)
  // as the page's channel resolves them: an answer given during the message's handler and short
  // enough comes at once, any other goes through the part sender as in the GTK platform.
  std::shared_ptr<std::vector<std::string>> send_message(const std::string& view,
                                                         const std::string& body);
  // A new document in the view: what was on its way to the one before is
  // dropped, and its calls wait for nothing more.
  void navigate(const std::string& view, const std::string& url);
  // The window and its view go, as a closed window's do.
  void close_window(const std::string& label);
  // Every call the part sender made into a page, in order, its text's size
  // in place of the text; `taken` once the page ran it.
  struct ChannelCall {
    std::string view;
    PageSender::Kind kind = PageSender::Kind::kAnswer;
    std::uint64_t id = 0;
    std::size_t index = 0;
    bool more = false;
    std::size_t bytes = 0;
  };
  const std::vector<ChannelCall>& channel_calls() const { return channel_calls_; }
  // While held, the view's page runs none of the calls made into it (its
  // thread is busy); released, it runs those held, in order.
  void hold_page(const std::string& view, bool held);
  // Moves the channel's clock on and applies its time limits.
  void advance_channel_clock(std::chrono::milliseconds by);
  PageSender& page_sender();
  // The part sender's bounds, set before its first use.
  void set_channel_limits(const PageSender::Limits& limits) { channel_limits_ = limits; }
  void set_page_title(const std::string& view, const std::string& title) {
    views_[view].title = title;
  }
  // Test knobs: make a window operation fail, minimise or hide a window.
  void fail_operation(const std::string& op) { failing_.push_back(op); }
  void set_minimized(const std::string& label, bool minimized);
  void set_visible(const std::string& label, bool visible);

  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // Evaluations waiting for their value, oldest first; answer_script() hands
  // the oldest its value (or error) and drops it.
  const std::deque<PendingScript>& pending_scripts() const { return pending_scripts_; }
  bool answer_script(Result<std::string> value_json);
  // Whether a confined child view would load `url` in its top frame.
  bool would_load(const std::string& view, const std::string& url) const;
  // Whether it would load `url` in one of its frames.
  bool would_load_in_frame(const std::string& view, const std::string& url) const;
  // The page of a child view opens a script dialog; false when the view shows
  // dialogs as they come (it has no dialog handler).
  bool open_script_dialog(const std::string& view, const ScriptDialog& dialog);
  // Every event a page received, in order: each window's batch text, as the
  // GTK platform hands it to the page, cut apart again.
  const std::vector<Delivery>& deliveries() const { return deliveries_; }
  // A page that takes nothing: while held, event batches wait unread, as
  // the GTK platform's do while a page's script is busy; letting go hands
  // them to the pages in order.
  void hold_events(bool hold);
  const std::map<std::string, View>& views() const { return views_; }
  const std::vector<std::string>& page_scripts() const { return scripts_; }
  // The scheme's answer to `uri` as its handler gives it, and the response as
  // the web view would get it: work the handler hands over runs on a thread
  // of its own, as the GTK platform runs it off the main thread.
  std::optional<SchemeAnswer> answer(const std::string& uri) const;
  std::optional<SchemeResponse> fetch(const std::string& uri) const;
  // A file drag over a window, as the GTK platform reports it.
  void simulate_drop(const std::string& window_label, const DropEvent& event) {
    report_drop(window_label, event);
  }
  // A request refused on its certificate, as the GTK platform reports it.
  void simulate_tls_failure(const TlsFailure& failure) { report_tls_failure(failure); }
  void simulate_refused_credentials(const RefusedCredentials& refusal) {
    report_refused_credentials(refusal);
  }
  // Runs the watcher of `fd` as if it had become readable.
  bool fire_readable(int fd);
  bool quit_called() const { return quit_status_.has_value(); }

  // Menus and the tray (headless_menu.cpp). The installed application menu
  // per window, the tray as built, and the zoom of each window's own page.
  const std::map<std::string, Menu>& app_menus() const { return app_menus_; }
  const std::optional<TraySpec>& tray() const { return tray_; }
  std::optional<double> page_zoom(const std::string& window_label) const;
  // The icon a window was made with.
  std::optional<RgbaImage> window_icon(const std::string& window_label) const;
  // A click on a custom item of an installed menu or of the tray menu, by id
  // (false when no installed menu holds that id).
  bool click_menu_item(const std::string& id);
  // An event of the tray icon (false when there is no tray).
  bool tray_icon_event(const TrayIconEvent& event);
  // The desktop services, in memory, with their test knobs.
  HeadlessKeyStore& key_store() { return *key_store_; }
  HeadlessNotifier& notifier() { return *notifier_; }

 protected:
  Status register_scheme_impl(const std::string& scheme, SchemeHandler handler) override;
  void set_page_scripts_impl(std::vector<std::string> scripts, UrlFilter local) override;
  void set_message_handler_impl(MessageHandler handler) override;
  Status create_window_impl(const WindowSpec& spec) override;
  Status create_child_view_impl(const ChildViewSpec& spec) override;
  Status close_child_view_impl(const std::string& label) override;
  bool has_window_impl(const std::string& label) const override;
  bool has_view_impl(const std::string& label) const override;
  std::vector<std::string> view_labels_impl() const override;
  Status set_child_view_position_impl(const std::string& label, double x, double y) override;
  Status set_child_view_size_impl(const std::string& label, double width, double height) override;
  Status set_child_view_visible_impl(const std::string& label, bool visible) override;
  Status navigate_child_view_impl(const std::string& label, const std::string& url) override;
  ViewPage view_page_impl(const std::string& label) const override;
  Status evaluate_script_for_value_impl(const std::string& view_label, const std::string& script,
                                        std::chrono::milliseconds limit, ScriptDone done) override;
  Status show_impl(const std::string& label) override;
  Status unminimize_impl(const std::string& label) override;
  Status focus_impl(const std::string& label) override;
  Status center_impl(const std::string& label) override;
  Status set_size_impl(const std::string& label, Size size) override;
  Status set_min_size_impl(const std::string& label, std::optional<Size> size) override;
  Status set_title_impl(const std::string& label, const std::string& title) override;
  Result<WindowState> window_state_impl(const std::string& label) const override;
  void remove_menus_impl() override;
  Status evaluate_script_impl(const std::string& view_label, const std::string& script) override;
  void deliver_events_impl(std::vector<PageEvent> events, std::function<void()> done) override;
  void read_clipboard_text_impl(std::function<void(Result<std::string>)> done) override;
  Status write_clipboard_text_impl(const std::string& text) override;
  void post_to_main_impl(Task task) override;
  bool on_main_thread_impl() const override;
  Status watch_readable_impl(int fd, Task on_readable) override;
  int run_impl() override;
  void quit_impl(int status) override;
  Status check_menu_impl(const Menu& menu) const override;
  Status set_app_menu_impl(const std::string& window_label, const Menu& menu) override;
  Status create_tray_impl(const TraySpec& spec) override;
  Status hide_impl(const std::string& label) override;
  Result<bool> is_visible_impl(const std::string& label) const override;
  Status set_page_zoom_impl(const std::string& window_label, double factor) override;
  DesktopServices desktop_services_impl() override { return {key_store_, notifier_}; }

 private:
  Status record(const std::string& op, const std::string& label);

  std::thread::id main_thread_;
  std::vector<std::string> calls_;
  std::vector<std::string> failing_;
  std::map<std::string, WindowState> windows_;
  std::map<std::string, View> views_;
  std::map<std::string, std::function<bool(const std::string&)>> filters_;
  std::deque<PendingScript> pending_scripts_;
  int next_stack_ = 1;
  std::map<std::string, SchemeHandler> schemes_;
  std::vector<std::string> scripts_;
  UrlFilter local_;
  MessageHandler handler_;
  std::vector<Delivery> deliveries_;
  // The page end of the part sender's calls (what the channel script does).
  void run_in_page(const PageSender::Call& call);
  struct Gathering {
    std::uint64_t id = 0;
    std::vector<std::string> parts;
  };
  struct PageEnd {
    std::optional<Gathering> events;
    std::map<std::uint64_t, Gathering> answers;
    std::map<std::uint64_t, std::shared_ptr<std::vector<std::string>>> awaiting;
  };
  std::map<std::string, PageEnd> page_ends_;
  std::unique_ptr<PageSender> sender_;
  PageSender::Limits channel_limits_{};
  PageSender::Clock::time_point channel_clock_ = PageSender::Clock::now();
  std::set<std::string> held_pages_;
  std::map<std::string, std::deque<std::pair<PageSender::Call, PageSender::Done>>> held_;
  std::vector<ChannelCall> channel_calls_;
  // Held weakly by the replies of page messages: gone with the platform.
  std::shared_ptr<HeadlessPlatform*> self_ = std::make_shared<HeadlessPlatform*>(this);
  bool holding_events_ = false;
  std::deque<std::pair<std::vector<PageEvent>, std::function<void()>>> held_events_;
  std::optional<int> quit_status_;
  std::map<int, Task> watchers_;
  std::string clipboard_;
  std::map<std::string, Menu> app_menus_;
  std::optional<TraySpec> tray_;
  std::map<std::string, double> zoom_;
  std::map<std::string, RgbaImage> icons_;

  std::mutex mutex_;  // guards tasks_
  std::deque<Task> tasks_;
  std::shared_ptr<HeadlessKeyStore> key_store_ = std::make_shared<HeadlessKeyStore>();
  std::shared_ptr<HeadlessNotifier> notifier_ = std::make_shared<HeadlessNotifier>();
};

}  // namespace vemo::platform
