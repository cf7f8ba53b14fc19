#include "framework/facilities/deep_link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/log.h"

namespace vemo::facilities {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::TempFolder;

const std::vector<std::string> kSchemes = {"vemo"};
const DesktopEntryNames kEntry = {"vemo-desktop.desktop", "Vemo", "app.vemo.desktop",
                                  "app.vemo.desktop.desktop"};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DeepLink, ArgumentRule) {
  struct Row {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const std::vector<Row> rows = {
      {{}, std::nullopt},
      {{"/usr/bin/vemo"}, std::nullopt},
      {{"/usr/bin/vemo", "vemo://connect?domain=a.example&name=A&token=t"},
       "vemo://connect?domain=a.example&name=A&token=t"},
      {{"/usr/bin/vemo", "vemo://workspace/a.example"}, "vemo://workspace/a.example"},
      {{"/usr/bin/vemo", "vemo://connect?domain=a", "vemo://connect?domain=b"}, std::nullopt},
      {{"/usr/bin/vemo", "--flag", "vemo://connect?domain=a"}, std::nullopt},
      {{"/usr/bin/vemo", "https://a.example/login"}, std::nullopt},
      {{"/usr/bin/vemo", "VEMO://x"}, "vemo://x"},
      {{"/usr/bin/vemo", "  vemo://x\n"}, "vemo://x"},
      {{"/usr/bin/vemo", "vemo:x"}, "vemo:x"},
      {{"/usr/bin/vemo", "vemox://x"}, std::nullopt},
      {{"/usr/bin/vemo", "vemo"}, std::nullopt},
      {{"/usr/bin/vemo", "not a url"}, std::nullopt},
      {{"/usr/bin/vemo", "vemo://bad host/"}, std::nullopt},
      {{"/usr/bin/vemo", "vemo://h:99999/"}, std::nullopt},
      {{"/usr/bin/vemo", "1vemo://x"}, std::nullopt},
      {{"/usr/bin/vemo", ""}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.size() > 1 ? row.args[1] : "(no link)");
    EXPECT_EQ(link_from_args(row.args, kSchemes), row.link);
  }
}

TEST(DeepLink, MatchRecordsAndBroadcastsOneLinkOtherListsChangeNothing) {
  RecordingSink sink;
  DeepLinkFacility facility(kSchemes, kEntry, sink);
  EXPECT_EQ(facility.name(), "deep-link");
  EXPECT_EQ(testing::call(facility, "get_current").value, nullptr);

  EXPECT_FALSE(facility.handle_args({"/usr/bin/vemo", "https://a.example"}).has_value());
  EXPECT_TRUE(sink.events().empty());

  const std::string url = "vemo://connect?domain=a.example&token=abc";
  EXPECT_EQ(facility.handle_args({"/usr/bin/vemo", url}), url);
  auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  EXPECT_EQ(events[0].payload, ipc::Json::array({url}));
  EXPECT_EQ(facility.current(), url);

  // A later launch without a link keeps the current one.
  EXPECT_FALSE(facility.handle_args({"/usr/bin/vemo"}).has_value());
  EXPECT_EQ(sink.events().size(), 1u);
  auto current = testing::call(facility, "get_current");
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(current.value, url);
  EXPECT_FALSE(testing::call(facility, "register").ok);  // no such command
}

TEST(DeepLink, TokensNeverReachTheLog) {
  TempFolder tmp;
  ASSERT_TRUE(init_logging({tmp.sub("logs"), false, kLogFileLimit, "Vemo.log"}).ok());
  RecordingSink sink;
  DeepLinkFacility facility(kSchemes, kEntry, sink);
  ASSERT_TRUE(facility.handle_args({"/usr/bin/vemo", "vemo://connect?domain=a&token=S3CRET"}));
  const std::string log = read_file(std::filesystem::path(tmp.sub("logs")) / "Vemo.log");
  EXPECT_NE(log.find("vemo://connect"), std::string::npos) << log;
  EXPECT_EQ(log.find("S3CRET"), std::string::npos) << log;

  struct Row {
    std::string url;
    std::string redacted;
  };
  for (const Row& row : std::vector<Row>{{"vemo://connect?token=S3CRET", "vemo://connect"},
                                         {"vemo://user:S3CRET@host/p", "vemo://host"},
                                         {"vemo:S3CRET", "vemo:"},
                                         {"HTTPS://Example.COM/S3CRET", "https://example.com"},
                                         {"garbage S3CRET", "<invalid url>"}}) {
    EXPECT_EQ(redact_link(row.url), row.redacted);
  }
}

// A PATH holding only a fake xdg-mime with the given script body.
class FakeTools {
 public:
  explicit FakeTools(const TempFolder& tmp, const std::string& body) : bin_(tmp.sub("bin")) {
    std::filesystem::create_directories(bin_);
    if (!body.empty()) {
      const std::string tool = bin_ + "/xdg-mime";
      std::ofstream(tool) << "#!/bin/sh\n" << body << "\n";
      ::chmod(tool.c_str(), 0755);
    }
    const char* old = std::getenv("PATH");
    saved_ = old ? old : "";
    ::setenv("PATH", bin_.c_str(), 1);
  }
  ~FakeTools() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string bin_;
  std::string saved_;
};

TEST(DeepLink, RegistrationWritesTheEntryAndRunsTheDefaultTool) {
  TempFolder tmp;
  const std::string record = tmp.sub("xdg-mime.args");
  FakeTools tools(
      tmp, "for a in \"$@\"; do echo \"$a\"; done > '" + record + "'\necho noise\necho noise >&2");
  RecordingSink sink;
  DeepLinkFacility facility(kSchemes, kEntry, sink);
  const std::filesystem::path data = tmp.sub("data");
  auto status = facility.register_schemes_for("/opt/vemo/vemo", {data, {}, ""}, 5s);
  EXPECT_TRUE(status.ok()) << status.error();
  const std::string entry = read_file(data / "applications" / "vemo-desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/vemo/vemo\" %u"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=app.vemo.desktop\n"), std::string::npos);
  EXPECT_EQ(read_file(record), "default\nvemo-desktop.desktop\nx-scheme-handler/vemo\n");
  // Nothing but the entry itself stays behind in the folder.
  std::vector<std::string> left;
  for (const auto& file : std::filesystem::directory_iterator(data / "applications")) {
    left.push_back(file.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"vemo-desktop.desktop"});
}

// An installed program is the handler through its own entry: nothing is
// written for the user. The same program run from its build folder is not
// what the installed entry starts, and writes its entry as before.
TEST(DeepLink, AnInstalledEntryIsUsedAsItStands) {
  TempFolder tmp;
  const std::string record = tmp.sub("xdg-mime.args");
  FakeTools tools(tmp, "for a in \"$@\"; do echo \"$a\"; done >> '" + record + "'");
  const std::filesystem::path usr = tmp.sub("usr"), data = tmp.sub("data");
  const std::filesystem::path installed = usr / "bin" / "vemo-desktop";
  const std::filesystem::path built = tmp.sub("build/vemo-desktop");
  for (const auto& exe : {installed, built}) {
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/sh\n";
    ::chmod(exe.c_str(), 0755);
  }
  std::filesystem::create_directories(usr / "share" / "applications");
  std::ofstream(usr / "share" / "applications" / "app.vemo.desktop.desktop")
      << "[Desktop Entry]\nType=Application\nName=Vemo\nIcon=app.vemo.desktop\n"
         "Exec=vemo-desktop %u\nMimeType=x-scheme-handler/vemo;\n";
  const DesktopFolders folders{data, {usr / "share"}, (usr / "bin").string()};
  RecordingSink sink;
  DeepLinkFacility facility(kSchemes, kEntry, sink);

  auto status = facility.register_schemes_for(installed, folders, 5s);
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_FALSE(std::filesystem::exists(data / "applications" / "vemo-desktop.desktop"));
  EXPECT_EQ(read_file(record), "default\napp.vemo.desktop.desktop\nx-scheme-handler/vemo\n");

  std::filesystem::remove(record);
  status = facility.register_schemes_for(built, folders, 5s);
  EXPECT_TRUE(status.ok()) << status.error();
  const std::string entry = read_file(data / "applications" / "vemo-desktop.desktop");
  EXPECT_NE(entry.find("Exec=\"" + built.string() + "\" %u"), std::string::npos) << entry;
  EXPECT_EQ(read_file(record), "default\nvemo-desktop.desktop\nx-scheme-handler/vemo\n");
}

TEST(DeepLink, TheDefaultToolGetsNoDescriptorOfTheHost) {
  TempFolder tmp;
  // A descriptor left without close-on-exec, as a library might open one.
  ASSERT_EQ(::fcntl(9, F_GETFD), -1) << "descriptor 9 is taken in this test process";
  ASSERT_EQ(::dup2(STDIN_FILENO, 9), 9);
  const std::string record = tmp.sub("fds");
  FakeTools tools(
      tmp, "if [ -e /proc/$$/fd/9 ]; then echo leaked; else echo closed; fi > '" + record + "'");
  RecordingSink sink;
  DeepLinkFacility facility(kSchemes, kEntry, sink);
  auto status = facility.register_schemes_for("/opt/vemo/vemo", {tmp.sub("data"), {}, ""}, 5s);
  ::close(9);
  EXPECT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(record), "closed\n");
}

TEST(DeepLink, RegistrationFailuresAreReportedNeverHang) {
  TempFolder tmp;
  RecordingSink sink;
  DeepLinkFacility facility(kSchemes, kEntry, sink);
  const std::filesystem::path data = tmp.sub("data");
  {
    FakeTools tools(tmp, "exec /bin/sleep 30");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(facility.register_schemes_for("/opt/vemo/vemo", {data, {}, ""}, 200ms).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  }
  {
    FakeTools tools(tmp, "exit 3");
    EXPECT_FALSE(facility.register_schemes_for("/opt/vemo/vemo", {data, {}, ""}, 5s).ok());
  }
  std::filesystem::remove(tmp.sub("bin/xdg-mime"));
  {
    FakeTools tools(tmp, "");  // no tool at all
    EXPECT_FALSE(facility.register_schemes_for("/opt/vemo/vemo", {data, {}, ""}, 5s).ok());
  }
  // The entry itself is still in place for the desktop to find.
  EXPECT_TRUE(std::filesystem::exists(data / "applications" / "vemo-desktop.desktop"));
  EXPECT_FALSE(facility.register_schemes_for("/opt/ve\nmo", {data, {}, ""}, 5s).ok());
}

}  // namespace
}  // namespace vemo::facilities
