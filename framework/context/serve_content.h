// Answering the content scheme's requests from the packaged web content.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/byte_buffer.h"
#include "framework/base/result.h"
#include "framework/context/content_origin.h"
#include "framework/context/packaged_content.h"

namespace vemo::context {

// A finished response of the content scheme. Headers keep their order.
struct ContentResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  ByteBuffer body;
  std::string mime_type;
};

struct ResolvedContent {
  ByteBuffer bytes;
  std::string mime_type;
};

// The response for `url`, a URL of `content_origin` as the scheme handler
// receives it ("<scheme>://localhost/<path>"; any other URL is answered with
// the entry page). "Access-Control-Allow-Origin" names the content origin
// only, whoever asks: a page of another origin cannot read packaged files.
// A non-empty `security_policy` is sent as "Content-Security-Policy" with
// every file served. Safe to call from any thread.
ContentResponse serve_content(const ContentOrigin& content_origin, std::string_view url,
                              std::string_view security_policy, const PackagedContent& content);

// The recorded decoded size of the file that `url` names itself (before any
// fallback), 0 when it names none. One lookup, no decoding: it tells a caller
// how long serving the URL will take before it starts.
std::size_t requested_file_size(const ContentOrigin& content_origin, std::string_view url,
                                const PackagedContent& content);

// The bytes and MIME type for a request path, falling back to "<path>.html",
// "<path>/index.html" and finally "index.html"; the failure text is
// "asset not found: <path>".
Result<ResolvedContent> resolve_content(std::string_view path, const PackagedContent& content);

}  // namespace vemo::context
