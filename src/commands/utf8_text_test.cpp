/*
 * Table test of utf8_lossy and is_valid_utf8. For each input it checks the exact replaced output,
 * checks that is_valid_utf8 holds just when lossy decoding returns the input unchanged, and checks
 * that every lossy output is itself valid.
 */
#include "src/commands/utf8_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vemo::app::local {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Text, LossyDecodingReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"h\xC3\xA9", "h\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // a four-byte character
      {"a\xC3", std::string("a") + R},                        // cut after the lead byte
      {"\xA9z", std::string(R) + "z"},                        // the continuation alone
      {"\xE2\x82", R},                                        // truncated three-byte: one U+FFFD
      {"\xE2\x82" "A", std::string(R) + "A"},
      {"\xFF\xFE\x41", std::string(R) + R + "A"},
      {"\xC0\xAF", std::string(R) + R},                       // overlong
      {"\xED\xA0\x80", std::string(R) + R + R},               // surrogate
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},       // above U+10FFFF
      {"\xF0\x9F\x98", R},                                    // truncated four-byte
  };
  for (const auto& c : cases) {
    // PrintToString shows the input's bytes in a failure message, where raw bytes would not print
    // readably.
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

}  // namespace
}  // namespace vemo::app::local
