// The GTK platform's core: the web context, the web views every window and
// child view is made of, the lookups by label, the clipboard, and the main
// thread's task queue, descriptor watches and loop.
#include "framework/platform/gtk/gtk_platform.h"

#include "framework/platform/gtk/make_gtk_platform.h"

#include <glib-unix.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "framework/platform/gtk/gtk_test_control.h"
#include "framework/platform/gtk/gtk_test_tls_trust.h"

namespace vemo::platform {
namespace {

// Whether the machine has a GPU render node. Without one the web engine would
// composite through a software GL implementation, which costs the first screen
// far more than it saves; such machines draw without accelerated compositing.
bool has_gpu_render_node() {
  // The scan of /dev/dri runs once per process, on the first call; a missing or unreadable
  // directory sets ec, which ends the loop at once and counts as having no render node.
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
      if (entry.path().filename().string().starts_with("renderD")) return true;
    }
    return false;
  }();
  return found;
}

// Any exception from a task is caught and logged here so it never unwinds through the GLib
// callback into the toolkit's loop; the Task itself stays owned by its source, whose destroy
// function deletes it.
void run_task(gpointer data) {
  try {
    (*static_cast<Platform::Task*>(data))();
  } catch (const std::exception& e) {
    g_warning("a main-thread task failed: %s", e.what());
  } catch (...) {
    g_warning("a main-thread task failed");
  }
}

// The thread of the first platform, which runs the toolkit's loop.
std::atomic<std::thread::id> engine_thread{};

}  // namespace

// The check passes on any thread while no platform has claimed the engine thread yet, so calls
// made before the first constructor runs are not caught.
void assert_engine_thread(const char* where) {
#if defined(VEMO_TEST_HOOKS) || !defined(NDEBUG)
  const std::thread::id owner = engine_thread.load(std::memory_order_relaxed);
  if (owner != std::thread::id{} && owner != std::this_thread::get_id()) {
    std::fprintf(stderr, "web engine object touched off the main thread in %s\n", where);
    std::abort();
  }
#else
  (void)where;
#endif
}

// Only the first platform claims the engine thread: the compare-exchange succeeds just while the
// stored id is still empty, and later platforms keep their own main_thread_ without changing it.
GtkPlatform::GtkPlatform()
    : main_thread_(std::this_thread::get_id()), context_(webkit_web_context_get_default()) {
  std::thread::id none{};
  engine_thread.compare_exchange_strong(none, main_thread_);
  confine_downloads();
  apply_test_tls_trust(context_);
  test_control_ = GtkTestControl::start(*this);
}

// Signal handlers tied to this object go first, then the timers and descriptor watches, so no
// callback reaches a half-destroyed platform; the windows are moved out and both maps cleared
// before the widgets are destroyed, so lookups made meanwhile find no entry.
GtkPlatform::~GtkPlatform() {
  assert_engine_thread();
  g_signal_handlers_disconnect_by_data(context_, this);
  test_control_.reset();
  if (sender_timer_ != 0) g_source_remove(sender_timer_);
  for (guint id : watches_) g_source_remove(id);
  for (auto& [label, entry] : windows_) {
    if (entry.center_timer != 0) g_source_remove(entry.center_timer);
  }
  auto windows = std::move(windows_);
  windows_.clear();
  children_.clear();
  for (auto& [label, entry] : windows) {
    g_signal_handlers_disconnect_by_data(entry.window, this);
    gtk_widget_destroy(entry.window);
  }
}

// Window labels are searched before child labels, and an unknown label gives null.
WebKitWebView* GtkPlatform::find_view(const std::string& label) const {
  if (auto it = windows_.find(label); it != windows_.end()) return it->second.view;
  if (auto it = children_.find(label); it != children_.end()) return it->second.view;
  return nullptr;
}

// Only a child view can name its own world; windows, unknown labels and children with an empty
// script_world give null, the page's world. The pointer stays valid only while the child's entry
// lives.
const char* GtkPlatform::script_world_of(const std::string& label) const {
  auto it = children_.find(label);
  if (it == children_.end() || it->second.script_world.empty()) return nullptr;
  return it->second.script_world.c_str();
}

// A page with no address or title yet gives empty strings, not null.
ViewPage GtkPlatform::view_page_impl(const std::string& label) const {
  assert_engine_thread();
  WebKitWebView* view = find_view(label);
  const char* uri = webkit_web_view_get_uri(view);
  const char* title = webkit_web_view_get_title(view);
  return {uri ? uri : "", title ? title : ""};
}

GtkWidget* GtkPlatform::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

// The search is linear over both maps. A window's own view gives its label as both results; a
// child gives its own label and its parent's. For an unknown view the result is empty and
// window_label is left untouched.
std::string GtkPlatform::label_of(WebKitWebView* view, std::string* window_label) const {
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

// Each view gets its own content manager, so the page channel's scripts and handlers are per view.
// On machines without a render node, hardware acceleration is turned off for the view.
WebKitWebView* GtkPlatform::new_view(bool bridge) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", manager, nullptr));
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (bridge) {
    install_page_channel(manager, view);
    watch_page_loads(view);
  }
  g_object_unref(manager);  // the view holds it
  return view;
}

// Window labels come first, then child labels, each group in the map's sorted order.
std::vector<std::string> GtkPlatform::view_labels_impl() const {
  assert_engine_thread();
  std::vector<std::string> labels;
  for (const auto& [label, entry] : windows_) labels.push_back(label);
  for (const auto& [label, entry] : children_) labels.push_back(label);
  return labels;
}

bool GtkPlatform::has_window_impl(const std::string& label) const {
  assert_engine_thread();
  return windows_.count(label) != 0;
}

bool GtkPlatform::has_view_impl(const std::string& label) const {
  assert_engine_thread();
  return find_view(label) != nullptr;
}

// The callback is moved to the heap and freed by the unique_ptr once the clipboard answers; a
// clipboard with no text yields an empty string, not an error.
void GtkPlatform::read_clipboard_text_impl(std::function<void(Result<std::string>)> done) {
  assert_engine_thread();
  using Done = std::function<void(Result<std::string>)>;
  gtk_clipboard_request_text(
      gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        (*callback)(std::string(text ? text : ""));
      },
      new Done(std::move(done)));
}

// Text that is not valid UTF-8 is refused before it reaches the toolkit, and the explicit length
// sets exactly how many bytes go to the clipboard.
Status GtkPlatform::write_clipboard_text_impl(const std::string& text) {
  assert_engine_thread();
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return make_error("the clipboard text is not valid UTF-8");
  }
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                         static_cast<gint>(text.size()));
  return ok_status();
}

// The destroy function deletes the Task whether it ran or its source was removed unrun, so a task
// posted just before shutdown does not leak.
void GtkPlatform::post_to_main_impl(Task task) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_task(data);
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

bool GtkPlatform::on_main_thread_impl() const { return std::this_thread::get_id() == main_thread_; }

// The watch runs the task every time fd turns readable and stays until the destructor removes its
// id from watches_.
Status GtkPlatform::watch_readable_impl(int fd, Task on_readable) {
  assert_engine_thread();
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

// A quit asked for before run() keeps the loop from starting at all, and its status is returned at
// once; a loop that ended without a recorded status returns 0.
int GtkPlatform::run_impl() {
  assert_engine_thread();
  if (!quit_status_) {
    running_ = true;
    gtk_main();
    running_ = false;
  }
  return quit_status_.value_or(0);
}

// Only the first status counts and later calls are ignored; before run() the status is only
// recorded, and run() then returns it without looping.
void GtkPlatform::quit_impl(int status) {
  assert_engine_thread();
  if (quit_status_) return;
  quit_status_ = status;
  if (running_) gtk_main_quit();
}

// The string takes the form "WebKitGTK major.minor.micro (GTK major.minor.micro)", built from the
// versions of the libraries loaded at run time.
std::string GtkPlatform::web_engine_impl() const {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version()) + " (GTK " +
         std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) +
         "." + std::to_string(gtk_get_micro_version()) + ")";
}

// When GTK cannot be initialised this returns null instead of aborting, and the platform is built
// only after a successful gtk_init_check.
std::unique_ptr<Platform> make_gtk_platform(int* argc, char*** argv) {
  if (!gtk_init_check(argc, argv)) return nullptr;
  return std::make_unique<GtkPlatform>();
}

}  // namespace vemo::platform
