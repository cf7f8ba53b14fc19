/*
 * Checks excerpt and quoted_excerpt against one table of inputs, from empty, through the 64-byte
 * bound, up to four megabytes. Each case gives both the plain and the JSON-quoted expected text.
 */
#include "framework/base/text_excerpt.h"

#include <string>

#include <gtest/gtest.h>

namespace vemo {
namespace {

// A value of megabytes shows as its first 64 bytes and its length, never with
// a character cut in two; a short one shows whole.
TEST(TextExcerpt, ShowsALongValueByItsStartAndLength) {
  const std::string ellipsis = "\u2026";
  const std::string a64(kExcerptBytes, 'a');
  const std::string a63(kExcerptBytes - 1, 'a');
  const std::string x64(kExcerptBytes, 'x');
  const std::string quotes(kExcerptBytes, '"');
  // Sixty-four quotes escape to 128 bytes plus two delimiters, yet they show whole because the
  // bound counts the raw bytes.
  std::string escaped_quotes = "\"";
  for (std::size_t i = 0; i < kExcerptBytes; ++i) escaped_quotes += "\\\"";
  escaped_quotes += '"';
  struct Case {
    std::string what;
    std::string text;
    std::string plain;
    std::string quoted;
  };
  // In "a character across the cut", é's lead byte sits at index 63 and its continuation at 64, so
  // the cut backs up to 63; the length is 63 + 2 + 2 = 67.
  const Case cases[] = {
      {"empty", "", "", "\"\""},
      {"short", "get_home_dir", "get_home_dir", "\"get_home_dir\""},
      {"at the bound", a64, a64, '"' + a64 + '"'},
      {"one past", a64 + 'b', a64 + ellipsis + " (65 bytes)",
       '"' + a64 + ellipsis + "\" (65 bytes)"},
      {"megabytes", std::string(4 << 20, 'x'), x64 + ellipsis + " (4194304 bytes)",
       '"' + x64 + ellipsis + "\" (4194304 bytes)"},
      {"a character across the cut", a63 + "\u00e9zz", a63 + ellipsis + " (67 bytes)",
       '"' + a63 + ellipsis + "\" (67 bytes)"},
      {"quotes count before escaping", quotes, quotes, escaped_quotes},
      {"ill-formed bytes", "a\xff", "a\xff", "\"a\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.text), c.plain) << c.what;
    EXPECT_EQ(quoted_excerpt(c.text), c.quoted) << c.what;
  }
}

}  // namespace
}  // namespace vemo
