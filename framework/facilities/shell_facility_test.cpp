/*
 * Checks the shell facility's "open" command end to end. Each fixture installs as opener a small
 * shell script that appends every argument it receives, each followed by '|', to a record file,
 * and the opener is reaped on a detached spawner. Tests compare the record file with the expected
 * text, which shows both that the opener ran and that the target arrived as exactly one argument.
 * Refusals show up as a failed call result and as a record file that never appears.
 */
#include "framework/facilities/shell_facility.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

// The opener runs asynchronously, so this polls up to 300 times, 10 ms apart (about 3 s), and
// returns the first non-empty content. A missing file reads as empty, and the result is an empty
// string when nothing was written in time.
std::string wait_for_file(const std::string& path) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    if (!s.str().empty()) return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

class ShellFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = tmp_.sub("recorder.sh");
    record_ = tmp_.sub("opened.txt");
    // The script prints each argument as "%s|", so one target "x" records "x|", while a target
    // split into several arguments would show several separators.
    std::ofstream(recorder_) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record_ << "'\n";
    ::chmod(recorder_.c_str(), 0700);
  }
  // `enabled` sets open_enabled; the opener is always the recorder script of this fixture.
  ShellFacility make(bool enabled = true) {
    ShellSettings s;
    s.open_enabled = enabled;
    s.opener = recorder_;
    return ShellFacility(s, testing::spawn_detached);
  }

  testing::TempFolder tmp_;
  std::string recorder_, record_;
};

// The expected outcomes are those of context::shell_open_allowed; only the cases marked true may
// reach the opener.
TEST_F(ShellFacilityTest, OpensOnlyTargetsOfTheOpenPattern) {
  struct Case {
    const char* target;
    bool opens;
  } cases[] = {
      {"https://example.org/x", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:0123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://a", false},
      {"HTTPS://example.org", false},
      {" https://example.org", false},
      {"mailto:", false},
  };
  auto shell = make();
  for (const auto& c : cases) {
    auto out = call(shell, "open", {{"path", c.target}});
    EXPECT_EQ(out.ok, c.opens) << c.target << ": " << out.error();
    if (c.opens) {
      std::string line = std::string(c.target) + "|";
      EXPECT_EQ(wait_for_file(record_), line) << c.target;
      // Removing the record after each accepted case keeps the next comparison from seeing earlier
      // targets.
      std::remove(record_.c_str());
    }
  }
  // Refused cases after the last accepted one would have recreated the removed record; the wait
  // gives a wrongly started opener time to write. Refusals before an accepted case would already
  // break that case's exact comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(std::ifstream(record_).good()) << "a refused target never reaches the opener";
}

TEST_F(ShellFacilityTest, RefusesWithoutTheSettingOrWithAChosenProgram) {
  auto off = make(false);
  EXPECT_FALSE(call(off, "open", {{"path", "https://example.org/x"}}).ok);
  auto shell = make();
  EXPECT_FALSE(call(shell, "open", {{"path", "https://example.org/x"}, {"with", "firefox"}}).ok);
  // The path argument is declared as text in the command table, so a number is refused before
  // open() runs.
  EXPECT_FALSE(call(shell, "open", {{"path", 3}}).ok);
  // "open" is the only command in the table, so any other name is unknown.
  EXPECT_EQ(call(shell, "execute", {{"program", "sh"}}).error(), "Command execute not found");
  // Targets with shell metacharacters travel as one argument, never through a shell.
  auto out = call(shell, "open", {{"path", "https://example.org/$(touch x);`id`"}});
  ASSERT_TRUE(out.ok) << out.error();
  // The exact text with a single '|' shows that the whole string reached the opener as one
  // argument.
  EXPECT_EQ(wait_for_file(record_), "https://example.org/$(touch x);`id`|");
}

TEST_F(ShellFacilityTest, AMissingOpenerIsAnError) {
  ShellSettings s;
  s.open_enabled = true;
  s.opener = tmp_.sub("no-such-opener");
  ShellFacility shell(s, testing::spawn_detached);
  auto out = call(shell, "open", {{"path", "https://example.org/x"}});
  EXPECT_FALSE(out.ok);
  // The error carries the operating system's message from starting the program, so the test looks
  // for the missing-file text inside it.
  EXPECT_NE(out.error().find("No such file"), std::string::npos) << out.error();
}

TEST(ShellSettingsTest, ReadsTheOpenSetting) {
  Json on = {{"open", true}};
  Json off = {{"open", false}};
  EXPECT_TRUE(ShellSettings::from_config(&on).open_enabled);
  EXPECT_FALSE(ShellSettings::from_config(&off).open_enabled);
  // A null configuration keeps the default, which is off.
  EXPECT_FALSE(ShellSettings::from_config(nullptr).open_enabled);
}

}  // namespace
}  // namespace vemo::facilities
