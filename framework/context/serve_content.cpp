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

}  // namespace

Result<ResolvedContent> resolve_content(std::string_view path, const PackagedContent& content) {
  if (ends_with(path, "/")) path.remove_suffix(1);
  std::string requested = utf8_lossy(percent_decode(path));
  if (requested.empty()) {
    requested = "index.html";
  } else if (requested.front() == '/') {
    requested.erase(0, 1);
  }

  std::string key = content_key(requested);
  std::optional<std::vector<std::uint8_t>> bytes = content.get_file(key);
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

  if (ends_with(key, ".html")) {
    std::string text = utf8_lossy(*bytes);
    bytes->assign(text.begin(), text.end());
  }
  std::string mime = choose_mime_type(*bytes, requested);
  return ResolvedContent{std::move(*bytes), std::move(mime)};
}

ContentResponse serve_content(const ContentOrigin& content_origin, std::string_view url,
                              std::string_view security_policy, const PackagedContent& content) {
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  const std::string_view path = content_origin.path_of(url);

  ContentResponse response;
  Result<ResolvedContent> resolved = resolve_content(path, content);
  if (resolved.ok()) {
    response.status = 200;
    response.mime_type = resolved->mime_type;
    response.headers.emplace_back("Access-Control-Allow-Origin", content_origin.origin());
    response.headers.emplace_back("Content-Type", resolved->mime_type);
    if (!security_policy.empty()) {
      response.headers.emplace_back("Content-Security-Policy", std::string(security_policy));
    }
    response.body = std::move(resolved->bytes);
  } else {
    response.status = 500;
    response.mime_type = "text/plain";
    response.headers.emplace_back("Content-Type", "text/plain");
    response.headers.emplace_back("Access-Control-Allow-Origin", content_origin.origin());
    response.body.assign(resolved.error().begin(), resolved.error().end());
  }
  return response;
}

}  // namespace vemo::context
