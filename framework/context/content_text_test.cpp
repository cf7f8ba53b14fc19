#include "framework/context/content_text.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/context/content_key.h"

namespace vemo::context {
namespace {

TEST(ContentTextTest, PercentDecoding) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"a%20b", "a b"},
      {"%2F%2f", "//"},
      {"a+b", "a+b"},
      {"%", "%"},
      {"%2", "%2"},
      {"%zz%4", "%zz%4"},
      {"100%", "100%"},
      {"%41%", "A%"},
      {"%00x", std::string("\0x", 2)},
      {"%FF", "\xFF"},
      {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(ContentTextTest, LossyUtf8ReplacesEachInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ascii", "ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3", r},                                  // cut short at the end
      {"\xE2\x82", r},                              // one maximal subpart, one replacement
      {"\xE2\x82x", r + "x"},
      {"\xC0\xAF", r + r},                          // overlong: each byte on its own
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
      {"\x80\xBF", r + r},                          // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(ContentKeyTest, FormsTableKeys) {
  struct Case {
    std::string path;
    std::string key;
  } cases[] = {
      {"index.html", "/index.html"},
      {"/index.html", "/index.html"},
      {"assets/app.js", "/assets/app.js"},
      {"assets\\app.js", "/assets/app.js"},
      {"assets//app.js", "/assets/app.js"},
      {"//assets///app.js//", "/assets/app.js"},
      {"./assets/./app.js", "/assets/app.js"},
      {"a/../index.html", "/a/../index.html"},  // nothing is resolved
      {"..", "/.."},
      {"", "/"},
      {"/", "/"},
      {"./.", "/"},
      {"\\\\", "/"},
      {"C:/index.html", "C:/index.html"},
      {"\\\\server\\share\\index.html", "\\\\server\\share/index.html"},
      {std::string("a\0b/c", 5), std::string("/a\0b/c", 6)},
  };
  for (const Case& c : cases) EXPECT_EQ(content_key(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace vemo::context
