// The one URL splitter of the host: scheme, authority (user info, host, port)
// and the rest, for the decisions that need no more than that (where a page
// comes from, which scheme a launch argument names, what may be logged).
// Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vemo::context {

// How the text of a URL reached the program.
enum class UrlText {
  // From the engine or the configuration, in its final form: a space or a
  // control character anywhere is an error.
  kExact,
  // Typed or passed on by someone (a launch argument): spaces and controls
  // around it are dropped and tabs and line breaks inside it removed, as a
  // browser does with what is typed into its address bar.
  kTyped,
};

// The parts of an absolute URL. Scheme and host are in lower case; `rest` is
// everything after the authority (path, query, fragment). For the schemes of
// the web (http, https, ws, wss, ftp, file) a backslash ends the authority as
// a slash does, and all but file need a host.
struct ParsedUrl {
  std::string text;  // as given, less what a kTyped parse drops
  std::string scheme;
  bool has_authority = false;
  std::string userinfo;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string rest;

  static Result<ParsedUrl> parse(std::string_view text, UrlText form = UrlText::kExact);

  // "scheme://host[:port]", "" for a URL without an authority.
  std::string origin() const;
  // The text with its scheme in lower case, everything else as given.
  std::string href() const;

  bool operator==(const ParsedUrl&) const = default;
};

}  // namespace vemo::context
