// Where a page comes from. The packaged content is served under exactly one
// origin, "vemo-app://localhost"; a page is local content only when its URL has
// that scheme and that host, and every other page is remote. Look-alike hosts
// ("https://vemo-app.example", "vemo-app://localhost.example") are remote.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vemo::context {

inline constexpr std::string_view kContentScheme = "vemo-app";
inline constexpr std::string_view kContentHost = "localhost";

// The origin of one page call, from the URL of the page that made it.
struct CallOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kRemote;
  std::string url;  // the calling page's URL (kept for remote pattern matching)

  static CallOrigin local(std::string url = {}) { return {Kind::kLocal, std::move(url)}; }
  static CallOrigin remote(std::string url) { return {Kind::kRemote, std::move(url)}; }
  bool is_local() const { return kind == Kind::kLocal; }
};

// True only for URLs of the packaged content: scheme kContentScheme, host
// kContentHost, no user info and no port.
bool is_content_url(std::string_view url);
// Local for the packaged content, remote for everything else (unparsable included).
CallOrigin classify_origin(std::string_view page_url);
// "vemo-app://localhost/<path>" for a path of the packaged content.
std::string content_url(std::string_view path);

}  // namespace vemo::context
