#include "framework/context/app_config.h"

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(shell_open_allowed(c.target), c.allowed);
  }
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
