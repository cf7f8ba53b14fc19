// The baseline of the host benchmarks: a bare GTK window with one WebKit view
// showing a static page and one script-message channel with reply. With a
// round count, prints one JSON line (the mean round trip of a bare script
// message, in ms) and quits; with 0 it shows the page until it is killed (the
// first-screen and memory figures).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 540, 700);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), GINT_TO_POINTER(rounds));
  webkit_web_view_load_html(view, kPage, "http://127.0.0.1/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
