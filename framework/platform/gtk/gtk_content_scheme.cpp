// The content scheme: requests of the program's own schemes answered by their
// handlers, on the main thread or, for work that takes long, on a thread of
// GLib's pool; confined child views are answered nothing.
#include <libsoup/soup.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {
namespace {

struct SchemeData {
  GtkPlatform* platform;
  std::string scheme;
};

SchemeResponse error_response(const char* text) {
  return SchemeResponse{500, "text/plain", ByteBuffer::copy_of(std::string_view(text)), {}};
}

// Answers `request` with `response`. The body goes to the web view without a
// copy: the GBytes takes the buffer over and frees it when the engine is done.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  const gsize size = response.body.size();
  auto* body = new ByteBuffer(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer data) { delete static_cast<ByteBuffer*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Runs `work` on a thread of GLib's pool and answers `request` with its
// response back on the main thread. The task holds a reference to the request
// until then, so a request that the web view gave up in the meantime (its
// page or view gone) is still a live object; the engine drops its answer.
// The work holds everything it uses itself: nothing of the platform is
// touched after this returns.
void finish_off_main_thread(WebKitURISchemeRequest* request, SchemeWork work) {
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* req = static_cast<WebKitURISchemeRequest*>(data);
        std::unique_ptr<SchemeResponse> response(
            static_cast<SchemeResponse*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        finish_scheme_request(
            req, response ? std::move(*response) : error_response("the file could not be served"));
        g_object_unref(req);
      },
      g_object_ref(request));
  g_task_set_task_data(task, new SchemeWork(std::move(work)),
                       [](gpointer data) { delete static_cast<SchemeWork*>(data); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto response = std::make_unique<SchemeResponse>();
    try {
      *response = (*static_cast<SchemeWork*>(data))();
    } catch (const std::exception& e) {
      *response = error_response(e.what());
    } catch (...) {
      *response = error_response("the file could not be served");
    }
    g_task_return_pointer(t, response.release(),
                          [](gpointer p) { delete static_cast<SchemeResponse*>(p); });
  });
  g_object_unref(task);
}

}  // namespace

void GtkPlatform::on_scheme_request(WebKitURISchemeRequest* request, const std::string& scheme) {
  auto it = schemes_.find(scheme);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const ChildEntry* child = from ? child_of(from) : nullptr;
  if (child != nullptr && child->allowed_url) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served to this view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (it == schemes_.end() || uri == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown scheme");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  SchemeAnswer answer;
  try {
    answer = it->second(uri);
  } catch (const std::exception& e) {
    answer = error_response(e.what());
  }
  if (SchemeResponse* now = std::get_if<SchemeResponse>(&answer)) {
    finish_scheme_request(request, std::move(*now));
  } else {
    finish_off_main_thread(request, std::move(std::get<SchemeWork>(answer)));
  }
}

Status GtkPlatform::register_scheme_impl(const std::string& scheme, SchemeHandler handler) {
  if (!windows_.empty()) return make_error("schemes are registered before the first window");
  schemes_[scheme] = std::move(handler);
  webkit_web_context_register_uri_scheme(
      context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* d = static_cast<SchemeData*>(data);
        d->platform->on_scheme_request(request, d->scheme);
      },
      new SchemeData{this, scheme}, [](gpointer data) { delete static_cast<SchemeData*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return ok_status();
}

}  // namespace vemo::platform
