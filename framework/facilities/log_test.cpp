#include "framework/facilities/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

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

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Log, FileNeverPassesTheLimitAndTheFullOneIsKept) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  ASSERT_TRUE(
      init_logging({folder, /*to_stdout=*/false, kLogFileLimit, std::string(kLogFileName)}).ok());
  const std::filesystem::path file = folder / kLogFileName;
  const std::filesystem::path previous = previous_log_file(file);
  EXPECT_EQ(previous, folder / "Vemo.log.1");
  auto log = logger_for("app_lib::menu");

  std::size_t largest = 0;
  int started_anew = 0;
  std::uintmax_t size_before = 0;
  for (int i = 0; i < 3000; ++i) {
    // Lines of varying length, one of them longer than the whole limit.
    const std::string text =
        i == 1500 ? std::string(50000, 'x') : std::string(static_cast<std::size_t>(i % 97), 'a');
    const std::string last_kept = size_before > 0 ? read_file(file) : "";
    log->info("line {} {}", i, text);
    const auto size = std::filesystem::file_size(file);
    largest = std::max<std::size_t>(largest, size);
    if (size < size_before) {
      ++started_anew;
      // The full file is kept as it was, the new record starts the new one.
      EXPECT_EQ(read_file(previous), last_kept) << i;
      const std::string started = read_file(file);
      EXPECT_EQ(lines_of(started).size(), 1u) << i;
      EXPECT_NE(started.find(fmt::format("[info] line {} ", i)), std::string::npos) << i;
    }
    size_before = size;
  }
  EXPECT_LE(largest, kLogFileLimit);
  EXPECT_LE(std::filesystem::file_size(previous), kLogFileLimit);
  EXPECT_GE(started_anew, 3);
  auto entries = folder_entries(folder);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"Vemo.log", "Vemo.log.1"}));
  // The newest record is the last line of the file, whole.
  const std::string content = read_file(file);
  EXPECT_NE(content.find("line 2999 "), std::string::npos);
  EXPECT_EQ(content.back(), '\n');
}

TEST(Log, RecordThatWouldPassTheLimitStartsTheFileAnewAndKeepsTheFullOne) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  // Room for two records of ~105 bytes.
  ASSERT_TRUE(init_logging({folder, false, 300, std::string(kLogFileName)}).ok());
  const std::filesystem::path file = folder / kLogFileName;
  auto log = logger_for("app_lib");
  log->info("first {}", std::string(60, 'a'));
  log->info("second {}", std::string(60, 'b'));
  EXPECT_FALSE(std::filesystem::exists(previous_log_file(file)));
  log->info("third {}", std::string(60, 'c'));  // would pass 300 bytes
  std::string now = read_file(file);
  std::string kept = read_file(previous_log_file(file));
  EXPECT_EQ(now.find("second"), std::string::npos);
  EXPECT_NE(now.find("third"), std::string::npos);
  EXPECT_EQ(lines_of(kept).size(), 2u);
  EXPECT_EQ(kept.find("[app_lib][info] first"), 22u) << kept;
  EXPECT_NE(kept.find("[app_lib][info] second"), std::string::npos) << kept;
  EXPECT_LE(now.size(), 300u);

  // The next new start replaces the kept file: there are never more than two.
  log->info("fourth {}", std::string(60, 'd'));
  log->info("fifth {}", std::string(60, 'e'));
  now = read_file(file);
  kept = read_file(previous_log_file(file));
  EXPECT_EQ(kept.find("first"), std::string::npos);
  EXPECT_NE(kept.find("third"), std::string::npos);
  EXPECT_NE(kept.find("fourth"), std::string::npos);
  EXPECT_NE(now.find("fifth"), std::string::npos);
  EXPECT_EQ(folder_entries(folder).size(), 2u);
}

TEST(Log, AFullFileThatCannotBeMovedAsideIsStillStartedAnew) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  ASSERT_TRUE(init_logging({folder, false, 300, std::string(kLogFileName)}).ok());
  const std::filesystem::path file = folder / kLogFileName;
  // A folder that is not empty cannot be replaced by a file.
  std::filesystem::create_directories(previous_log_file(file) / "inside");
  auto log = logger_for("app_lib");
  for (int i = 0; i < 10; ++i) log->info("record {} {}", i, std::string(60, 'r'));
  EXPECT_LE(std::filesystem::file_size(file), 300u);
  EXPECT_NE(read_file(file).find("record 9 "), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(previous_log_file(file) / "inside"));
}

TEST(Log, EveryRecordIsOneLineWithItsControlCharactersEscaped) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  ASSERT_TRUE(init_logging({folder, false, kLogFileLimit, std::string(kLogFileName)}).ok());
  struct Row {
    std::string text;
    std::string written;
  };
  const std::vector<Row> rows = {
      {"plain text, \\ and \"quotes\" stay", "plain text, \\ and \"quotes\" stay"},
      {"one\n[2026-01-01][00:00:00][app_lib][error] forged",
       "one\\n[2026-01-01][00:00:00][app_lib][error] forged"},
      {"cr\rlf\r\ntab\t", "cr\\rlf\\r\\ntab\\t"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2Kescape \x07 bell \x7f del", "\\x1b[2Kescape \\x07 bell \\x7f del"},
      {"next line\xc2\x85 csi\xc2\x9b", "next line\\u0085 csi\\u009b"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 kept",
       "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80 kept"},
      {"cut sequence \xc2", "cut sequence \xc2"},
  };
  auto log = logger_for("app_lib::commands::agent_browser");
  for (const Row& row : rows) {
    EXPECT_EQ(escape_log_text(row.text), row.written);
    log->warn("{}", row.text);
  }
  const std::vector<std::string> lines = lines_of(read_file(folder / kLogFileName));
  ASSERT_EQ(lines.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string tail = "[app_lib::commands::agent_browser][warning] " + rows[i].written;
    EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i];
    EXPECT_EQ(lines[i].find("[app_lib"), 22u) << lines[i];
  }
}

TEST(Log, AddressesAreLoggedWithoutTheirParameterValues) {
  struct Row {
    std::string url;
    std::string logged;
  };
  const std::string long_path = "https://example.com/" + std::string(400, 'p');
  for (const Row& row : std::vector<Row>{
           {"https://example.com/", "https://example.com/"},
           {"https://example.com", "https://example.com"},
           {"HTTPS://Example.COM:8443/a/b", "https://example.com:8443/a/b"},
           {"https://shop.example/cb?access_token=S3CRET&code=S3CRET&password=S3CRET",
            "https://shop.example/cb?access_token=&code=&password="},
           {"https://shop.example/cb#access_token=S3CRET&state=S3CRET",
            "https://shop.example/cb#access_token=&state="},
           {"https://shop.example/p?q=S3CRET=more#S3CRET", "https://shop.example/p?q=#"},
           {"https://shop.example/p?S3CRET&x=S3CRET#", "https://shop.example/p?&x=#"},
           {"https://shop.example/p?#a=S3CRET?b=S3CRET", "https://shop.example/p?#a="},
           {"https://user:S3CRET@shop.example/", "https://shop.example/"},
           {"about:blank", "about:blank"},
           {"about:blank#S3CRET", "about:blank#"},
           {long_path, "https://example.com/" + std::string(236, 'p') + "..."},
           {"not a url S3CRET", "<invalid url>"},
       }) {
    EXPECT_EQ(address_for_log(row.url), row.logged) << row.url;
  }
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

TEST(Log, OversizedLeftoverIsMovedAsideAndTheDescriptorIsCloseOnExec) {
  TempFolder tmp;
  const std::filesystem::path folder = tmp.sub("logs");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / kLogFileName) << std::string(kLogFileLimit + 10, 'z');
  ASSERT_TRUE(init_logging({folder, false, kLogFileLimit, std::string(kLogFileName)}).ok());
  logger_for("app_lib")->info("fresh");
  const std::string content = read_file(folder / kLogFileName);
  EXPECT_EQ(content.find('z'), std::string::npos);
  EXPECT_NE(content.find("fresh"), std::string::npos);
  EXPECT_EQ(read_file(previous_log_file(folder / kLogFileName)),
            std::string(kLogFileLimit + 10, 'z'));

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
