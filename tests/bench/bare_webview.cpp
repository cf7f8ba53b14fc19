// The baseline of the host benchmarks: a bare GTK window with one WebKit view
// and one script-message channel with reply, drawing as the program draws
// (without accelerated compositing where the machine has no GPU render node).
//   bare_webview <rounds>             a static page; with rounds > 0, prints one
//                                     JSON line (the mean round trip of a bare
//                                     script message, in ms) and quits; with 0 it
//                                     shows the page until it is killed (the
//                                     first-screen and memory figures)
//   bare_webview 0 <web build folder> the same web build as the program, served
//                                     from that folder through a scheme of the
//                                     same name, shown until killed
//   bare_webview serve <folder>       the floor of serving: a blank page of the
//                                     program's origin whose files of <folder>
//                                     are each Brotli-compressed once (as the
//                                     program's build stores them) and, per
//                                     request, decoded and answered from
//                                     memory with nothing more; it prints
//                                     "ready", then runs each line of standard
//                                     input as the body of an async function
//                                     in the page and prints its JSON value
//   bare_webview stream <file> [probe] the floor of streamed output: the bytes of
//                                     <file> handed to a listener in a static
//                                     page as strings of 256 KiB, one function
//                                     call each, two calls in flight, each a
//                                     GVariant string that owns its bytes, as
//                                     the program hands its event batches over;
//                                     after one untimed pass (as the program's
//                                     web process has run before a stream), it
//                                     prints one JSON line (the seconds from
//                                     the first call to the end of the last,
//                                     the characters the page counted) and quits;
//                                     <file> is ASCII (the strings are cut at
//                                     every 256 KiB and passed unchecked); with
//                                     "probe", the page also sends a trivial
//                                     script message with reply every 4 ms, as
//                                     the program's streaming figure does beside
//                                     its stream
//   bare_webview cache <db> <rounds> <put> <expire> <get>
//                                     the floor of the cache calls: the page
//                                     posts <rounds> messages of the size of a
//                                     cache_put, then as many of a cache_get,
//                                     each awaiting its reply, and the handler
//                                     runs the SQL statements <put>, or
//                                     <expire> and <get>, on the SQLite file
//                                     <db> (its schema made by the caller),
//                                     prepared once, for a key it counts
//                                     itself; prints one JSON line (the mean
//                                     of each in ms, the values read back)
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body><h1>Loading</h1><p>A static page.</p></body></html>";

// Times `rounds` sequential round trips.
constexpr const char* kMeasure = R"JS(
  const ch = window.webkit.messageHandlers.bench;
  for (let i = 0; i < 20; i++) await ch.postMessage('warm');
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) await ch.postMessage(JSON.stringify({ cmd: 'x', args: {} }));
  const rt = (performance.now() - t0) / rounds;
  return JSON.stringify({ round_trip_ms: rt });
)JS";

// As the program decides it: software GL compositing costs more than it saves.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "[true,null]");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

// A web view of the default context in a 540 × 700 window, drawing as the
// program draws; with `channel`, its page can post to the "bench" handler,
// answered by `handler` (with `data`).
WebKitWebView* bench_view(bool channel, GCallback handler = G_CALLBACK(on_message),
                          gpointer data = nullptr) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  if (channel) {
    g_signal_connect(manager, "script-message-with-reply-received::bench", handler, data);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench",
                                                                           nullptr);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            webkit_web_context_get_default(),
                                            "user-content-manager", manager, nullptr));
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return view;
}

void show(WebKitWebView* view) { gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

void on_measured(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "measurement failed: %s\n", error ? error->message : "?");
  } else {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED || GPOINTER_TO_INT(data) <= 0) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "rounds", g_variant_new_int32(GPOINTER_TO_INT(data)));
  const auto* measure = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "measure"));
  webkit_web_view_call_async_javascript_function(view, measure ? measure : kMeasure, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr,
                                                 nullptr, on_measured, nullptr);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

const char* content_type(const std::string& path) {
  return path.ends_with(".js")      ? "text/javascript"
         : path.ends_with(".css")   ? "text/css"
         : path.ends_with(".html")  ? "text/html"
         : path.ends_with(".svg")   ? "image/svg+xml"
         : path.ends_with(".woff2") ? "font/woff2"
                                    : "application/octet-stream";
}

// Files of the web build folder by path, the entry page for every route of
// the app, as a plain file server would answer them.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* folder = static_cast<const std::string*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/" || path.find("..") != std::string::npos ||
      !std::filesystem::is_regular_file(*folder + path)) {
    path = "/index.html";
  }
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((*folder + path).c_str(), &bytes, &size, nullptr)) {
    finish_not_found(request);
    return;
  }
  const char* type = content_type(path);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

// ---- serve mode ----

constexpr const char* kBlankPage =
    "<!doctype html><html><head><meta "
    "charset=utf-8><title>serve</title></head><body></body></html>";

// One file as the program's build stores it: quality 11, a 22-bit window.
struct Stored {
  std::string stream;
  std::size_t size = 0;
};

struct ServeState {
  std::string folder;
  std::map<std::string, Stored> stored;
  WebKitWebView* view = nullptr;
};

const Stored* stored_file(ServeState& state, const std::string& path) {
  auto it = state.stored.find(path);
  if (it != state.stored.end()) return &it->second;
  gchar* bytes = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((state.folder + path).c_str(), &bytes, &size, nullptr)) {
    return nullptr;
  }
  Stored s;
  s.size = size;
  s.stream.resize(BrotliEncoderMaxCompressedSize(size) + 16);
  std::size_t out = s.stream.size();
  const bool ok = BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, size,
                                        reinterpret_cast<const std::uint8_t*>(bytes), &out,
                                        reinterpret_cast<std::uint8_t*>(s.stream.data()));
  g_free(bytes);
  if (!ok) return nullptr;
  s.stream.resize(out);
  return &state.stored.emplace(path, std::move(s)).first->second;
}

// With VEMO_TEST_SERVING_TRACE naming a file, one line per answered request,
// as the program writes it: microseconds from the request's arrival to the
// moment the web view let go of the body, and the URI.
std::FILE* serving_trace() {
  static std::FILE* out = [] {
    const char* path = std::getenv("VEMO_TEST_SERVING_TRACE");
    return path && *path ? std::fopen(path, "a") : nullptr;
  }();
  return out;
}

struct Held {
  void* bytes;
  std::chrono::steady_clock::time_point since;
  std::string uri;
};

void release_held(gpointer data) {
  auto* held = static_cast<Held*>(data);
  if (std::FILE* out = serving_trace()) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - held->since);
    std::fprintf(out, "%lld %s\n", static_cast<long long>(us.count()), held->uri.c_str());
    std::fflush(out);
  }
  g_free(held->bytes);
  delete held;
}

// Per request: one decode into a buffer of the file's size, handed over as it is.
void on_serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto since = std::chrono::steady_clock::now();
  auto* state = static_cast<ServeState*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") {
    GInputStream* page = g_memory_input_stream_new_from_data(kBlankPage, -1, nullptr);
    webkit_uri_scheme_request_finish(request, page, -1, "text/html");
    g_object_unref(page);
    return;
  }
  const Stored* s = stored_file(*state, path);
  auto* out = static_cast<std::uint8_t*>(g_malloc(s ? s->size + 1 : 1));
  std::size_t size = s ? s->size : 0;
  if (s == nullptr || BrotliDecoderDecompress(
                          s->stream.size(), reinterpret_cast<const std::uint8_t*>(s->stream.data()),
                          &size, out) != BROTLI_DECODER_RESULT_SUCCESS) {
    g_free(out);
    finish_not_found(request);
    return;
  }
  const char* type = content_type(path);
  auto* held = new Held{out, since, webkit_uri_scheme_request_get_uri(request)};
  GBytes* bytes = g_bytes_new_with_free_func(out, size, release_held, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    std::printf("{\"error\": \"%s\"}\n", error ? error->message : "?");
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    std::printf("%s\n", text ? text : "null");
    g_free(text);
    g_object_unref(value);
  }
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* state = static_cast<ServeState*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return FALSE;
  }
  if (line != nullptr && length > 0) {
    webkit_web_view_call_async_javascript_function(state->view, line, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_script_done, nullptr);
  }
  g_free(line);
  return TRUE;
}

void on_serve_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("ready\n");
  std::fflush(stdout);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, data);
  g_io_channel_unref(input);
}

int serve_mode(const char* folder) {
  auto* state = new ServeState{folder, {}, nullptr};
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "vemo-app", on_serve_request, state, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "vemo-app");
  state->view = bench_view(false);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_serve_load), state);
  webkit_web_view_load_uri(state->view, "vemo-app://localhost/");
  show(state->view);
  gtk_main();
  return 0;
}

// ---- stream mode ----

constexpr std::size_t kStreamChunk = 256 * 1024;
constexpr int kStreamInFlight = 2;

constexpr const char* kStreamPage =
    "<!doctype html><html><head><meta charset=utf-8><title>stream</title></head><body>"
    "<script>window.__got = 0; window.__take = function (t) { window.__got += t.length; };"
    "</script></body></html>";

// The program's probe beside its stream, on the bare channel: a trivial
// message, its reply awaited, then 4 ms.
constexpr const char* kStreamProbe =
    "<script>(async () => { const ch = window.webkit.messageHandlers.bench; for (;;) {"
    " await ch.postMessage(JSON.stringify({ cmd: 'get_home_dir', args: {} }));"
    " await new Promise((r) => setTimeout(r, 4)); } })();</script>";

struct StreamState {
  WebKitWebView* view = nullptr;
  std::FILE* file = nullptr;
  int in_flight = 0;
  bool at_end = false;
  bool warm = false;  // the untimed pass is over
  gint64 t0 = 0;
  gint64 t1 = 0;
};

void stream_next(StreamState& state);

void on_counted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<StreamState*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  const double got = value ? jsc_value_to_double(value) : -1;
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  std::printf("{\"seconds\": %.6f, \"chars\": %.0f}\n",
              static_cast<double>(state->t1 - state->t0) / 1e6, got);
  std::fflush(stdout);
  gtk_main_quit();
}

void on_stream_call(GObject* source, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<StreamState*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "stream call failed: %s\n", error->message);
    g_error_free(error);
  }
  --state->in_flight;
  stream_next(*state);
}

void stream_next(StreamState& state) {
  while (!state.at_end && state.in_flight < kStreamInFlight) {
    auto* chunk = static_cast<char*>(g_malloc(kStreamChunk + 1));
    const std::size_t n = std::fread(chunk, 1, kStreamChunk, state.file);
    if (n == 0) {
      g_free(chunk);
      state.at_end = true;
      break;
    }
    chunk[n] = '\0';  // a serialised string ends in its NUL
    GBytes* bytes = g_bytes_new_take(chunk, n + 1);
    GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "b", text);
    ++state.in_flight;
    webkit_web_view_call_async_javascript_function(state.view, "window.__take(b)", -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, on_stream_call, &state);
  }
  if (state.at_end && state.in_flight == 0 && !state.warm) {
    state.warm = true;
    state.at_end = false;
    std::rewind(state.file);
    // Runs before the next pass's calls: the view runs its calls in order.
    webkit_web_view_call_async_javascript_function(state.view, "window.__got = 0", -1, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    state.t0 = g_get_monotonic_time();
    stream_next(state);
    return;
  }
  if (state.at_end && state.in_flight == 0 && state.t1 == 0) {
    state.t1 = g_get_monotonic_time();
    webkit_web_view_call_async_javascript_function(state.view, "return window.__got", -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_counted, &state);
  }
}

void on_stream_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  stream_next(*static_cast<StreamState*>(data));
}

int stream_mode(const char* path, bool probe) {
  auto* state = new StreamState{};
  state->file = std::fopen(path, "rb");
  if (state->file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  state->view = bench_view(true);
  g_signal_connect(state->view, "load-changed", G_CALLBACK(on_stream_load), state);
  static const std::string page = std::string(kStreamPage) + (probe ? kStreamProbe : "");
  webkit_web_view_load_html(state->view, page.c_str(), "http://127.0.0.1/");
  show(state->view);
  gtk_main();
  return 0;
}

// ---- cache mode ----

constexpr const char* kCacheMeasure = R"JS(
  const ch = window.webkit.messageHandlers.bench, value = 'v'.repeat(100);
  const put = (i) => ch.postMessage(JSON.stringify(
      { cmd: 'cache_put', args: { namespace: 'bench', key: 'k' + i, value } }));
  const get = (i) => ch.postMessage(JSON.stringify(
      { cmd: 'cache_get', args: { namespace: 'bench', key: 'k' + i } }));
  for (let i = 0; i < 20; i++) await ch.postMessage('warm');
  let t = performance.now();
  for (let i = 0; i < rounds; i++) await put(i);
  const put_ms = (performance.now() - t) / rounds;
  let hits = 0;
  t = performance.now();
  for (let i = 0; i < rounds; i++) if ((await get(i)) === value) hits++;
  const get_ms = (performance.now() - t) / rounds;
  return JSON.stringify({ put_ms, get_ms, hits });
)JS";

struct CacheState {
  sqlite3* db = nullptr;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* expire = nullptr;
  sqlite3_stmt* get = nullptr;
  long puts = 0;
  long gets = 0;
};

// Keys of this run only, as each round of the program's figure writes new ones.
void bind_key(sqlite3_stmt* stmt, long n) {
  static const std::string prefix = "k" + std::to_string(getpid()) + "_";
  const std::string key = prefix + std::to_string(n);
  sqlite3_bind_text(stmt, 1, "bench", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 2, key.c_str(), -1, SQLITE_TRANSIENT);
}

// The message is told apart by its command name only: a floor reads no JSON.
gboolean on_cache_message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<CacheState*>(data);
  char* text = jsc_value_to_string(value);
  const std::string message = text ? text : "";
  g_free(text);
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  JSCValue* answer = nullptr;
  JSCContext* context = jsc_value_get_context(value);
  if (message.find("\"cache_put\"") != std::string::npos) {
    static const std::string stored(100, 'v');
    bind_key(state->put, state->puts++);
    sqlite3_bind_text(state->put, 3, stored.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(state->put, 4, now);
    sqlite3_bind_null(state->put, 5);
    const int rc = sqlite3_step(state->put);
    sqlite3_reset(state->put);
    answer = jsc_value_new_string(context, rc == SQLITE_DONE ? "[true,null]" : "[false,\"put\"]");
  } else if (message.find("\"cache_get\"") != std::string::npos) {
    const long n = state->gets++;
    bind_key(state->expire, n);
    sqlite3_bind_int64(state->expire, 3, now);
    (void)sqlite3_step(state->expire);
    sqlite3_reset(state->expire);
    bind_key(state->get, n);
    if (sqlite3_step(state->get) == SQLITE_ROW) {
      answer = jsc_value_new_string(
          context, reinterpret_cast<const char*>(sqlite3_column_text(state->get, 0)));
    } else {
      answer = jsc_value_new_null(context);
    }
    sqlite3_reset(state->get);
  } else {
    answer = jsc_value_new_string(context, "[true,null]");
  }
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

int cache_mode(const char* db, int rounds, const char* put, const char* expire, const char* get) {
  auto* state = new CacheState{};
  if (sqlite3_open_v2(db, &state->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(state->db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(state->db, "PRAGMA busy_timeout = 5000", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v2(state->db, put, -1, &state->put, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(state->db, expire, -1, &state->expire, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(state->db, get, -1, &state->get, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot prepare %s: %s\n", db, sqlite3_errmsg(state->db));
    return 1;
  }
  WebKitWebView* view = bench_view(true, G_CALLBACK(on_cache_message), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), GINT_TO_POINTER(rounds));
  g_object_set_data(G_OBJECT(view), "measure", const_cast<char*>(kCacheMeasure));
  webkit_web_view_load_html(view, kPage, "http://127.0.0.1/");
  show(view);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 2 && std::string(argv[1]) == "serve") return serve_mode(argv[2]);
  if (argc > 2 && std::string(argv[1]) == "stream") {
    return stream_mode(argv[2], argc > 3 && std::string(argv[3]) == "probe");
  }
  if (argc > 6 && std::string(argv[1]) == "cache") {
    return cache_mode(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6]);
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string* web = argc > 2 ? new std::string(argv[2]) : nullptr;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (web != nullptr) {
    webkit_web_context_register_uri_scheme(context, "vemo-app", on_scheme_request,
                                           const_cast<std::string*>(web), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "vemo-app");
  }
  WebKitWebView* view = bench_view(true);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), GINT_TO_POINTER(rounds));
  if (web != nullptr) {
    webkit_web_view_load_uri(view, "vemo-app://localhost/index.html");
  } else {
    webkit_web_view_load_html(view, kPage, "http://127.0.0.1/");
  }
  show(view);
  gtk_main();
  return 0;
}
