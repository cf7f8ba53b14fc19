#include "framework/context/semver.h"

#include <gtest/gtest.h>

namespace vemo::context {
namespace {

TEST(SemVerTest, ParsesValidTextsAndPrintsThemBack) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.5.417", 0, 5, 417, {}, {}},
      {"0.5.65", 0, 5, 65, {}, {}},
      {"1.0.0-rc.1", 1, 0, 0, {"rc", "1"}, {}},
      {"1.2.3+build.7", 1, 2, 3, {}, {"build", "7"}},
      {"1.2.3-alpha-1.0a+001", 1, 2, 3, {"alpha-1", "0a"}, {"001"}},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre_release, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVerTest, RefusesMalformedTexts) {
  const char* bad[] = {"",
                       "0.5",
                       "0.5.417.0",
                       "v0.5.417",
                       "0.5.x",
                       "00.5.1",
                       "0.05.1",
                       "0.5.1-",
                       "0.5.1+",
                       "0.5.1-a..b",
                       "0.5.1-01",
                       "0.5.1-a$",
                       " 0.5.1",
                       "0.5.1 ",
                       "1..2",
                       "-1.0.0",
                       "18446744073709551616.0.0"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SemVer::parse(text).ok());
  }
}

TEST(SemVerTest, PrecedenceFollowsTheRules) {
  // Each text ranks strictly below the next.
  const char* ascending[] = {"0.5.65",
                             "0.5.417-alpha",
                             "0.5.417-alpha.1",
                             "0.5.417-alpha.beta",
                             "0.5.417-beta",
                             "0.5.417-beta.2",
                             "0.5.417-beta.11",
                             "0.5.417-rc.1",
                             "0.5.417",
                             "0.6.0",
                             "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    auto a = SemVer::parse(ascending[i]);
    auto b = SemVer::parse(ascending[i + 1]);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->precedence(*b), std::strong_ordering::less);
    EXPECT_EQ(b->precedence(*a), std::strong_ordering::greater);
  }
  // Build metadata does not take part.
  EXPECT_EQ(SemVer::parse("1.0.0+a")->precedence(*SemVer::parse("1.0.0+b")),
            std::strong_ordering::equal);
}

}  // namespace
}  // namespace vemo::context
