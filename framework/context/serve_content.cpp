/*
 * Answers content-scheme requests from a PackagedContent table. serve_content cuts the URL down to
 * its path, and resolve_content turns that path into a table key and walks a fixed fallback chain.
 * The result becomes either a 200 response with origin, type and optional policy headers, or a 500
 * plain-text response carrying the error message. requested_path is the shared normalisation, so
 * requested_file_size looks up the same first key that resolving tries, and no state is kept
 * between calls.
 */
#include "framework/context/serve_content.h"

#include <spdlog/spdlog.h>

#include <optional>

#include "framework/base/utf8_text.h"
#include "framework/context/content_key.h"
#include "framework/context/content_origin.h"
#include "framework/context/content_text.h"
#include "framework/context/mime_type.h"

namespace vemo::context {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The request path as the table is asked for it: one trailing "/" dropped,
// percent-decoded, read as UTF-8, "index.html" for nothing, one leading "/"
// dropped.
std::string requested_path(std::string_view path) {
  // Only one slash is removed, and before decoding, so "/bar/" becomes "bar" while a trailing
  // encoded "%2F" survives into the key.
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string requested = utf8_lossy(percent_decode(path));
  // The root "/" and an empty path both reach here as "" and so name the entry page.
  if (requested.empty()) {
    requested = "index.html";
  } else if (requested.front() == '/') {
    requested.erase(0, 1);
  }
  return requested;
}

// The path part of a content URL, without its query and fragment.
std::string_view url_path(const ContentOrigin& content_origin, std::string_view url) {
  // The first '?' or '#' ends the path, whichever comes first: "index.html#top?x=1" keeps
  // "index.html".
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  return content_origin.path_of(url);
}

}  // namespace

std::size_t requested_file_size(const ContentOrigin& content_origin, std::string_view url,
                                const PackagedContent& content) {
  const std::string key = content_key(requested_path(url_path(content_origin, url)));
  // No fallback is tried, so "/foo" reports 0 even though foo.html would be served for it.
  return content.decoded_size(key).value_or(0);
}

Result<ResolvedContent> resolve_content(std::string_view path, const PackagedContent& content) {
  const std::string requested = requested_path(path);

  std::string key = content_key(requested);
  std::optional<ByteBuffer> bytes = content.get_file(key);
  // Each miss tries the next candidate in turn; the debug lines name the requested path rather
  // than the key, and the tests compare them exactly.
  if (!bytes) {
    spdlog::debug("Asset `{}` not found; fallback to {}.html", requested, requested);
    key = content_key(requested + ".html");
    bytes = content.get_file(key);
  }
  if (!bytes) {
    spdlog::debug("Asset `{}` not found; fallback to {}/index.html", requested, requested);
    key = content_key(requested + "/index.html");
    bytes = content.get_file(key);
  }
  if (!bytes) {
    spdlog::debug("Asset `{}` not found; fallback to index.html", requested);
    key = content_key("index.html");
    bytes = content.get_file(key);
  }
  if (!bytes) {
    std::string message = "asset not found: " + requested;
    spdlog::error("{}", message);
    return make_error(std::move(message));
  }

  // The key that matched is checked, so a page reached by fallback gets the same UTF-8 repair.
  if (ends_with(key, ".html")) {
    // A page that is valid UTF-8 (every page the build ships) is served as it
    // is, without a decoded copy.
    if (!is_valid_utf8(bytes->text())) *bytes = ByteBuffer::copy_of(utf8_lossy(bytes->span()));
  }
  // Typed from the bytes and the requested path, not the matched key: in the tests "/x.svg" served
  // from index.html is still image/svg+xml.
  std::string mime = choose_mime_type(bytes->span(), requested);
  return ResolvedContent{std::move(*bytes), std::move(mime)};
}

ContentResponse serve_content(const ContentOrigin& content_origin, std::string_view url,
                              std::string_view security_policy, const PackagedContent& content) {
  const std::string_view path = url_path(content_origin, url);

  ContentResponse response;
  Result<ResolvedContent> resolved = resolve_content(path, content);
  if (resolved.ok()) {
    response.status = 200;
    response.mime_type = resolved->mime_type;
    // Header order is compared by the tests: origin, type, then policy.
    response.headers.emplace_back("Access-Control-Allow-Origin", content_origin.origin());
    response.headers.emplace_back("Content-Type", resolved->mime_type);
    if (!security_policy.empty()) {
      response.headers.emplace_back("Content-Security-Policy", std::string(security_policy));
    }
    response.body = std::move(resolved->bytes);
  } else {
    // Error responses never carry the policy, and list Content-Type before the origin header.
    response.status = 500;
    response.mime_type = "text/plain";
    response.headers.emplace_back("Content-Type", "text/plain");
    response.headers.emplace_back("Access-Control-Allow-Origin", content_origin.origin());
    response.body = ByteBuffer::copy_of(resolved.error());
  }
  return response;
}

}  // namespace vemo::context
