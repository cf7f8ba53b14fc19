/*
 * Decides whether a URL belongs to the packaged content's origin and converts between content
 * paths and URLs. contains parses the URL with ParsedUrl and requires this scheme, host
 * kContentHost, no user info and no port; classify wraps that test into a CallOrigin that keeps
 * the URL. url_of and path_of work on plain text without parsing.
 */
#include "framework/context/content_origin.h"

#include "framework/context/parsed_url.h"

namespace vemo::context {

bool ContentOrigin::contains(std::string_view url) const {
  auto parsed = ParsedUrl::parse(url);
  // Requiring empty user info and no port keeps "user@localhost" and "localhost:8080" remote.
  return parsed && parsed->has_authority && parsed->scheme == scheme_ &&
         parsed->host == kContentHost && parsed->userinfo.empty() && !parsed->port;
}

CallOrigin ContentOrigin::classify(std::string_view page_url) const {
  if (contains(page_url)) return CallOrigin::local(std::string(page_url));
  return CallOrigin::remote(std::string(page_url));
}

std::string ContentOrigin::origin() const { return scheme_ + "://" + std::string(kContentHost); }

std::string ContentOrigin::url_of(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  out.reserve(scheme_.size() + kContentHost.size() + path.size() + 4);
  out.append(scheme_).append("://").append(kContentHost).append("/").append(path);
  return out;
}

std::string_view ContentOrigin::path_of(std::string_view url) const {
  std::string_view rest = url;
  // Plain prefix comparison, so unlike contains this is case-sensitive: an upper-case scheme or
  // host yields the empty path.
  if (!rest.starts_with(scheme_)) return {};
  rest.remove_prefix(scheme_.size());
  if (!rest.starts_with("://")) return {};
  rest.remove_prefix(3);
  if (!rest.starts_with(kContentHost)) return {};
  rest.remove_prefix(kContentHost.size());
  return rest;
}

}  // namespace vemo::context
