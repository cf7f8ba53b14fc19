#include "framework/context/content_origin.h"

#include <charconv>

namespace vemo::context {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<ParsedUrl> ParsedUrl::parse(std::string_view text) {
  ParsedUrl url;
  url.text = std::string(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
    return make_error("not an absolute URL: \"" + std::string(text) + "\"");
  }
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return make_error("invalid URL scheme in \"" + std::string(text) + "\"");
    }
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return make_error("URL contains a space or control character");
    }
  }
  url.scheme = lowered(text.substr(0, colon));
  std::string_view after = text.substr(colon + 1);
  if (after.starts_with("//")) {
    url.has_authority = true;
    after.remove_prefix(2);
    const std::size_t end = after.find_first_of("/?#");
    std::string_view authority = after.substr(0, end);
    url.rest = end == std::string_view::npos ? std::string() : std::string(after.substr(end));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return make_error("unterminated IPv6 address in URL");
      host = authority.substr(0, close + 1);
      const std::string_view tail = authority.substr(close + 1);
      if (!tail.empty()) {
        if (tail[0] != ':') return make_error("invalid URL authority");
        port = tail.substr(1);
      }
    } else if (const std::size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    if (!port.empty()) {
      unsigned value = 0;
      const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
      if (ec != std::errc() || p != port.data() + port.size() || value > 65535) {
        return make_error("invalid port in URL \"" + std::string(text) + "\"");
      }
      url.port = static_cast<std::uint16_t>(value);
    }
    url.host = lowered(host);
  } else {
    url.rest = std::string(after);
  }
  if ((url.scheme == "http" || url.scheme == "https") && url.host.empty()) {
    return make_error("web URL without a host: \"" + std::string(text) + "\"");
  }
  return url;
}

bool ContentOrigin::contains(std::string_view url) const {
  auto parsed = ParsedUrl::parse(url);
  return parsed && parsed->has_authority && parsed->scheme == scheme_ &&
         parsed->host == kContentHost && parsed->userinfo.empty() && !parsed->port;
}

CallOrigin ContentOrigin::classify(std::string_view page_url) const {
  if (contains(page_url)) return CallOrigin::local(std::string(page_url));
  return CallOrigin::remote(std::string(page_url));
}

std::string ContentOrigin::url_of(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  out.reserve(scheme_.size() + kContentHost.size() + path.size() + 4);
  out.append(scheme_).append("://").append(kContentHost).append("/").append(path);
  return out;
}

std::string_view ContentOrigin::path_of(std::string_view url) const {
  std::string_view rest = url;
  if (!rest.starts_with(scheme_)) return {};
  rest.remove_prefix(scheme_.size());
  if (!rest.starts_with("://")) return {};
  rest.remove_prefix(3);
  if (!rest.starts_with(kContentHost)) return {};
  rest.remove_prefix(kContentHost.size());
  return rest;
}

}  // namespace vemo::context
