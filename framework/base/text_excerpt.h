// How an error text shows a value that came from outside (a page's path, a
// command name): whole while it is short, else its first bytes and its length,
// so that a value of megabytes never makes an error of megabytes. Pure
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo {

// The most bytes of a value an error text shows.
inline constexpr std::size_t kExcerptBytes = 64;

// `text` as it is when it holds at most kExcerptBytes bytes; else its first
// bytes up to that bound (never a character cut in two), an ellipsis and its
// length: `aaaa… (4194304 bytes)`.
std::string excerpt(std::string_view text);

// The same as a JSON string literal: `"ab\"c"`, or `"aaaa…" (4194304 bytes)`,
// the bound counted before escaping; an ill-formed sequence shows as U+FFFD.
std::string quoted_excerpt(std::string_view text);

}  // namespace vemo
