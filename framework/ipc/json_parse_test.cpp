#include "framework/ipc/json_parse.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace vemo::ipc {
namespace {

std::string nested_arrays(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  text.append(depth, '}');
  return text;
}

// An object of `count` members "k0".."k<count-1>", then the members of `again`
// a second time with the value -1.
std::string wide_object(std::size_t count, const std::vector<std::size_t>& again = {}) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  for (std::size_t i : again) text += "\"k" + std::to_string(i) + "\":-1,";
  text.back() = '}';
  return text;
}

using Places = std::vector<std::optional<std::string>>;

TEST(ParseJson, BoundsTheNestingWithoutRecursion) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t max_depth;
    bool too_deep;
    Places at;
    std::string value;  // the value read, as compact JSON; "discarded" when not JSON
  };
  const std::string deep = nested_arrays(100000);
  const Case cases[] = {
      {"scalars and containers",
       R"({"b":[1,-2,3.5,"x",true,null],"a":{}})",
       128,
       false,
       {},
       R"({"b":[1,-2,3.5,"x",true,null],"a":{}})"},
      {"a later key wins in its first place",
       R"({"a":1,"b":2,"a":3})",
       128,
       false,
       {},
       R"({"a":3,"b":2})"},
      {"a later key wins in its first place in a wide object",
       R"({"w":)" + wide_object(40, {3, 39, 3}) + "}",
       128,
       false,
       {},
       [] {
         Json w = Json::parse(wide_object(40));
         w["k3"] = -1;
         w["k39"] = -1;
         return Json{{"w", w}}.dump();
       }()},
      {"not JSON", "{not json", 128, false, {}, "discarded"},
      {"cut short", "[[[]", 128, false, {}, "discarded"},
      {"exactly at the bound", nested_arrays(4), 4, false, {}, "[[[[]]]]"},
      {"one past the bound: the part within is kept",
       nested_arrays(5),
       4,
       true,
       {std::nullopt, std::nullopt},
       "[[[[]]]]"},
      {"the whole text past a bound of 0", "[]", 0, true, {}, "discarded"},
      {"under a key, and reading goes on after it",
       R"({"cmd":"c","args":{"v":[[[]]],"w":2},"z":[1]})",
       3,
       true,
       {"args", "v"},
       R"({"cmd":"c","args":{"v":[],"w":2},"z":[1]})"},
      {"the first of two is named",
       R"({"x":[[[[]]]],"y":[[[[]]]]})",
       4,
       true,
       {"x", std::nullopt},
       R"({"x":[[[]]],"y":[[[]]]})"},
      {"a container closed before the fault keeps no place",
       R"({"p":{"q":[]},"r":[[[]]]})",
       3,
       true,
       {"r", std::nullopt},
       R"({"p":{"q":[]},"r":[[]]})"},
      {"100,000 deep under a key",
       R"({"cmd":"c","args":{"v":)" + deep + R"(,"w":2},"z":[1]})",
       128,
       true,
       {"args", "v"},
       ""},
      {"100,000 deep objects",
       R"({"args":)" + nested_objects(100000) + "}",
       128,
       true,
       {"args", "a"},
       ""},
      {"100,000 deep in an array", "[" + deep + ",7]", 128, true, {std::nullopt, std::nullopt}, ""},
      {"100,000 deep, not closed",
       deep.substr(0, 100000),
       128,
       true,
       {std::nullopt, std::nullopt},
       "discarded"},
  };
  for (const auto& c : cases) {
    const ParsedJson parsed = parse_json(c.text, c.max_depth);
    EXPECT_EQ(parsed.too_deep, c.too_deep) << c.name;
    EXPECT_EQ(parsed.too_deep_at, c.at) << c.name;
    const std::string value = parsed.value.is_discarded() ? "discarded" : parsed.value.dump();
    if (!c.value.empty()) {
      EXPECT_EQ(value, c.value) << c.name;
    }
  }
}

TEST(ParseJson, KeepsTheOrderOfKeysAndLargeNumbers) {
  const std::string text =
      R"({"z":1,"a":{"y":18446744073709551615,"b":-9223372036854775808},"m":"\u00e9"})";
  const ParsedJson parsed = parse_json(text);
  ASSERT_FALSE(parsed.too_deep);
  EXPECT_EQ(parsed.value, Json::parse(text));
  EXPECT_EQ(parsed.value.dump(), Json::parse(text).dump());
}

// Each new member is looked up among those read before it; the time to read
// an object grows with its size, not with the square of it. The floor is an
// array of the same keys and values, which is read without any lookup and
// meets the same caches and the same load: a wide object costs a few times
// that, where quadratic reading costs thousands of times as much.
TEST(ParseJson, ReadsWideObjectsInLinearTime) {
  constexpr std::size_t kMembers = 100000;
  const std::string object = wide_object(kMembers);
  std::string pairs = object;
  pairs.front() = '[';
  pairs.back() = ']';
  for (std::size_t at = pairs.find("\":"); at != std::string::npos; at = pairs.find("\":", at)) {
    pairs[at + 1] = ',';
  }
  auto seconds_to_read = [](const std::string& text, std::size_t size) {
    const auto start = std::chrono::steady_clock::now();
    const ParsedJson parsed = parse_json(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(parsed.value.size(), size);
    return took.count();
  };
  // The best of five runs each, interleaved, against the noise of a shared machine.
  double t_object = 1e9, t_array = 1e9;
  for (int round = 0; round < 5; ++round) {
    t_object = std::min(t_object, seconds_to_read(object, kMembers));
    t_array = std::min(t_array, seconds_to_read(pairs, 2 * kMembers));
  }
  const ParsedJson parsed = parse_json(object);
  EXPECT_EQ(parsed.value.back(), kMembers - 1) << "the last member keeps its place";
  std::cout << "read 100,000 members in " << t_object * 1000 << " ms, an array of their "
            << "keys and values in " << t_array * 1000 << " ms (" << t_object / t_array
            << " times as long)\n";
  EXPECT_LT(t_object, 25 * t_array);
  EXPECT_LT(t_object, 2.0);
}

}  // namespace
}  // namespace vemo::ipc
