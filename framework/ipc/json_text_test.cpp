#include "framework/ipc/json_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vemo::ipc {
namespace {

std::string library_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
  std::vector<Json> values = {
      "",
      "plain text of more than eight bytes",
      "a \"quoted\" word and a back\\slash",
      "line one\nline two\r\n\ttabbed\b\f",
      std::string("nul \0 inside", 12),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and \x7F",
      "ends in an escape\n",
      "\x01\x02\x1F",
      "ill-formed \xFF bytes \xE2\x82 go through the library",
      nullptr,
      42,
      Json::array({"x\ny", 1}),
      Json{{"k", "v\"w"}},
  };
  // Every ASCII byte alone, at the start, inside and at the end of a word, so
  // the word-at-a-time scan meets it in each position.
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    values.emplace_back(one);
    values.emplace_back(one + "0123456789abcdef");
    values.emplace_back("0123" + one + "456789abcdef");
    values.emplace_back("0123456789abcde" + one);
  }
  for (const Json& value : values) {
    EXPECT_EQ(dump_json(value), library_text(value)) << library_text(value);
  }
}

TEST(JsonText, AppendsToWhatIsThere) {
  std::string out = "[1,";
  append_json_string(out, "two\n");
  EXPECT_EQ(out, "[1,\"two\\n\"");
}

}  // namespace
}  // namespace vemo::ipc
