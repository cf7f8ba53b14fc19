// Where a page comes from. The packaged content is served under exactly one
// origin, "<content scheme>://localhost" (the content scheme is the
// configuration's); a page is local content only when its URL has that scheme
// and that host, and every other page is remote. Look-alike hosts
// ("https://<content scheme>.example", "<content scheme>://localhost.example")
// are remote.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vemo::context {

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

// The origin of the packaged content under one scheme (lower case). A value
// that is never changed after construction, so any thread may use it.
class ContentOrigin {
 public:
  explicit ContentOrigin(std::string scheme) : scheme_(std::move(scheme)) {}

  const std::string& scheme() const { return scheme_; }
  // "<scheme>://localhost", the origin of every packaged page.
  std::string origin() const;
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
