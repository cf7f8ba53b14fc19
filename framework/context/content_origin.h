// Where a page comes from. The packaged content is served under exactly one
// origin, "<content scheme>://localhost" (the content scheme is the
// configuration's); a page is local content only when its URL has that scheme
// and that host, and every other page is remote. Look-alike hosts
// ("https://<content scheme>.example", "<content scheme>://localhost.example")
// are remote.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vemo::context {

inline constexpr std::string_view kContentHost = "localhost";

// The parts of an absolute URL that decide its origin. Scheme and host are in
// lower case; `rest` is everything after the authority (path, query, fragment).
struct ParsedUrl {
  std::string text;  // as given
  std::string scheme;
  bool has_authority = false;
  std::string userinfo;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string rest;

  // Absolute URLs only; a web URL ("http", "https") needs a host.
  static Result<ParsedUrl> parse(std::string_view text);
  bool operator==(const ParsedUrl&) const = default;
};

// The origin of one page call, from the URL of the page that made it.
struct CallOrigin {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kRemote;
  std::string url;  // the calling page's URL (kept for remote pattern matching)

  static CallOrigin local(std::string url = {}) { return {Kind::kLocal, std::move(url)}; }
  static CallOrigin remote(std::string url) { return {Kind::kRemote, std::move(url)}; }
  bool is_local() const { return kind == Kind::kLocal; }
};

// The origin of the packaged content under one scheme (lower case). A value
// that is never changed after construction, so any thread may use it.
class ContentOrigin {
 public:
  explicit ContentOrigin(std::string scheme) : scheme_(std::move(scheme)) {}

  const std::string& scheme() const { return scheme_; }
  // True only for URLs of the packaged content: this scheme, host
  // kContentHost, no user info and no port.
  bool contains(std::string_view url) const;
  // Local for the packaged content, remote for everything else (unparsable included).
  CallOrigin classify(std::string_view page_url) const;
  // "<scheme>://localhost/<path>" for a path of the packaged content.
  std::string url_of(std::string_view path) const;
  // What follows "<scheme>://localhost" in `url` as the scheme handler receives
  // it, or the empty path for any other URL.
  std::string_view path_of(std::string_view url) const;

 private:
  std::string scheme_;
};

}  // namespace vemo::context
