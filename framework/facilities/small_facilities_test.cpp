/*
 * Tests four facilities through the call helper, checking both answers and exact error texts. The
 * fs facility, built with no arguments, refuses each path it is given. The os facility's answers
 * are compared with uname, and the locale tag is derived from LANG. The clipboard facility
 * round-trips text through an in-memory ClipboardAccess. Commands a facility does not offer, or
 * cannot offer without a platform clipboard, fail with "Command <name> not found".
 */
#include <sys/utsname.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/clipboard_facility.h"
#include "framework/facilities/dialog_facility.h"
#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/fs_facility.h"
#include "framework/facilities/os_facility.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

TEST(FsFacilityTest, EveryPathIsRefusedBecauseTheScopeIsEmpty) {
  FsFacility fs;
  // A path of megabytes is shown by its first 64 bytes and its length.
  const std::string long_path = "/" + std::string(64 << 20, 'p');
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"read_text_file", {{"path", "/etc/passwd"}}, "forbidden path: /etc/passwd"},
      {"exists", {{"path", "/tmp"}}, "forbidden path: /tmp"},
      {"write_text_file", {{"path", "/tmp/x"}}, "forbidden path: /tmp/x"},
      {"mkdir", Json::object(), "forbidden path: no file access is allowed"},
      {"remove", {{"path", "/tmp/x"}}, "Command remove not found"},
      {"exists",
       {{"path", long_path}},
       "forbidden path: /" + std::string(63, 'p') + "\u2026 (67108865 bytes)"},
  };
  for (const auto& c : cases) {
    auto out = call(fs, c.command, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST(OsFacilityTest, AnswersThePlatformFacts) {
  OsFacility os;
  struct utsname u {};
  ::uname(&u);
  EXPECT_EQ(call(os, "platform").value, "linux");
  EXPECT_EQ(call(os, "os_type").value, "linux");
  EXPECT_EQ(call(os, "family").value, "unix");
  EXPECT_EQ(call(os, "exe_extension").value, "");
  EXPECT_EQ(call(os, "arch").value, u.machine);
  EXPECT_EQ(call(os, "version").value, u.release);
  EXPECT_EQ(call(os, "hostname").error(), "Command hostname not found") << "not granted to pages";
}

TEST(OsFacilityTest, LocaleTagFromTheEnvironment) {
  struct Case {
    const char* lang;
    std::optional<std::string> tag;
  } cases[] = {{"de_DE.UTF-8", "de-DE"},  {"pt_BR", "pt-BR"},      {"sr_RS@latin", "sr-RS"},
               {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt}};
  // Cleared so that the expected tags follow LANG alone, whatever the test environment set.
  for (const char* name : {"LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
  for (const auto& c : cases) {
    ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(user_locale_tag(), c.tag) << c.lang;
  }
}

class MemoryClipboard : public ClipboardAccess {
 public:
  // Answers synchronously with the last written text, which is empty before any write.
  void read_text(std::function<void(Result<std::string>)> done) override { done(text_); }
  Status write_text(const std::string& text) override {
    text_ = text;
    return ok_status();
  }

 private:
  std::string text_;
};

TEST(ClipboardFacilityTest, TextRoundTripThroughThePlatformAndNotFoundWithoutIt) {
  ClipboardFacility clip(std::make_shared<MemoryClipboard>());
  ASSERT_TRUE(call(clip, "write_text", {{"text", "copied ✓"}}).ok);
  EXPECT_EQ(call(clip, "read_text").value, "copied ✓");
  // A non-string text argument is rejected.
  EXPECT_FALSE(call(clip, "write_text", {{"text", 1}}).ok);
  EXPECT_EQ(call(clip, "read_image").error(), "Command read_image not found");
  // With a null ClipboardAccess, even read_text is not registered.
  ClipboardFacility none(nullptr);
  EXPECT_EQ(call(none, "read_text").error(), "Command read_text not found");
  DialogFacility dialog;
  EXPECT_EQ(call(dialog, "open").error(), "Command open not found");
}

}  // namespace
}  // namespace vemo::facilities
