/*
 * Downloads over HTTPS only with libcurl, streaming each received chunk into the caller's
 * DownloadSink through on_write. A Transfer carries the sink, byte count and size limit into that
 * callback, and holds the reason when the callback stops the transfer. The sink hears started
 * once, with the announced length or none, before any chunk. fetch_text gathers a body into a
 * string under default limits.
 */
#include "framework/facilities/https_fetch.h"

#include <cctype>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace vemo::facilities {
namespace {

// call_once makes curl_global_init run a single time, however many downloads start and from
// whichever thread.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const DownloadSink* sink = nullptr;
  CURL* curl = nullptr;
  bool started = false;
  uint64_t received = 0;
  uint64_t max_bytes = 0;
  std::string error;  // set when our side stopped the transfer
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The length is read at the first chunk, once headers have arrived. A declared length over
  // max_bytes ends the transfer before the sink hears of it.
  if (!t->started) {
    t->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<uint64_t> total;
    if (length >= 0) total = static_cast<uint64_t>(length);
    if (t->max_bytes && total && *total > t->max_bytes) {
      t->error = fmt::format("the download is larger than {} bytes", t->max_bytes);
      // Returning a count other than n makes libcurl abort the transfer, while t.error keeps our
      // own reason.
      return 0;
    }
    if (t->sink->started) t->sink->started(total);
  }
  t->received += n;
  // The running count is checked too, since the length may be absent. With max_bytes 1048576, a
  // chunk that takes received to 1048577 stops it. A max_bytes of zero disables both checks.
  if (t->max_bytes && t->received > t->max_bytes) {
    t->error = fmt::format("the download is larger than {} bytes", t->max_bytes);
    return 0;
  }
  if (auto st = t->sink->chunk(data, n); !st) {
    t->error = st.error();
    return 0;
  }
  return n;
}

}  // namespace

bool is_https_url(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

Status download(const std::string& url, const FetchOptions& options, const DownloadSink& sink) {
  if (!is_https_url(url)) return make_error("only HTTPS addresses are allowed: " + url);
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return make_error("cannot start an HTTPS transfer");
  Transfer t;
  t.sink = &sink;
  t.curl = curl;
  t.max_bytes = options.max_bytes;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Both the request and any of up to five redirects are confined to https.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An HTTP status of 400 or above becomes a failure instead of a delivered body.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  if (!options.user_agent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  if (options.total_timeout_s > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(curl);
  // With an empty body on_write never runs, so started is reported here after a successful
  // transfer.
  if (rc == CURLE_OK && !t.started) {
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.started = true;
    if (sink.started)
      sink.started(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length))
                               : std::nullopt);
  }
  curl_easy_cleanup(curl);
  if (rc == CURLE_OK) return ok_status();
  // Our own reason from on_write wins over libcurl's text.
  if (!t.error.empty()) return make_error(t.error);
  std::string why = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  return make_error(fmt::format("cannot fetch {}: {}", url, why));
}

Result<std::string> fetch_text(const std::string& url, const FetchOptions& options) {
  std::string body;
  FetchOptions o = options;
  // Zero options become a 60 second total limit and a size cap of 1 << 20 = 1048576 bytes.
  if (o.total_timeout_s == 0) o.total_timeout_s = 60;
  if (o.max_bytes == 0) o.max_bytes = 1 << 20;
  DownloadSink sink;
  sink.chunk = [&body](const char* data, size_t size) -> Status {
    body.append(data, size);
    return ok_status();
  };
  if (auto st = download(url, o, sink); !st) return make_error(st.error());
  return body;
}

}  // namespace vemo::facilities
