// HTTPS-only transfers over libcurl for the updater: plain HTTP and every
// other protocol are refused, also on redirects; certificates are checked.
// Each call is independent and may run on any worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/base/result.h"

namespace vemo::facilities {

struct FetchOptions {
  std::string ca_file;     // extra trust anchor (tests); empty: the system's
  std::string user_agent;  // empty: none is sent
  long connect_timeout_s = 30;
  long total_timeout_s = 0;  // 0: no limit (downloads), the stall limit still applies
  uint64_t max_bytes = 0;    // 0: no limit
};

bool is_https_url(const std::string& url);

// Fetches a small text (a manifest). HTTP errors are errors.
Result<std::string> fetch_text(const std::string& url, const FetchOptions& options);

struct DownloadSink {
  // Called once before the first chunk (and for an empty body) with the
  // announced size, if the server announced one.
  std::function<void(std::optional<uint64_t> content_length)> started;
  // Each chunk as it arrives; false stops the transfer with the returned error.
  std::function<Status(const char* data, size_t size)> chunk;
};

Status download(const std::string& url, const FetchOptions& options, const DownloadSink& sink);

}  // namespace vemo::facilities
