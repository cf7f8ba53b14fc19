/*
 * Table-driven tests of percent_decode and content_key: malformed escapes pass through unchanged,
 * while keys merge separators, drop "." and empty components, and keep "..", drive and share
 * prefixes and embedded NUL bytes.
 */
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
      {"plain", "plain"}, {"a%20b", "a b"},
      {"%2F%2f", "//"},   {"a+b", "a+b"},
      {"%", "%"},         {"%2", "%2"},
      {"%zz%4", "%zz%4"}, {"100%", "100%"},
      {"%41%", "A%"},     {"%00x", std::string("\0x", 2)},
      {"%FF", "\xFF"},    {"%%41", "%A"},
  };
  // "%%41" becomes "%A": the first "%" is not followed by hex digits and stays, then "%41"
  // decodes.
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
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
  // The NUL case builds both strings with explicit lengths, so the byte survives both the input
  // and the comparison.
  for (const Case& c : cases) EXPECT_EQ(content_key(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace vemo::context
