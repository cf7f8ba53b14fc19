/*
 * Tests the system information functions inside FakeHome, which points HOME and XDG_CONFIG_HOME at
 * a fresh temporary folder for one object's lifetime and then restores them. Each case can
 * therefore write its own user-dirs.dirs. The tests check the JSON record's keys and values and
 * walk the user-dirs parsing rules row by row. They also cover the passwd fallback for the home
 * folder and the disk-image path rule. The environment is process-wide, so a FakeHome's changes
 * reach everything in the process until it is destroyed.
 */
#include "src/system_info.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "framework/ipc/command_table_test_support.h"

namespace vemo::app {
namespace {

using ipc::table_testing::call_entry;

// A private HOME and XDG_CONFIG_HOME for one test; restores the old values.
class FakeHome {
 public:
  FakeHome() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so root_ names a new
    // empty folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "vemo-sysinfo-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The old values are saved before setenv, so the destructor can restore them or unset
    // variables that were absent.
    save("HOME");
    save("XDG_CONFIG_HOME");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    std::filesystem::create_directories(root_ + "/config");
  }
  ~FakeHome() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if cleanup fails.
    std::filesystem::remove_all(root_, ec);
  }
  void write_user_dirs(const std::string& text) const {
    std::ofstream(root_ + "/config/user-dirs.dirs") << text;
  }
  const std::string& root() const { return root_; }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::string root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(SystemInfo, RecordHasEightKeysInOrderAndNullForAMissingDownloadsFolder) {
  FakeHome home;
  // No DOWNLOAD entry is written, so downloads_dir must come back null.
  home.write_user_dirs(
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  const ipc::CommandTable table = system_info_commands();
  const auto reply = call_entry(table, "get_system_info");
  ASSERT_TRUE(reply.ok());
  const ipc::Json& info = *reply;

  std::vector<std::string> keys;
  for (const auto& item : info.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "version", "hostname", "home_dir",
                                            "desktop_dir", "documents_dir", "downloads_dir"}));
  // Expects a Linux build; the architecture is checked only on x86_64.
  EXPECT_EQ(info["os"], "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info["arch"], "x86_64");
#endif
  EXPECT_EQ(info["version"], "0.5.65");
  EXPECT_TRUE(info["hostname"].is_string());
  // home_dir equals the fake root because HOME was set to it.
  EXPECT_EQ(info["home_dir"], home.root());
  EXPECT_EQ(info["desktop_dir"], home.root() + "/Desktop");
  EXPECT_EQ(info["documents_dir"], "/srv/docs");
  EXPECT_TRUE(info["downloads_dir"].is_null());

  // Asked afresh each time; the same machine gives the same record.
  EXPECT_EQ(*call_entry(table, "get_system_info"), info);
  const auto dmg = call_entry(table, "running_from_dmg");
  ASSERT_TRUE(dmg.ok()) << dmg.error();
  // The test binary does not run from a /Volumes or AppTranslocation path, so the answer is false.
  EXPECT_EQ(*dmg, ipc::Json(false));
}

TEST(SystemInfo, UserDirsLines) {
  struct Row {
    const char* what;
    std::string file;                    // nullopt-like: empty means no file at all
    std::optional<std::string> desktop;  // relative to HOME when it starts with "~"
  };
  const std::vector<Row> rows = {
      {"no file", "", std::nullopt},
      {"home relative", "XDG_DESKTOP_DIR=\"$HOME/Desk top\"\n", "~/Desk top"},
      {"absolute", "XDG_DESKTOP_DIR=\"/data/desk\"\n", "/data/desk"},
      {"home itself", "XDG_DESKTOP_DIR=\"$HOME/\"\n", "~"},
      {"relative values are not used", "XDG_DESKTOP_DIR=\"Desktop\"\n", std::nullopt},
      {"unquoted values are not used", "XDG_DESKTOP_DIR=$HOME/Desktop\n", std::nullopt},
      {"another variable that starts like HOME", "XDG_DESKTOP_DIR=\"$HOMEDIR/x\"\n", std::nullopt},
      {"commented out", "# XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"indented", "  XDG_DESKTOP_DIR=\"/d\"\n", "/d"},
      {"escaped quote", "XDG_DESKTOP_DIR=\"$HOME/My \\\"D\\\"\"\n", "~/My \"D\""},
      {"the later line wins", "XDG_DESKTOP_DIR=\"/a\"\nXDG_DESKTOP_DIR=\"/b\"\n", "/b"},
      {"other entries only", "XDG_DOWNLOAD_DIR=\"/dl\"\n", std::nullopt},
      {"non-ASCII kept", "XDG_DESKTOP_DIR=\"$HOME/Bureau \xC3\xA9t\xC3\xA9\"\n",
       "~/Bureau \xC3\xA9t\xC3\xA9"},
      {"invalid UTF-8 replaced", "XDG_DESKTOP_DIR=\"/d\xFF\"\n", "/d\xEF\xBF\xBD"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeHome home;
    // An empty file field means no user-dirs.dirs is written at all.
    if (!row.file.empty()) home.write_user_dirs(row.file);
    std::optional<std::string> expected = row.desktop;
    // "~" stands for this row's fake root, resolved per row because each row gets its own folder.
    if (expected && expected->starts_with("~")) expected = home.root() + expected->substr(1);
    EXPECT_EQ(xdg_user_dir("DESKTOP", home.root()), expected);
  }
}

TEST(SystemInfo, HomeFallsBackToThePasswdEntryNeverNull) {
  FakeHome home;
  EXPECT_EQ(home_folder(), home.root());
  ::setenv("HOME", "", 1);
  passwd* entry = ::getpwuid(::getuid());
  const std::string expected = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
  EXPECT_EQ(home_folder(), expected);
  ::unsetenv("HOME");
  EXPECT_EQ(home_folder(), expected);
  // home_dir stays a JSON string even when no home is found.
  EXPECT_TRUE(to_json(get_system_info())["home_dir"].is_string());
}

TEST(SystemInfo, DiskImageRule) {
  struct Row {
    std::string path;
    bool expected;
  };
  // The rows cover case sensitivity, the missing trailing slash, a Windows path and the empty
  // path, all of which must be false.
  const std::vector<Row> rows = {
      {"/Volumes/Vemo/Vemo.app/Contents/MacOS/vemo", true},
      {"/Volumes/", true},
      {"/volumes/Vemo/vemo", false},
      {"/Volumes", false},
      {"/private/var/folders/x/AppTranslocation/ABC/d/Vemo.app", true},
      {"/private/var/folders/x/apptranslocation/ABC", false},
      {"/usr/bin/vemo-desktop", false},
      {"C:\\Program Files\\Vemo\\vemo.exe", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(is_disk_image_path(row.path), row.expected) << row.path;
  EXPECT_FALSE(running_from_dmg());
}

}  // namespace
}  // namespace vemo::app
