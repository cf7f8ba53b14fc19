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
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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
  webkit_web_view_call_async_javascript_function(view, kMeasure, -1, g_variant_builder_end(&args),
                                                 nullptr, nullptr, nullptr, on_measured, nullptr);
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
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = path.ends_with(".js")      ? "text/javascript"
                     : path.ends_with(".css")   ? "text/css"
                     : path.ends_with(".html")  ? "text/html"
                     : path.ends_with(".svg")   ? "image/svg+xml"
                     : path.ends_with(".woff2") ? "font/woff2"
                                                : "application/octet-stream";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::string* web = argc > 2 ? new std::string(argv[2]) : nullptr;
  WebKitWebContext* context = webkit_web_context_get_default();
  if (web != nullptr) {
    webkit_web_context_register_uri_scheme(context, "vemo-app", on_scheme_request,
                                           const_cast<std::string*>(web), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "vemo-app");
  }
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, nullptr));
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), GINT_TO_POINTER(rounds));
  if (web != nullptr) {
    webkit_web_view_load_uri(view, "vemo-app://localhost/index.html");
  } else {
    webkit_web_view_load_html(view, kPage, "http://127.0.0.1/");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
