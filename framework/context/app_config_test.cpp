#include "framework/context/app_config.h"

#include <string>

#include <gtest/gtest.h>

namespace vemo::context {
namespace {

TEST(AppConfigTest, ShellOpenPatternAdmitsOnlyMailPhoneAndWebTargets) {
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"https://ab", true},
      {"http://ab", true},
      {"https://app.vemo.example/help?x=1", true},
      {"https://_x", true},
      {"mailto:a@b", true},
      {"mailto:ab", true},
      {"tel:12", true},
      {"tel:+4412", false},  // "+" is not a word character
      {"https://a", false},  // one character after the slashes
      {"https://", false},
      {"HTTPS://x.example", false},
      {"Https://x.example", false},
      {"mailto:a", false},
      {"file:///x", false},
      {"javascript:x", false},
      {"javascript:alert(1)//https://x.example", false},
      {"ftp://x.example", false},
      {" https://x.example", false},  // matched from the start
      {"https://-x.example", false},
      {"", false},
      {"vemo://connect", false},
      {"https://ab\n", true},
      {"https://a\nb", false},
      {"https://a\rb", false},
      {"https://\u00e9x", false},  // a word character is an ASCII one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(shell_open_allowed(c.target), c.allowed);
  }
  // A target of a mebibyte is judged like a short one; the pattern's
  // engine ran the thread out of stack on it.
  EXPECT_TRUE(shell_open_allowed("https://a" + std::string(1 << 20, 'x')));
  EXPECT_FALSE(shell_open_allowed("https://a\n" + std::string(1 << 20, 'x')));
}

TEST(AppConfigTest, FacilitySettingsLookup) {
  AppConfig config;
  config.facilities.emplace("shell", JsonValue::parse(R"({"open": true})"));
  ASSERT_NE(config.facility_settings("shell"), nullptr);
  EXPECT_EQ(config.facility_settings("shell")->at("open"), true);
  EXPECT_EQ(config.facility_settings("fs"), nullptr);
  EXPECT_EQ(config.facility_settings("Shell"), nullptr);
}

}  // namespace
}  // namespace vemo::context
