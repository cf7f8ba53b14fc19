#include "framework/context/parsed_url.h"

#include <algorithm>
#include <charconv>
#include <cstring>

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
bool is_space_or_control(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Code points that may not stand in a host name.
bool forbidden_in_host(char c) {
  return is_space_or_control(c) || std::strchr("#/:<>?@[\\]^|", c) != nullptr;
}

bool valid_ipv6_literal(std::string_view inner) {
  return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
  });
}

// What a browser keeps of a typed address.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Fills user info, host and port from the authority text.
Status split_authority(std::string_view authority, std::string_view text, ParsedUrl& url) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return make_error("unterminated IPv6 address in URL");
    if (!valid_ipv6_literal(authority.substr(1, close - 1)))
      return make_error("invalid IPv6 address in URL");
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return make_error("invalid URL authority");
      port = tail.substr(1);
    }
  } else {
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (std::any_of(host.begin(), host.end(), forbidden_in_host)) {
      return make_error("invalid host in URL \"" + std::string(text) + "\"");
    }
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
  return ok_status();
}

}  // namespace

Result<ParsedUrl> ParsedUrl::parse(std::string_view given, UrlText form) {
  ParsedUrl url;
  url.text = form == UrlText::kTyped ? cleaned(given) : std::string(given);
  const std::string_view text = url.text;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
    return make_error("not an absolute URL: \"" + std::string(text) + "\"");
  }
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return make_error("invalid URL scheme in \"" + std::string(text) + "\"");
    }
  }
  if (form == UrlText::kExact && std::any_of(text.begin(), text.end(), is_space_or_control)) {
    return make_error("URL contains a space or control character");
  }
  url.scheme = lowered(text.substr(0, colon));
  const bool special = is_special(url.scheme);
  std::string_view after = text.substr(colon + 1);
  if (after.starts_with("//")) {
    url.has_authority = true;
    after.remove_prefix(2);
    const std::size_t end = after.find_first_of(special ? "/?#\\" : "/?#");
    url.rest = end == std::string_view::npos ? std::string() : std::string(after.substr(end));
    if (auto split = split_authority(after.substr(0, end), text, url); !split)
      return Error{split.error()};
  } else {
    url.rest = std::string(after);
  }
  if (special && url.scheme != "file" && url.host.empty()) {
    return make_error("web URL without a host: \"" + std::string(text) + "\"");
  }
  return url;
}

std::string ParsedUrl::origin() const {
  if (!has_authority) return {};
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string ParsedUrl::href() const { return scheme + text.substr(scheme.size()); }

}  // namespace vemo::context
