#include "framework/platform/headless/headless_platform.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace vemo::platform {

HeadlessPlatform::HeadlessPlatform() : main_thread_(std::this_thread::get_id()) {}

HeadlessPlatform::~HeadlessPlatform() = default;

// Built lazily on first use, and channel_limits_ is read only here, so set_channel_limits() has no
// effect after the first call to this or to anything that sends.
PageSender& HeadlessPlatform::page_sender() {
  if (sender_) return *sender_;
  PageSender::Engine engine;
  engine.call = [this](PageSender::Call call, PageSender::Done done) {
    // Logged before the hold check, so channel_calls_ shows send order even for calls a held page
    // runs later.
    channel_calls_.push_back(
        {call.view, call.kind, call.id, call.index, call.more, call.text.size()});
    // A held view keeps each call with its done callback in order; releasing it with
    // hold_page(view, false) runs them directly rather than through the task queue.
    if (held_pages_.count(call.view) != 0) {
      held_[call.view].emplace_back(std::move(call), std::move(done));
      return;
    }
    // The page runs it in a later turn, as an engine's call comes back.
    post_to_main_impl([self = std::weak_ptr<HeadlessPlatform*>(self_), call = std::move(call),
                       done = std::move(done)] {
      // The weak pointer lets a task outlive the platform: the page step is then skipped, but
      // done() still runs.
      if (auto p = self.lock()) (*p)->run_in_page(call);
      done();
    });
  };
  // A view counts as live only if it exists, is a bridge view and the local filter accepts its
  // current url; with no filter set, no view is live.
  engine.live = [this](const std::string& label) {
    auto it = views_.find(label);
    return it != views_.end() && it->second.bridge && local_ && local_(it->second.url);
  };
  // The sender sees only channel_clock_, which moves solely through advance_channel_clock(), so
  // its time limits fire only when the test advances it.
  engine.now = [this] { return channel_clock_; };
  sender_ = std::make_unique<PageSender>(std::move(engine), channel_limits_);
  return *sender_;
}

void HeadlessPlatform::run_in_page(const PageSender::Call& call) {
  // operator[] creates an empty PageEnd the first time a view is seen.
  PageEnd& page = page_ends_[call.view];
  // As the channel script joins parts: only those that follow the ones
  // gathered; a part 0 starts over.
  auto join = [&](std::optional<Gathering>& at) -> std::optional<std::string> {
    if (call.index == 0) {
      at = Gathering{call.id, {call.text}};
    } else if (at && at->id == call.id && at->parts.size() == call.index) {
      at->parts.push_back(call.text);
    } else {
      at.reset();
      return std::nullopt;
    }
    if (call.more) return std::nullopt;
    std::string whole;
    for (const auto& part : at->parts) whole += part;
    at.reset();
    return whole;
  };
  if (call.kind == PageSender::Kind::kEvents) {
    // Events share one gathering per page, so a new batch's part 0 discards an earlier batch left
    // half-joined.
    auto whole = join(page.events);
    if (!whole) return;
    for (auto& [event, payload] : decode_event_batch(*whole)) {
      deliveries_.push_back(Delivery{call.view, std::move(event), std::move(payload)});
    }
    return;
  }
  std::optional<Gathering> answer;
  // Answers gather per id. The gathering is copied out so join can reset it, then written back
  // while unfinished or erased once complete or broken.
  if (auto it = page.answers.find(call.id); it != page.answers.end()) answer = it->second;
  auto whole = join(answer);
  if (answer) {
    page.answers[call.id] = *answer;
  } else {
    page.answers.erase(call.id);
  }
  if (!whole) return;
  // Only an answer someone awaits reaches a replies list. After navigate() or close_window()
  // clears page_ends_, a finished answer is dropped.
  if (auto it = page.awaiting.find(call.id); it != page.awaiting.end()) {
    it->second->push_back(std::move(*whole));
    page.awaiting.erase(it);
  }
}

void HeadlessPlatform::hold_page(const std::string& view, bool held) {
  if (held) {
    held_pages_.insert(view);
    return;
  }
  held_pages_.erase(view);
  // Moved out and erased before running, so the run loop does not iterate the held_ entry while
  // calls re-enter the channel.
  auto calls = std::move(held_[view]);
  held_.erase(view);
  for (auto& [call, done] : calls) {
    run_in_page(call);
    done();
  }
}

void HeadlessPlatform::advance_channel_clock(std::chrono::milliseconds by) {
  channel_clock_ += by;
  // tick() lets the sender apply its time limits at the new time, and drain() then runs whatever
  // that queued.
  page_sender().tick(channel_clock_);
  drain();
}

void HeadlessPlatform::close_window(const std::string& label) {
  windows_.erase(label);
  views_.erase(label);
  page_ends_.erase(label);
  // Only the window's own view goes here; child views, whose labels differ, stay in views_.
  page_sender().drop_view(label);
}

int HeadlessPlatform::drain() {
  int ran = 0;
  for (;;) {
    Task task;
    {
      // The lock covers only the pop, so a task may post further tasks that this same loop runs,
      // and other threads may post meanwhile.
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

std::shared_ptr<std::vector<std::string>> HeadlessPlatform::send_message(const std::string& view,
                                                                         const std::string& body) {
  // Shared with any numbered answer still awaited, so replies completed after this returns still
  // land in the list the caller holds.
  auto replies = std::make_shared<std::vector<std::string>>();
  auto it = views_.find(view);
  // Like the GTK platform: only bridge views have the message channel.
  if (it == views_.end() || !it->second.bridge || !handler_) return replies;
  PageMessage message;
  message.window_label = it->second.window;
  message.webview_label = view;
  message.page_url = it->second.url;
  message.body = body;
  // As the GTK platform answers: in the message's reply while its handler
  // runs, else later by number.
  struct Answer {
    bool in_signal = true;
    bool answered = false;
    std::string early;
    std::uint64_t number = 0;
  };
  auto answer = std::make_shared<Answer>();
  message.reply = [answer, view,
                   self = std::weak_ptr<HeadlessPlatform*>(self_)](std::string reply) {
    if (answer->answered) return;
    answer->answered = true;
    if (answer->in_signal) {
      answer->early = std::move(reply);
      return;
    }
    // A reply after the handler returned goes out by the number taken below, or is dropped if the
    // platform is gone.
    if (auto p = self.lock())
      (*p)->page_sender().send_answer(view, answer->number, std::move(reply));
  };
  handler_(std::move(message));
  // Cleared before deciding, so any reply from now on takes the numbered route.
  answer->in_signal = false;
  PageSender& sender = page_sender();
  // Inline only when answered during the handler, within kReplyInMessageUpTo bytes, and with no
  // answers for this view still on their way, so an inline reply does not pass them.
  if (answer->answered && answer->early.size() <= page_path::kReplyInMessageUpTo &&
      !sender.answers_on_way(view)) {
    replies->push_back(std::move(answer->early));
  } else {
    // Otherwise a number is taken and the list is registered so run_in_page() appends the joined
    // answer. An early reply that was too long is sent now; a missing one is sent when reply() is
    // called.
    answer->number = sender.number_answer(view);
    page_ends_[view].awaiting[answer->number] = replies;
    if (answer->answered) sender.send_answer(view, answer->number, std::move(answer->early));
  }
  // Runs the queued channel calls, so a numbered answer sent during this call is usually in the
  // list on return.
  drain();
  return replies;
}

void HeadlessPlatform::navigate(const std::string& view, const std::string& url) {
  if (auto it = views_.find(view); it != views_.end()) {
    it->second.url = url;
    // The window's url is updated only when a window shares the view's label, which is the case
    // for top-level views.
    if (auto w = windows_.find(view); w != windows_.end()) w->second.url = url;
    // Calls the engine already made run in the new document.
    page_ends_.erase(view);
    page_sender().drop_view(view);
  }
}

void HeadlessPlatform::set_minimized(const std::string& label, bool minimized) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = minimized;
}

void HeadlessPlatform::set_visible(const std::string& label, bool visible) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second.visible = visible;
    // Hiding a window also takes its focus; showing it does not give focus back.
    if (!visible) it->second.focused = false;
  }
}

std::optional<SchemeAnswer> HeadlessPlatform::answer(const std::string& uri) const {
  auto colon = uri.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto it = schemes_.find(uri.substr(0, colon));
  if (it == schemes_.end()) return std::nullopt;
  return it->second(uri);
}

std::optional<SchemeResponse> HeadlessPlatform::fetch(const std::string& uri) const {
  std::optional<SchemeAnswer> a = answer(uri);
  if (!a) return std::nullopt;
  if (SchemeResponse* now = std::get_if<SchemeResponse>(&*a)) return std::move(*now);
  SchemeResponse later;
  // The handler's work runs on a separate thread that is joined at once, so fetch() blocks until
  // make() returns.
  std::thread worker([&] { later = std::get<SchemeWork>(*a).make(); });
  worker.join();
  return later;
}

Status HeadlessPlatform::record(const std::string& op, const std::string& label) {
  // Logged as "op label" before the failure check, so failed operations still show in calls(). A
  // failing op keeps failing for every later call.
  calls_.push_back(op + " " + label);
  if (std::find(failing_.begin(), failing_.end(), op) != failing_.end()) {
    return make_error(op + " failed");
  }
  return ok_status();
}

Status HeadlessPlatform::register_scheme_impl(const std::string& scheme, SchemeHandler handler) {
  calls_.push_back("register_scheme " + scheme);
  // Registering a scheme again replaces its handler.
  schemes_[scheme] = std::move(handler);
  return ok_status();
}

void HeadlessPlatform::set_page_scripts_impl(std::vector<std::string> scripts, UrlFilter local) {
  scripts_ = std::move(scripts);
  local_ = std::move(local);
}

void HeadlessPlatform::set_message_handler_impl(MessageHandler handler) {
  handler_ = std::move(handler);
}

Status HeadlessPlatform::create_window_impl(const WindowSpec& spec) {
  if (auto st = record("create_window", spec.label); !st) return st;
  WindowState state;
  state.title = spec.title;
  state.size = spec.size;
  state.min_size = spec.min_size.value_or(Size{});
  state.visible = spec.visible;
  // A window starts focused exactly when it starts visible; other windows keep their focus.
  state.focused = spec.visible;
  state.url = spec.url;
  windows_[spec.label] = state;
  // The top-level view shares the window's label and is neither a child nor bounded.
  views_[spec.label] = View{spec.label, spec.url, spec.bridge, false};
  if (spec.icon) icons_[spec.label] = *spec.icon;
  if (spec.center) calls_.push_back("center " + spec.label);
  return ok_status();
}

std::optional<RgbaImage> HeadlessPlatform::window_icon(const std::string& window_label) const {
  auto it = icons_.find(window_label);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

Status HeadlessPlatform::create_child_view_impl(const ChildViewSpec& spec) {
  if (auto st = record("create_child_view", spec.label); !st) return st;
  // For a child view the window field is the parent; it is never a bridge view, so send_message()
  // and event delivery skip it.
  View view{spec.parent, spec.url, false, true};
  view.bounds = spec.bounds;
  // Clamped to at least 1x1 only at creation; set_child_view_size() stores sizes as given.
  view.bounds.width = std::max(1.0, spec.bounds.width);
  view.bounds.height = std::max(1.0, spec.bounds.height);
  view.transparent = spec.transparent;
  view.top_frame_script = spec.top_frame_script;
  view.script_world = spec.script_world;
  view.allowed_frame_url = spec.allowed_frame_url;
  view.on_script_dialog = spec.on_script_dialog;
  // Confined exactly when an allowed_url filter was given, which is kept in filters_ for
  // would_load().
  view.confined = static_cast<bool>(spec.allowed_url);
  view.input_shield = spec.input_shield;
  // One counter across all windows, so each child view created later stacks above every earlier
  // one.
  view.stack = next_stack_++;
  views_[spec.label] = std::move(view);
  if (spec.allowed_url) filters_[spec.label] = spec.allowed_url;
  return ok_status();
}

Status HeadlessPlatform::close_child_view_impl(const std::string& label) {
  if (auto st = record("close_child_view", label); !st) return st;
  views_.erase(label);
  filters_.erase(label);
  return ok_status();
}

std::vector<std::string> HeadlessPlatform::view_labels_impl() const {
  std::vector<std::string> labels;
  for (const auto& [label, view] : views_) labels.push_back(label);
  return labels;
}

Status HeadlessPlatform::set_child_view_position_impl(const std::string& label, double x,
                                                      double y) {
  if (auto st = record("set_child_view_position", label); !st) return st;
  views_[label].bounds.x = x;
  views_[label].bounds.y = y;
  return ok_status();
}

Status HeadlessPlatform::set_child_view_size_impl(const std::string& label, double width,
                                                  double height) {
  if (auto st = record("set_child_view_size", label); !st) return st;
  views_[label].bounds.width = width;
  views_[label].bounds.height = height;
  return ok_status();
}

Status HeadlessPlatform::set_child_view_visible_impl(const std::string& label, bool visible) {
  if (auto st = record(visible ? "show_child_view" : "hide_child_view", label); !st) return st;
  views_[label].visible = visible;
  return ok_status();
}

Status HeadlessPlatform::navigate_child_view_impl(const std::string& label,
                                                  const std::string& url) {
  if (auto st = record("navigate_child_view", label); !st) return st;
  // The navigation is logged and reported as ok even when the view's filter refuses the url; the
  // url then stays unchanged.
  if (would_load(label, url)) views_[label].url = url;
  return ok_status();
}

bool HeadlessPlatform::would_load_in_frame(const std::string& view, const std::string& url) const {
  if (would_load(view, url)) return true;
  auto it = views_.find(view);
  // The top-frame rule is checked first; the frame filter can only add urls, never refuse one the
  // top frame allows.
  return it != views_.end() && it->second.allowed_frame_url && it->second.allowed_frame_url(url);
}

bool HeadlessPlatform::open_script_dialog(const std::string& view, const ScriptDialog& dialog) {
  auto it = views_.find(view);
  if (it == views_.end() || !it->second.on_script_dialog) return false;
  it->second.on_script_dialog(dialog);
  return true;
}

ViewPage HeadlessPlatform::view_page_impl(const std::string& label) const {
  // at() throws for an unknown label.
  const View& view = views_.at(label);
  return {view.url, view.title};
}

bool HeadlessPlatform::would_load(const std::string& view, const std::string& url) const {
  auto it = filters_.find(view);
  // A view without a filter loads any url.
  return it == filters_.end() || it->second(url);
}

Status HeadlessPlatform::evaluate_script_for_value_impl(const std::string& view_label,
                                                        const std::string& script,
                                                        std::chrono::milliseconds limit,
                                                        ScriptDone done) {
  if (auto st = record("evaluate_script_for_value", view_label); !st) return st;
  // Nothing runs until the test calls answer_script(); the limit is only stored.
  pending_scripts_.push_back(PendingScript{view_label, script, limit, std::move(done)});
  return ok_status();
}

bool HeadlessPlatform::answer_script(Result<std::string> value_json) {
  if (pending_scripts_.empty()) return false;
  // Answers go out oldest first, and done runs synchronously inside this call.
  PendingScript pending = std::move(pending_scripts_.front());
  pending_scripts_.pop_front();
  pending.done(std::move(value_json));
  return true;
}

bool HeadlessPlatform::has_window_impl(const std::string& label) const {
  return windows_.count(label) != 0;
}

bool HeadlessPlatform::has_view_impl(const std::string& label) const {
  return views_.count(label) != 0;
}

Status HeadlessPlatform::show_impl(const std::string& label) {
  if (auto st = record("show", label); !st) return st;
  windows_[label].visible = true;
  return ok_status();
}

Status HeadlessPlatform::unminimize_impl(const std::string& label) {
  if (auto st = record("unminimize", label); !st) return st;
  windows_[label].minimized = false;
  return ok_status();
}

Status HeadlessPlatform::focus_impl(const std::string& label) {
  if (auto st = record("focus", label); !st) return st;
  // After this exactly the named window is focused; an unknown label leaves none focused.
  for (auto& [name, state] : windows_) state.focused = (name == label);
  return ok_status();
}

Status HeadlessPlatform::center_impl(const std::string& label) { return record("center", label); }

Status HeadlessPlatform::set_size_impl(const std::string& label, Size size) {
  if (auto st = record("set_size", label); !st) return st;
  windows_[label].size = size;
  return ok_status();
}

Status HeadlessPlatform::set_min_size_impl(const std::string& label, std::optional<Size> size) {
  if (auto st = record("set_min_size", label); !st) return st;
  // nullopt clears the minimum to a default Size.
  windows_[label].min_size = size.value_or(Size{});
  return ok_status();
}

Status HeadlessPlatform::set_title_impl(const std::string& label, const std::string& title) {
  if (auto st = record("set_title", label); !st) return st;
  windows_[label].title = title;
  return ok_status();
}

Result<WindowState> HeadlessPlatform::window_state_impl(const std::string& label) const {
  return windows_.at(label);
}

void HeadlessPlatform::remove_menus_impl() {
  calls_.push_back("remove_menus");
  app_menus_.clear();
}

Status HeadlessPlatform::evaluate_script_impl(const std::string& view_label,
                                              const std::string& script) {
  // The script text is part of the log entry; failure is keyed by "evaluate_script".
  calls_.push_back("evaluate_script " + view_label + " " + script);
  if (std::find(failing_.begin(), failing_.end(), "evaluate_script") != failing_.end()) {
    return make_error("evaluate_script failed");
  }
  return ok_status();
}

void HeadlessPlatform::hold_events(bool hold) {
  holding_events_ = hold;
  // Releasing hands over held batches in arrival order, rechecking the hold before each.
  while (!holding_events_ && !held_events_.empty()) {
    auto [events, done] = std::move(held_events_.front());
    held_events_.pop_front();
    deliver_events_impl(std::move(events), std::move(done));
  }
}

void HeadlessPlatform::deliver_events_impl(std::vector<PageEvent> events,
                                           std::function<void()> done) {
  if (holding_events_) {
    held_events_.emplace_back(std::move(events), std::move(done));
    return;
  }
  std::vector<PageSender::BatchText> texts;
  for (const auto& [label, view] : views_) {
    // Only top-level bridge views whose current url passes the local filter get events.
    if (!view.bridge || view.child) continue;
    if (!local_ || !local_(view.url)) continue;
    // A single event carrying a record goes as that record, with no text, to views of the windows
    // it is for. Otherwise each window gets its own encoded batch, and an empty encoding means
    // nothing for that window.
    if (events.size() == 1 && events[0].record) {
      if (is_for_window(events[0], view.window)) texts.push_back({label, {}, events[0].record});
      continue;
    }
    std::string text = encode_event_batch(events, view.window);
    if (!text.empty()) texts.push_back({label, std::move(text), nullptr});
  }
  page_sender().send_batch(
      std::move(texts), done ? std::move(done) : [] {});
}

void HeadlessPlatform::read_clipboard_text_impl(std::function<void(Result<std::string>)> done) {
  calls_.push_back("read_clipboard_text");
  // Answers synchronously with the stored text, an empty string until a write.
  done(clipboard_);
}

Status HeadlessPlatform::write_clipboard_text_impl(const std::string& text) {
  calls_.push_back("write_clipboard_text");
  clipboard_ = text;
  return ok_status();
}

void HeadlessPlatform::post_to_main_impl(Task task) {
  std::lock_guard lock(mutex_);
  // tasks_ is the only member guarded by mutex_, which makes this the one call open to any thread.
  tasks_.push_back(std::move(task));
}

bool HeadlessPlatform::on_main_thread_impl() const {
  // The main thread is the one that constructed the platform.
  return std::this_thread::get_id() == main_thread_;
}

Status HeadlessPlatform::watch_readable_impl(int fd, Task on_readable) {
  calls_.push_back("watch_readable " + std::to_string(fd));
  watchers_[fd] = std::move(on_readable);
  return ok_status();
}

bool HeadlessPlatform::fire_readable(int fd) {
  auto it = watchers_.find(fd);
  if (it == watchers_.end()) return false;
  // The watcher runs synchronously; false when no watcher is registered for fd.
  it->second();
  return true;
}

int HeadlessPlatform::run_impl() {
  calls_.push_back("run");
  // Stops after quit or after a drain that ran nothing, so run() returns 0 at once on an empty
  // queue.
  while (!quit_status_ && drain() > 0) {
  }
  return quit_status_.value_or(0);
}

void HeadlessPlatform::quit_impl(int status) {
  calls_.push_back("quit");
  // Only records the status; run() stops once the current drain finishes.
  quit_status_ = status;
}

}  // namespace vemo::platform
