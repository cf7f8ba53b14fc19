#include "framework/facilities/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

using testing::TempFolder;

constexpr std::string_view kLogFileName = "Vemo.log";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(Log, FileNeverPassesTheLimitAndOnlyOneFileExists) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  ASSERT_TRUE(
      init_logging({folder, /*to_stdout=*/false, kLogFileLimit, std::string(kLogFileName)}).ok());
  const std::filesystem::path file = folder / kLogFileName;
  auto log = logger_for("app_lib::menu");

  std::size_t largest = 0;
  bool started_anew = false;
  std::uintmax_t previous = 0;
  for (int i = 0; i < 3000; ++i) {
    // Lines of varying length, one of them longer than the whole limit.
    const std::string text =
        i == 1500 ? std::string(50000, 'x') : std::string(static_cast<std::size_t>(i % 97), 'a');
    log->info("line {} {}", i, text);
    const auto size = std::filesystem::file_size(file);
    largest = std::max<std::size_t>(largest, size);
    if (size < previous) started_anew = true;
    previous = size;
  }
  EXPECT_LE(largest, kLogFileLimit);
  EXPECT_TRUE(started_anew);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{std::string(kLogFileName)});
  // The newest record is the last line of the file, whole.
  const std::string content = read_file(file);
  EXPECT_NE(content.find("line 2999 "), std::string::npos);
  EXPECT_EQ(content.back(), '\n');
}

TEST(Log, RecordThatWouldPassTheLimitStartsTheFileAnew) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  // Room for two records of ~105 bytes.
  ASSERT_TRUE(init_logging({folder, false, 300, std::string(kLogFileName)}).ok());
  auto log = logger_for("app_lib");
  log->info("first {}", std::string(60, 'a'));
  log->info("second {}", std::string(60, 'b'));
  const std::string before = read_file(folder / kLogFileName);
  EXPECT_NE(before.find("first"), std::string::npos);
  log->info("third {}", std::string(60, 'c'));  // would pass 300 bytes
  const std::string after = read_file(folder / kLogFileName);
  EXPECT_EQ(after.find("first"), std::string::npos);
  EXPECT_NE(after.find("third"), std::string::npos);
  EXPECT_LE(after.size(), 300u);
}

TEST(Log, TargetsLevelsAndLoggersMadeBeforeStart) {
  auto early = logger_for("app_lib::commands::agent_browser");
  EXPECT_EQ(early, logger_for("app_lib::commands::agent_browser"));  // one object per target
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  ASSERT_TRUE(init_logging({folder, false, kLogFileLimit, std::string(kLogFileName)}).ok());
  early->info("[agent-browser] embedded tab {}", 1);
  early->debug("hidden detail");
  logger_for("app_lib::menu")->warn("menu rebuilt");
  const std::string content = read_file(folder / kLogFileName);
  EXPECT_NE(content.find("[app_lib::commands::agent_browser][info] [agent-browser] embedded tab 1"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("[app_lib::menu][warning] menu rebuilt"), std::string::npos) << content;
  EXPECT_EQ(content.find("hidden detail"), std::string::npos);
}

TEST(Log, OversizedLeftoverIsReplacedAndTheDescriptorIsCloseOnExec) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / kLogFileName) << std::string(kLogFileLimit + 10, 'z');
  ASSERT_TRUE(init_logging({folder, false, kLogFileLimit, std::string(kLogFileName)}).ok());
  logger_for("app_lib")->info("fresh");
  const std::string content = read_file(folder / kLogFileName);
  EXPECT_EQ(content.find('z'), std::string::npos);
  EXPECT_NE(content.find("fresh"), std::string::npos);

  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target != folder / kLogFileName) continue;
    found = true;
    const int fd = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(found);
}

TEST(Log, DefaultFolderFollowsStateHome) {
  TempFolder tmp;
  testing::PrivateHome home(tmp.path());
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_STATE_HOME", tmp.sub("state").c_str(), 1);
  EXPECT_EQ(default_log_folder("app.vemo.desktop"),
            std::filesystem::path(tmp.sub("state")) / "app.vemo.desktop" / "logs");
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(default_log_folder("app.vemo.desktop"),
            std::filesystem::path(tmp.path()) / ".local" / "state" / "app.vemo.desktop" / "logs");
  ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
  EXPECT_EQ(default_log_folder("app.vemo.desktop"),
            std::filesystem::path(tmp.path()) / ".local" / "state" / "app.vemo.desktop" / "logs");
  if (saved)
    ::setenv("XDG_STATE_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
}

TEST(Log, TheAppsLogIsNamedAfterItsProductAndIdentifier) {
  context::AppConfig config;
  config.product_name = "Vemo";
  config.identifier = "app.vemo.desktop";
  const LogOptions options = app_log_options(config);
  EXPECT_EQ(options.folder, default_log_folder("app.vemo.desktop"));
  EXPECT_EQ(options.file_name, "Vemo.log");
  EXPECT_TRUE(options.to_stdout);
  EXPECT_EQ(options.file_limit, kLogFileLimit);
}

TEST(Log, UnwritableFolderIsReportedAndLoggingGoesOn) {
  TempFolder tmp;
  const std::string blocker = tmp.sub("file");
  std::ofstream(blocker) << "not a folder";
  auto status = init_logging(
      {std::filesystem::path(blocker) / "logs", false, kLogFileLimit, std::string(kLogFileName)});
  EXPECT_FALSE(status.ok());
  logger_for("app_lib")->info("still fine");  // must not crash
}

}  // namespace
}  // namespace vemo::facilities
