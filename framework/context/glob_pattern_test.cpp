/*
 * Tests GlobPattern only through compile and matches. One table of pattern and label pairs covers
 * literals, whole-label matching, stars, '?', classes with ranges, negation, and ']' or '-' as
 * class members. A list of texts that compile must refuse checks that each error quotes the text.
 * A long near miss checks that many stars still finish.
 */
#include "framework/context/glob_pattern.h"

#include <gtest/gtest.h>

namespace vemo::context {
namespace {

TEST(GlobPatternTest, MatchesWholeLabels) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // "a*b" on "abab" needs the star to give up its first short match, and "*a" on "aaaa" needs the
  // trailing 'a' to land on the last character.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},   // case-sensitive
      {"main", "main2", false},  // whole label
      {"main", "xmain", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything/at.all", true},
      {"main*", "main", true},
      {"main*", "main-2", true},
      {"*-view", "agent-view", true},
      {"*-view", "agent-view2", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"a*b", "abab", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"agent-?", "agent-3", true},
      {"agent-??", "agent-3", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"agent-[0-5]", "agent-5", true},
      {"agent-[0-5]", "agent-6", false},
      {"agent-[!0-5]", "agent-6", true},
      {"agent-[!0-5]", "agent-2", false},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "m", false},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"*/*", "a/b", true},    // "/" is an ordinary character
      {"*", ".hidden", true},  // so is a leading "."
      {"?hidden", ".hidden", true},
      {"**", "x", true},
      {"*a", "aaaa", true},
      {"ma?n", "ma/n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.label);
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.ok()) << glob.error();
    EXPECT_EQ(glob->matches(c.label), c.matches);
  }
}

TEST(GlobPatternTest, RefusesInvalidPatterns) {
  // "[]" and "[!]" are unterminated rather than empty, since a ']' right after the opening is
  // taken as a member. "a[b-" ends inside the class.
  const char* bad[] = {"[", "[main", "main[", "[]", "[!]", "[z-a]", "a[b-"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto glob = GlobPattern::compile(text);
    ASSERT_FALSE(glob.ok());
    // compile puts the whole pattern text in quotes in its message, so the text must appear in the
    // error.
    EXPECT_NE(glob.error().find(text), std::string::npos) << glob.error();
  }
}

TEST(GlobPatternTest, LongLabelsDoNotBlowUp) {
  // Many stars against a near miss: must finish quickly, not explore every split.
  auto glob = GlobPattern::compile("*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob.ok());
  // With no 'b' anywhere the label cannot match; the same text with a 'b' appended must match.
  EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
  EXPECT_TRUE(glob->matches(std::string(5000, 'a') + "b"));
}

}  // namespace
}  // namespace vemo::context
