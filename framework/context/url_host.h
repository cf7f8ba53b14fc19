// The host parser of the WHATWG URL Standard: domains (through UTS #46
// domain-to-ASCII), IPv4 and IPv6 addresses and opaque hosts, each returned in
// its serialized form. Used by WebUrl; pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vemo::context {

// Parses `input` (the text between the authority's start and its end, still
// percent-encoded) as the host of a URL. `is_opaque` is true for the schemes
// that are not special, whose hosts are kept as written apart from
// percent-encoding. The result is the host's serialization: a lower-case
// ASCII domain, dotted IPv4, "[...]" IPv6, or the encoded opaque host.
// Failure texts: "invalid IPv6 address", "invalid IPv4 address", "invalid
// domain character", "invalid international domain name", "empty host".
Result<std::string> parse_url_host(std::string_view input, bool is_opaque);

// UTS #46 ToASCII with the settings of the URL Standard (no hyphen checks,
// no DNS length checks, non-transitional, bidi and joiner rules on). Exposed
// for the tests.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vemo::context
