// A bare WebKitGTK view for the page driver tests: installs the script named
// on the command line as the agent views do (top frame only, at document
// start) and answers one JSON request per line on standard input with one
// JSON line on standard output:
//   {"op":"goto","url":...}  -> {"ok":true} once the page has loaded
//   {"op":"eval","js":...}   -> {"ok":true,"value":<text>} (the expression's
//                               value must be a text) or {"ok":false,"error":...}
//   {"op":"windows"}         -> {"ok":true,"value":<other web views asked for>}
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Host {
  WebKitWebView* view = nullptr;
  bool loading = false;
  int windows_asked = 0;
};

void reply(const nlohmann::json& j) { std::cout << j.dump() << std::endl; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (event == WEBKIT_LOAD_FINISHED && host->loading) {
    host->loading = false;
    reply({{"ok", true}});
  }
}

// No new windows: count the request and refuse it, as an agent view has no
// handler for it.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
  ++static_cast<Host*>(data)->windows_asked;
  return nullptr;
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    reply({{"ok", false}, {"error", error ? error->message : "evaluation failed"}});
    if (error) g_error_free(error);
    return;
  }
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    reply({{"ok", true}, {"value", text}});
    g_free(text);
  } else {
    reply({{"ok", false}, {"error", "the value is not a text"}});
  }
  g_object_unref(value);
}

void handle(Host* host, const std::string& text) {
  const auto request = nlohmann::json::parse(text, nullptr, false);
  const std::string op = request.is_object() ? request.value("op", "") : "";
  if (op == "goto") {
    host->loading = true;
    webkit_web_view_load_uri(host->view, request.value("url", "").c_str());
  } else if (op == "eval") {
    const std::string js = request.value("js", "");
    webkit_web_view_evaluate_javascript(host->view, js.c_str(), static_cast<gssize>(js.size()),
                                        nullptr, nullptr, nullptr, on_evaluated, host);
  } else if (op == "windows") {
    reply({{"ok", true}, {"value", std::to_string(host->windows_asked)}});
  } else {
    reply({{"ok", false}, {"error", "unknown request"}});
  }
}

// Every line the channel has read: several requests can arrive in one read, and
// the watch fires again only for new input.
gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if ((condition & G_IO_IN) == 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  do {
    char* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    const std::string text(line, length);
    g_free(line);
    handle(host, text);
  } while ((g_io_channel_get_buffer_condition(channel) & G_IO_IN) != 0);
  return G_SOURCE_CONTINUE;
}

// A web process that ends leaves nothing to answer the requests: say so and stop.
void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "the web process ended (reason %d)\n", static_cast<int>(reason));
  reply({{"ok", false}, {"error", "the web process ended"}});
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <script.js>\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream script;
  script << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  gtk_init(&argc, &argv);

  Host host;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* driver =
      webkit_user_script_new(script.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, driver);
  webkit_user_script_unref(driver);
  host.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_signal_connect(host.view, "load-changed", G_CALLBACK(on_load_changed), &host);
  g_signal_connect(host.view, "create", G_CALLBACK(on_create), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(host.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &host);
  reply({{"ok", true}, {"ready", true}});
  gtk_main();
  g_io_channel_unref(in);
  return 0;
}
