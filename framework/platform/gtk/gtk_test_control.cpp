#include "framework/platform/gtk/gtk_test_control.h"

#ifdef VEMO_TEST_HOOKS

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/json_parse.h"
#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {
namespace {

using Json = nlohmann::ordered_json;

class SocketControl;

// One connected client: reads request lines and answers each in turn.
struct Client {
  SocketControl* control;
  GSocketConnection* connection;
  GDataInputStream* input;
};

class SocketControl : public GtkTestControl {
 public:
  SocketControl(GtkPlatform& platform, const char* path) : platform_(platform) {
    g_unlink(path);
    service_ = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
      g_warning("test control: %s", error->message);
      g_error_free(error);
    }
    g_chmod(path, 0600);
    g_object_unref(address);
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
  }
  ~SocketControl() override {
    if (loop_watch_ != 0) g_source_remove(loop_watch_);
    g_socket_service_stop(service_);
    g_signal_handlers_disconnect_by_data(service_, this);
    g_object_unref(service_);
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer data) {
    auto* client = new Client{static_cast<SocketControl*>(data),
                              G_SOCKET_CONNECTION(g_object_ref(connection)), nullptr};
    client->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    read_next(client);
    return TRUE;
  }

  static void read_next(Client* client) {
    g_data_input_stream_read_line_async(client->input, G_PRIORITY_DEFAULT, nullptr, on_line,
                                        client);
  }

  static void close_client(Client* client) {
    g_object_unref(client->input);
    g_io_stream_close(G_IO_STREAM(client->connection), nullptr, nullptr);
    g_object_unref(client->connection);
    delete client;
  }

  static void write_reply(Client* client, const Json& reply) {
    const std::string text = reply.dump() + "\n";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(client->connection));
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
  }

  static void on_line(GObject* source, GAsyncResult* result, gpointer data) {
    auto* client = static_cast<Client*>(data);
    gsize length = 0;
    char* line =
        g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
    if (line == nullptr) {
      close_client(client);
      return;
    }
    Json request = ipc::parse_json(line).value;
    g_free(line);
    client->control->handle(client, request);
  }

  // One eval in flight. The web engine may never answer a call made while
  // the view's page is being replaced, so a request may set a time limit
  // ("limit_ms") after which the client gets an error and can ask again; the
  // engine's late answer, if one comes, finds the eval answered and is
  // dropped. Held by the timer and by the engine's callback, freed by
  // whichever ends last.
  struct EvalData {
    Client* client;
    guint timer = 0;
    bool answered = false;
    int holders = 2;
  };

  static void release(EvalData* eval) {
    if (--eval->holders == 0) delete eval;
  }

  static gboolean on_eval_timeout(gpointer data) {
    auto* eval = static_cast<EvalData*>(data);
    eval->timer = 0;
    if (!eval->answered) {
      eval->answered = true;
      write_reply(eval->client, {{"ok", false}, {"error", "the page did not answer in time"}});
      read_next(eval->client);
    }
    release(eval);
    return G_SOURCE_REMOVE;
  }

  static void on_eval(GObject* source, GAsyncResult* result, gpointer data) {
    auto* eval = static_cast<EvalData*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (eval->answered) {
      g_message("test control: an eval was answered after its time limit");
      if (value) g_object_unref(value);
      if (error) g_error_free(error);
      release(eval);
      return;
    }
    // Answered in time: the timer (if any) goes, and with it the last hold.
    Client* client = eval->client;
    if (eval->timer != 0) g_source_remove(eval->timer);
    delete eval;
    Json reply;
    if (value == nullptr) {
      reply = {{"ok", false}, {"error", error ? error->message : "evaluation failed"}};
      if (error) g_error_free(error);
    } else {
      ipc::ParsedJson parsed;
      if (!jsc_value_is_undefined(value)) {
        char* json = jsc_value_to_json(value, 0);
        if (json) parsed = ipc::parse_json(json);
        g_free(json);
      }
      if (parsed.too_deep) {
        reply = {{"ok", false},
                 {"error",
                  fmt::format("the value is nested deeper than {} levels", ipc::kMaxJsonDepth)}};
      } else {
        if (parsed.value.is_discarded()) parsed.value = nullptr;
        reply = {{"ok", true}, {"value", std::move(parsed.value)}};
      }
      g_object_unref(value);
    }
    write_reply(client, reply);
    read_next(client);
  }

  void handle(Client* client, const Json& request) {
    const std::string op = request.is_object() ? request.value("op", "") : "";
    const std::string label = request.is_object() ? request.value("label", "main") : "main";
    Json reply = {{"ok", true}};
    if (op == "eval") {
      WebKitWebView* view = platform_.find_view(label);
      if (view == nullptr) {
        write_reply(client, {{"ok", false}, {"error", "no view " + label}});
        read_next(client);
        return;
      }
      const std::string body = request.value("js", "");
      // "world": a named script world of the page instead of its own.
      const std::string world = request.value("world", "");
      auto* eval = new EvalData{client};
      const int limit_ms = request.value("limit_ms", 0);
      if (limit_ms > 0) {
        eval->timer = g_timeout_add(static_cast<guint>(limit_ms), on_eval_timeout, eval);
      } else {
        eval->holders = 1;
      }
      webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr,
                                                     world.empty() ? nullptr : world.c_str(),
                                                     nullptr, nullptr, on_eval, eval);
      return;
    }
    GtkWidget* window = platform_.find_window(label);
    if (op == "state") {
      auto state = platform_.window_state(label);
      if (!state) {
        reply = {{"ok", false}, {"error", state.error()}};
      } else {
        reply["value"] = {{"title", state->title},
                          {"width", state->size.width},
                          {"height", state->size.height},
                          {"x", state->x},
                          {"y", state->y},
                          {"visible", state->visible},
                          {"minimized", state->minimized},
                          {"focused", state->focused},
                          {"url", state->url}};
      }
    } else if (op == "minimize" && window) {
      gtk_window_iconify(GTK_WINDOW(window));
    } else if (op == "hide" && window) {
      gtk_widget_hide(window);
    } else if (op == "navigate") {
      platform_.load_for_test(label, request.value("url", "about:blank"));
    } else if (op == "child") {
      ChildViewSpec spec{request.value("child", "child"), label,
                         request.value("url", "about:blank"), Bounds{10, 10, 200, 200}};
      Status st = platform_.create_child_view(spec);
      if (!st) reply = {{"ok", false}, {"error", st.error()}};
    } else if (op == "views") {
      // The child views of a window as laid out: rectangle in the content
      // area, shown or not, focus; and where the content area is on screen.
      Json views = Json::object();
      for (const auto& [name, child] : platform_.children()) {
        if (child.parent != label) continue;
        GtkWidget* widget = GTK_WIDGET(child.view);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        // Overlay children sit in windows of their own: the place comes from
        // translating into the overlay, not from the allocation.
        int x = a.x, y = a.y;
        if (GtkWidget* overlay = platform_.find_overlay(label)) {
          (void)gtk_widget_translate_coordinates(widget, overlay, 0, 0, &x, &y);
        }
        views[name] = {{"x", x},
                       {"y", y},
                       {"width", a.width},
                       {"height", a.height},
                       {"visible", static_cast<bool>(gtk_widget_get_visible(widget))},
                       {"mapped", static_cast<bool>(gtk_widget_get_mapped(widget))},
                       {"focused", static_cast<bool>(gtk_widget_has_focus(widget))}};
      }
      int ox = 0, oy = 0;
      if (GtkWidget* overlay = platform_.find_overlay(label)) {
        if (GdkWindow* gdk = gtk_widget_get_window(overlay)) gdk_window_get_origin(gdk, &ox, &oy);
        GtkAllocation a;
        gtk_widget_get_allocation(overlay, &a);
        ox += a.x;
        oy += a.y;
      }
      reply["value"] = {{"views", views}, {"origin", {{"x", ox}, {"y", oy}}}};
    } else if (op == "loop_watch_start") {
      // A tick every 4 ms on the main loop: how much later than that each tick
      // comes is how long the loop could not run anything. The main thread's
      // own CPU time between two ticks tells a loop held by its own work from
      // one whose thread was not given a CPU (a loaded machine).
      if (loop_watch_ != 0) g_source_remove(loop_watch_);
      loop_ticks_.clear();
      loop_max_busy_ms_ = 0;
      loop_started_ = g_get_monotonic_time();
      loop_last_ = g_get_monotonic_time();
      loop_last_cpu_ = thread_cpu_us();
      loop_watch_ = g_timeout_add(kLoopTickMs, on_loop_tick, this);
    } else if (op == "loop_watch_stop") {
      if (loop_watch_ != 0) g_source_remove(loop_watch_);
      loop_watch_ = 0;
      std::vector<double> late;
      late.reserve(loop_ticks_.size());
      for (const LoopTick& tick : loop_ticks_) late.push_back(tick.late_ms);
      std::sort(late.begin(), late.end());
      reply["value"] = {{"ticks", late.size()},
                        {"max_ms", late.empty() ? 0.0 : late.back()},
                        {"median_ms", late.empty() ? 0.0 : late[late.size() / 2]},
                        {"max_busy_ms", loop_max_busy_ms_},
                        {"worst", worst_ticks()}};
    } else if (op == "page_calls") {
      reply["value"] = platform_.page_calls();
    } else if (op == "quit") {
      platform_.quit(0);
    } else if (op != "ping") {
      reply = {{"ok", false}, {"error", "unknown request"}};
    }
    write_reply(client, reply);
    read_next(client);
  }

  static gboolean on_loop_tick(gpointer data) {
    auto* self = static_cast<SocketControl*>(data);
    const gint64 now = g_get_monotonic_time();
    const double late_ms = static_cast<double>(now - self->loop_last_) / 1000.0 - kLoopTickMs;
    self->loop_last_ = now;
    const gint64 cpu = thread_cpu_us();
    const double busy_ms = static_cast<double>(cpu - self->loop_last_cpu_) / 1000.0;
    self->loop_max_busy_ms_ = std::max(self->loop_max_busy_ms_, busy_ms);
    self->loop_ticks_.push_back(
        {static_cast<double>(now - self->loop_started_) / 1000.0, std::max(0.0, late_ms), busy_ms});
    self->loop_last_cpu_ = cpu;
    return G_SOURCE_CONTINUE;
  }

  // The five ticks that came latest, the latest first: when (ms after the watch started),
  // how late, and the main thread's own CPU time since the tick before.
  Json worst_ticks() const {
    std::vector<LoopTick> ticks = loop_ticks_;
    const auto n = std::min<std::size_t>(5, ticks.size());
    std::partial_sort(ticks.begin(), ticks.begin() + static_cast<std::ptrdiff_t>(n), ticks.end(),
                      [](const LoopTick& a, const LoopTick& b) { return a.late_ms > b.late_ms; });
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back({{"at_ms", ticks[i].at_ms},
                     {"late_ms", ticks[i].late_ms},
                     {"busy_ms", ticks[i].busy_ms}});
    }
    return out;
  }

  // The calling thread's CPU time in µs.
  static gint64 thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<gint64>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
  }

  static constexpr guint kLoopTickMs = 4;
  GtkPlatform& platform_;
  GSocketService* service_ = nullptr;
  guint loop_watch_ = 0;
  gint64 loop_last_ = 0;
  gint64 loop_last_cpu_ = 0;
  struct LoopTick {
    double at_ms;
    double late_ms;
    double busy_ms;
  };
  std::vector<LoopTick> loop_ticks_;
  gint64 loop_started_ = 0;
  double loop_max_busy_ms_ = 0;
};

}  // namespace

std::unique_ptr<GtkTestControl> GtkTestControl::start(GtkPlatform& platform) {
  const char* path = std::getenv("VEMO_TEST_CONTROL");
  if (path == nullptr || *path == '\0') return nullptr;
  return std::make_unique<SocketControl>(platform, path);
}

}  // namespace vemo::platform

#else

namespace vemo::platform {
std::unique_ptr<GtkTestControl> GtkTestControl::start(GtkPlatform&) { return nullptr; }
}  // namespace vemo::platform

#endif
