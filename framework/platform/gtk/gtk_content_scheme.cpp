// The content scheme: requests of the program's own schemes answered by their
// handlers, on the main thread or, for work that takes long, on a thread of
// GLib's pool; confined child views are answered nothing.
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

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

#ifdef VEMO_TEST_HOOKS
// Test-hook builds write, when VEMO_TEST_SERVING_TRACE names a file, one line
// per answered request: the microseconds from the request's arrival to the
// moment the web view let go of the body (it has read all of it), and the URI.
// The benchmarks read it; nothing else does.
class ServingTrace {
 public:
  static ServingTrace* get() {
    static ServingTrace* trace = [] {
      const char* path = std::getenv("VEMO_TEST_SERVING_TRACE");
      std::FILE* out = path && *path ? std::fopen(path, "a") : nullptr;
      return out ? new ServingTrace(out) : nullptr;
    }();
    return trace;
  }
  void record(std::chrono::steady_clock::time_point since, const std::string& uri) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - since);
    std::fprintf(out_, "%lld %s\n", static_cast<long long>(us.count()), uri.c_str());
    std::fflush(out_);
  }

 private:
  explicit ServingTrace(std::FILE* out) : out_(out) {}
  std::FILE* out_;
};
#endif

// Where a request stands while it is answered: when it arrived (for the
// serving trace of test-hook builds) and what it asked for.
struct RequestStart {
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  std::string uri;
};

// Requests of the schemes being served: made off the main thread, or answered
// and still being read by the web view.
std::atomic<int> requests_in_flight{0};

// The body the web view reads: the response's own buffer, freed when the
// engine lets go of it.
struct HeldBody {
  ByteBuffer bytes;
  RequestStart start;
};

void release_body(gpointer data) {
  auto* body = static_cast<HeldBody*>(data);
#ifdef VEMO_TEST_HOOKS
  if (ServingTrace* trace = ServingTrace::get()) trace->record(body->start.at, body->start.uri);
#endif
  delete body;
  requests_in_flight.fetch_sub(1, std::memory_order_relaxed);
}

// The response headers as the engine takes them, made once for each list of
// headers: a packaged file's headers depend only on its type, so a handful of
// lists answer every request. Main thread only. A handler whose headers
// differ from one request to the next would fill the table; past its bound
// headers are made for each response instead.
SoupMessageHeaders* response_headers(const std::vector<std::pair<std::string, std::string>>& list) {
  using HeaderList = std::vector<std::pair<std::string, std::string>>;
  static auto* made = new std::map<HeaderList, SoupMessageHeaders*>();
  constexpr std::size_t kMaxLists = 64;
  auto it = made->find(list);
  if (it != made->end()) return soup_message_headers_ref(it->second);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : list) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (made->size() < kMaxLists) made->emplace(list, soup_message_headers_ref(headers));
  return headers;
}

// Answers `request` with `response`. The body goes to the web view without a
// copy: one GBytes over the response's buffer, read through one memory stream,
// freed when the engine is done with it.
void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response,
                           RequestStart start) {
  const gsize size = response.body.size();
  auto* body = new HeldBody{std::move(response.body), std::move(start)};
  requests_in_flight.fetch_add(1, std::memory_order_relaxed);
  GBytes* bytes = g_bytes_new_with_free_func(body->bytes.data(), size, release_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);  // the stream holds it
  WebKitURISchemeResponse* answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);  // the response holds it
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, response_headers(response.headers));
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

// What runs off the main thread: the work, and the request it answers.
struct OffMainThread {
  SchemeWork work;
  RequestStart start;
};

// Runs `work` on a thread of GLib's pool and answers `request` with its
// response back on the main thread. The task holds a reference to the request
// until then, so a request that the web view gave up in the meantime (its
// page or view gone) is still a live object; the engine drops its answer.
// The work holds everything it uses itself: nothing of the platform is
// touched after this returns.
void finish_off_main_thread(WebKitURISchemeRequest* request, SchemeWork work, RequestStart start) {
  requests_in_flight.fetch_add(1, std::memory_order_relaxed);
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* req = static_cast<WebKitURISchemeRequest*>(data);
        std::unique_ptr<SchemeResponse> response(
            static_cast<SchemeResponse*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
        auto* job = static_cast<OffMainThread*>(g_task_get_task_data(G_TASK(result)));
        requests_in_flight.fetch_sub(1, std::memory_order_relaxed);
        finish_scheme_request(
            req, response ? std::move(*response) : error_response("the file could not be served"),
            std::move(job->start));
        g_object_unref(req);
      },
      g_object_ref(request));
  g_task_set_task_data(task, new OffMainThread{std::move(work), std::move(start)},
                       [](gpointer data) { delete static_cast<OffMainThread*>(data); });
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto response = std::make_unique<SchemeResponse>();
    try {
      *response = static_cast<OffMainThread*>(data)->work.make();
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
  RequestStart start;
#ifdef VEMO_TEST_HOOKS
  if (ServingTrace::get() != nullptr) start.uri = uri;
#endif
  SchemeAnswer answer;
  try {
    answer = it->second(uri);
    // A lone request of work that may run here is made at once.
    if (auto* work = std::get_if<SchemeWork>(&answer);
        work != nullptr && work->at_once_when_idle &&
        requests_in_flight.load(std::memory_order_relaxed) == 0) {
      answer = work->make();
    }
  } catch (const std::exception& e) {
    answer = error_response(e.what());
  }
  if (SchemeResponse* now = std::get_if<SchemeResponse>(&answer)) {
    finish_scheme_request(request, std::move(*now), std::move(start));
  } else {
    finish_off_main_thread(request, std::move(std::get<SchemeWork>(answer)), std::move(start));
  }
}

Status GtkPlatform::register_scheme_impl(const std::string& scheme, SchemeHandler handler) {
  assert_engine_thread();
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
