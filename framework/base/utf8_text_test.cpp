#include "framework/base/utf8_text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vemo {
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
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte character
      {"a\xC3", std::string("a") + R},           // cut after the lead byte
      {"\xA9z", std::string(R) + "z"},           // the continuation alone
      {"\xE2\x82", R},                           // truncated three-byte: one U+FFFD
      {"\xE2\x82"
       "A",
       std::string(R) + "A"},
      {"\xFF\xFE\x41", std::string(R) + R + "A"},
      {"\xC0\xAF", std::string(R) + R},                  // overlong
      {"\xED\xA0\x80", std::string(R) + R + R},          // surrogate
      {"\xF4\x90\x80\x80", std::string(R) + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},                               // truncated four-byte
      {"0123456789\xF0\x9F\x98\x80\xFF"
       "abcdefghij\xE2\x82",
       std::string("0123456789\xF0\x9F\x98\x80") + R + "abcdefghij" + R},  // among ASCII words
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // The one-pass decoding counts what the page will count in the text.
    const DecodedText decoded = DecodedText::decode(c.in);
    EXPECT_EQ(decoded.text(), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(std::optional<std::size_t>(decoded.utf16_units()), utf16_length(c.out))
        << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

// The decoding as content serving relies on it: invalid sequences in a
// packaged page or a request path.
TEST(Utf8Text, LossyUtf8ReplacesEachInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut short at the end
      {"\xE2\x82", r},  // one maximal subpart, one replacement
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},                  // overlong: each byte on its own
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\xBF", r + r},                  // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

// The decoding as the system information relies on it: host names and
// folder paths.
TEST(Utf8Text, LossyUtf8) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Row> rows = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},          // overlong form
      {"\xED\xA0\x80", r + r + r},  // a surrogate
      {"\xE2\x82", r},              // cut short at the end
      {"\xE2\x82"
       "A",
       r + "A"},                            // cut short before a letter
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& row : rows) EXPECT_EQ(utf8_lossy(row.in), row.out);
}

TEST(Utf8Text, ByteSpansDecodeLikeText) {
  const std::vector<std::uint8_t> bytes = {'o', 'k', 0xFF, 0xE2, 0x82};
  EXPECT_EQ(utf8_lossy(std::span<const std::uint8_t>(bytes)), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Text, Utf16LengthCountsWhatAPageScriptCounts) {
  struct Row {
    std::string in;
    std::optional<std::size_t> units;
  };
  const std::vector<Row> rows = {
      {"", 0},
      {"sixteen ascii ch", 16},  // whole words of ASCII
      {"caf\xC3\xA9", 4},        // two bytes, one unit
      {"\xE2\x82\xAC", 1},       // three bytes, one unit
      {"\xF0\x9F\x98\x80", 2},   // four bytes, a surrogate pair
      {"0123456789\xF0\x9F\x98\x80"
       "0123456789",
       22},  // astral between ASCII words
      {"ok\xFF", std::nullopt},
      {"\xE2\x82", std::nullopt},      // cut short
      {"\xED\xA0\x80", std::nullopt},  // a surrogate written as UTF-8
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf16_length(row.in), row.units) << testing::PrintToString(row.in);
  }
}

TEST(Utf8Text, CutNeverSplitsACharacter) {
  struct Row {
    std::string text;
    std::size_t at;
    std::size_t cut;
  };
  const std::string euro = "\xE2\x82\xAC";
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::vector<Row> rows = {
      {"abc", 2, 2},
      {"abc", 9, 3},             // past the end: the whole text
      {"a" + euro + "b", 1, 1},  // before the lead byte
      {"a" + euro + "b", 2, 1},  // inside: back to the lead byte
      {"a" + euro + "b", 3, 1},  // the last continuation byte still missing
      {"a" + euro + "b", 4, 4},  // right after it
      {"a" + smile, 4, 1},       // a text read up to `at`, ending unfinished
      {"a" + smile, 5, 5},       // ... and finished
      {"caf\xC3\xA9", 4, 3},
      {"\x80\x80\x80\x80\x80", 3, 3},  // no lead byte: nothing to keep whole
      {euro, 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf8_cut(row.text, row.at), row.cut)
        << testing::PrintToString(row.text) << " at " << row.at;
  }
}

}  // namespace
}  // namespace vemo
