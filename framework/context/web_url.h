// A URL as the WHATWG URL Standard parses it: the basic URL parser (without
// state override) and the serializers, giving the same parts a web page reads
// from its URL objects. The agent browser checks and normalises the addresses
// it is handed with it; the simpler ParsedUrl splitter stays the tool for the
// host's own origin decisions.
// A value type; parse() is pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vemo::context {

class WebUrl {
 public:
  // Parses `input` against `base` (none: the input must be absolute). Invalid
  // UTF-8 in the input reads as U+FFFD. A failure carries a short text such as
  // "relative URL without a base", "empty host", "invalid port number",
  // "invalid IPv4 address", "invalid IPv6 address" or "invalid domain
  // character".
  static Result<WebUrl> parse(std::string_view input, const WebUrl* base = nullptr);

  // The serialization ("href").
  std::string href() const;
  // "scheme://host[:port]" for the special schemes but file, and blob URLs
  // whose path is an http(s) URL; "null" for every other (opaque) origin.
  std::string origin() const;

  const std::string& scheme() const { return scheme_; }
  std::string protocol() const { return scheme_ + ":"; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Host and port as "host[:port]"; "" when there is no host.
  std::string host() const;
  std::string hostname() const { return host_.value_or(""); }
  bool has_host() const { return host_.has_value(); }
  // The port in decimal, "" when absent or the scheme's default.
  std::string port() const;
  std::optional<std::uint16_t> port_number() const { return port_; }
  std::string pathname() const;
  // "?query" and "#fragment", "" when absent or empty.
  std::string search() const;
  std::string hash() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;

 private:
  friend class WebUrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialized
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // exactly one entry when opaque
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace vemo::context
