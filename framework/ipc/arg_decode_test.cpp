/*
 * Tests ArgReader and describe_mismatch. A table drives each accessor kind through the decode
 * helper and compares either the decoded JSON or the exact error text. Further tests cover bytes
 * payloads, escaping and excerpting of long strings, byte bounds on texts and lists, and in-place
 * reads through value_of.
 */
#include "framework/ipc/arg_decode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vemo::ipc {
namespace {

// Selects which ArgReader accessor decode calls; integer, optional_any and value_of have no member
// here.
enum class Kind { kText, kOptText, kBool, kNumber, kOptUint, kList, kAny };

// Decodes `key` of `args` as `kind`; the decoded value as JSON (null for
// none) or the error text.
struct Decoded {
  // Tells which of value or error holds the outcome.
  bool ok;
  Json value;
  std::string error;
};

// Always reads key "k" for command "cmd", so every expected error text begins "invalid args `k`
// for command `cmd`".
Decoded decode(Kind kind, const Json& args, bool bytes = false) {
  ArgReader reader("cmd", args, bytes);
  // A plain result converts straight to JSON, e.g. a vector of strings to a JSON array, so all
  // kinds compare in one column.
  const auto wrap = [](auto result) -> Decoded {
    if (!result) return {false, nullptr, result.error()};
    return {true, Json(*result), ""};
  };
  // An empty optional becomes JSON null, so absent, null and a real value share the same
  // expected-value column.
  const auto wrap_opt = [](auto result) -> Decoded {
    if (!result) return {false, nullptr, result.error()};
    return {true, *result ? Json(**result) : Json(nullptr), ""};
  };
  switch (kind) {
    case Kind::kText: return wrap(reader.text("k"));
    case Kind::kOptText: return wrap_opt(reader.optional_text("k"));
    case Kind::kBool: return wrap(reader.boolean("k"));
    case Kind::kNumber: return wrap(reader.number("k"));
    case Kind::kOptUint: return wrap_opt(reader.optional_uint("k"));
    case Kind::kList: return wrap(reader.text_list("k"));
    case Kind::kAny: return wrap(reader.any("k"));
  }
  // Reached only for a value outside the enum; the value-initialized Decoded has ok false.
  return {};
}

// Shared by every row whose key is not found, including arguments that are not an object and a key
// differing in case.
constexpr const char* kMissing =
    "invalid args `k` for command `cmd`: command cmd missing required key k";

TEST(ArgDecode, KindsAcceptRefuseAndDescribe) {
  // Each row names its case for SCOPED_TRACE and holds an expected value when ok and an expected
  // error text otherwise.
  struct Row {
    const char* what;
    Kind kind;
    Json args;
    bool ok;
    Json value;         // when ok
    std::string error;  // when not ok
  };
  const std::vector<Row> rows = {
      {"text", Kind::kText, {{"k", "a"}}, true, "a", ""},
      {"text absent", Kind::kText, Json::object(), false, nullptr, kMissing},
      {"text null",
       Kind::kText,
       {{"k", nullptr}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: null, expected a string"},
      {"text from number",
       Kind::kText,
       {{"k", 12}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: integer `12`, expected a string"},
      {"optional text absent", Kind::kOptText, Json::object(), true, nullptr, ""},
      {"optional text null", Kind::kOptText, {{"k", nullptr}}, true, nullptr, ""},
      {"optional text empty stays empty", Kind::kOptText, {{"k", ""}}, true, "", ""},
      {"optional text from bool",
       Kind::kOptText,
       {{"k", true}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {"bool", Kind::kBool, {{"k", false}}, true, false, ""},
      {"bool from text",
       Kind::kBool,
       {{"k", "true"}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {"bool from 1",
       Kind::kBool,
       {{"k", 1}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {"number integer", Kind::kNumber, {{"k", 800}}, true, 800.0, ""},
      {"number negative", Kind::kNumber, {{"k", -3}}, true, -3.0, ""},
      {"number fraction", Kind::kNumber, {{"k", 1.5}}, true, 1.5, ""},
      {"number from digits",
       Kind::kNumber,
       {{"k", "12"}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: string \"12\", expected f64"},
      {"number null",
       Kind::kNumber,
       {{"k", nullptr}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: null, expected f64"},
      {"uint", Kind::kOptUint, {{"k", 60}}, true, 60, ""},
      {"uint max",
       Kind::kOptUint,
       {{"k", 18446744073709551615ULL}},
       true,
       18446744073709551615ULL,
       ""},
      {"uint absent", Kind::kOptUint, Json::object(), true, nullptr, ""},
      {"uint null", Kind::kOptUint, {{"k", nullptr}}, true, nullptr, ""},
      {"uint negative",
       Kind::kOptUint,
       {{"k", -1}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid value: integer `-1`, expected u64"},
      {"uint fraction",
       Kind::kOptUint,
       {{"k", 1.5}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: floating point `1.5`, expected u64"},
      {"uint from text",
       Kind::kOptUint,
       {{"k", "60"}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: string \"60\", expected u64"},
      {"list", Kind::kList, {{"k", {"a", "b"}}}, true, Json::array({"a", "b"}), ""},
      {"list empty", Kind::kList, {{"k", Json::array()}}, true, Json::array(), ""},
      {"list with a number",
       Kind::kList,
       {{"k", {"a", 2}}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: integer `2`, expected a string"},
      {"list from text",
       Kind::kList,
       {{"k", "a"}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: string \"a\", expected a sequence"},
      {"list from map",
       Kind::kList,
       {{"k", Json::object()}},
       false,
       nullptr,
       "invalid args `k` for command `cmd`: invalid type: map, expected a sequence"},
      {"any null kept", Kind::kAny, {{"k", nullptr}}, true, nullptr, ""},
      {"any object kept", Kind::kAny, {{"k", {{"a", 1}}}}, true, Json{{"a", 1}}, ""},
      {"any absent", Kind::kAny, Json::object(), false, nullptr, kMissing},
      {"args not an object", Kind::kText, Json::array({"k"}), false, nullptr, kMissing},
      {"args not an object, optional", Kind::kOptText, "k", true, nullptr, ""},
      {"key is case-sensitive", Kind::kText, {{"K", "a"}}, false, nullptr, kMissing},
  };
  // SCOPED_TRACE labels any failure with the row's name, and the streamed error shows the text of
  // an unexpected failure.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Decoded got = decode(row.kind, row.args);
    EXPECT_EQ(got.ok, row.ok) << got.error;
    if (row.ok) {
      EXPECT_EQ(got.value, row.value);
    } else {
      EXPECT_EQ(got.error, row.error);
    }
  }
}

TEST(ArgDecode, BytesPayloadIsRefusedForEveryKindEvenForOptionalKeys) {
  const std::string expected =
      "invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC call "
      "used a bytes payload";
  for (Kind kind : {Kind::kText, Kind::kOptText, Kind::kBool, Kind::kNumber, Kind::kOptUint,
                    Kind::kList, Kind::kAny}) {
    // Empty arguments suffice because lookup refuses before seeking the key; every kind must give
    // the very same text.
    const Decoded got = decode(kind, Json::object(), /*bytes=*/true);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, expected);
  }
}

TEST(ArgDecode, MismatchTextEscapesStrings) {
  // The embedded quote appears as \" inside the quoted string, escaped as JSON text escapes it.
  EXPECT_EQ(describe_mismatch(Json("a\"b"), "f64"),
            "invalid type: string \"a\\\"b\", expected f64");
}

// A bad value is quoted by its first characters only, never cutting one in
// two, with its length: a string of megabytes gives a short error text.
TEST(ArgDecode, MismatchQuotesAShortPrefixOfALongString) {
  // 4 << 20 is 4194304 bytes, the length that appears in the expected text.
  const std::string big(4 << 20, 'a');
  const Decoded got = decode(Kind::kNumber, {{"k", big}});
  ASSERT_FALSE(got.ok);
  // The excerpt keeps kQuotedPrefix 'a's, then an ellipsis, then the full byte length in
  // parentheses.
  EXPECT_EQ(got.error, "invalid args `k` for command `cmd`: invalid type: string \"" +
                           std::string(kQuotedPrefix, 'a') +
                           "\u2026\" (4194304 bytes), expected f64");
  // A character of two bytes across the cut is left out whole; quotes count
  // before escaping.
  const std::string accents = std::string(kQuotedPrefix - 1, 'a') + "\u00e9" + "zzz";
  // The é straddles the cut, so only kQuotedPrefix - 1 'a's remain before the ellipsis, and the
  // stated length counts é as two bytes.
  EXPECT_EQ(describe_mismatch(Json(accents), "f64"),
            "invalid type: string \"" + std::string(kQuotedPrefix - 1, 'a') + "\u2026\" (" +
                std::to_string(accents.size()) + " bytes), expected f64");
  // A string of exactly kQuotedPrefix quote marks is not cut, since the limit counts bytes before
  // escaping; the quoted output holds twice that many bytes and no ellipsis.
  std::string escaped;
  for (std::size_t i = 0; i < kQuotedPrefix; ++i) escaped += "\\\"";
  EXPECT_EQ(describe_mismatch(Json(std::string(kQuotedPrefix, '"')), "f64"),
            "invalid type: string \"" + escaped + "\", expected f64");
}

// A text past the bound its command sets is refused before it is copied;
// at the bound it is taken. A list counts its texts together.
TEST(ArgDecode, TextsPastTheirBoundAreRefused) {
  // "t" holds 10 bytes and list "l" totals 10, so a bound of 10 takes both and 9 refuses both.
  const Json args = {{"t", std::string(10, 'x')}, {"l", {"abcde", "fghij"}}};
  ArgReader reader("cmd", args, false);
  EXPECT_EQ(*reader.text("t", 10), std::string(10, 'x'));
  EXPECT_EQ(**reader.optional_text("t", 10), std::string(10, 'x'));
  EXPECT_EQ(reader.text_list("l", 10)->size(), 2U);
  const std::string past = "text of 10 bytes is longer than the 9 bytes allowed";
  EXPECT_EQ(reader.text("t", 9).error(), "invalid args `t` for command `cmd`: " + past);
  EXPECT_EQ(reader.optional_text("t", 9).error(), "invalid args `t` for command `cmd`: " + past);
  EXPECT_EQ(reader.text_list("l", 9).error(),
            "invalid args `l` for command `cmd`: texts of 10 bytes in all are longer than the 9 "
            "bytes allowed");
  // An absent optional key succeeds even with a bound of 0, since the bound applies only to a
  // present text.
  EXPECT_TRUE(reader.optional_text("absent", 0)->has_value() == false);
}

// A value of any kind is looked at where it is, not copied, and one whose
// JSON text would pass its bound is refused: a size sent with a million
// numbers beside it is refused without a walk over them all.
TEST(ArgDecode, ValuesAreReadInPlaceAndRefusedPastTheirBound) {
  // A million integers make the JSON text of "wide" far longer than 1024 bytes.
  Json wide = Json::array();
  for (int i = 0; i < 1000000; ++i) wide.push_back(i);
  const Json args = {{"size", {{"width", 800}, {"height", 600}}},
                     {"wide", {{"width", 800}, {"height", 600}, {"data", std::move(wide)}}},
                     {"none", nullptr}};
  ArgReader reader("set_size", args, false);
  // Comparing addresses shows value_of returns the element inside args, not a copy; a present null
  // counts as present for a required key.
  EXPECT_EQ(*reader.value_of("size", true, 1024), &args["size"]);
  EXPECT_EQ(*reader.value_of("none", true, 1024), &args["none"]);
  EXPECT_EQ(*reader.value_of("absent", false, 1024), nullptr);
  EXPECT_EQ(reader.value_of("absent", true).error(),
            "invalid args `absent` for command `set_size`: command set_size missing required key "
            "absent");
  // Refused at 1024 bytes even though width and height alone would fit; the million-item array
  // carries it past the bound.
  EXPECT_EQ(reader.value_of("wide", false, 1024).error(),
            "invalid args `wide` for command `set_size`: value takes more than the 1024 bytes "
            "allowed");
  // With the default unbounded limit the same large value is returned in place.
  EXPECT_EQ(*reader.value_of("wide", false), &args["wide"]);
}

}  // namespace
}  // namespace vemo::ipc
