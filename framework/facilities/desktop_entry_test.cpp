#include "framework/facilities/desktop_entry.h"

#include <gtest/gtest.h>

#include "framework/base/posix/read_file.h"
#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

const std::vector<std::string> kSchemes = {"vemo"};

TEST(DesktopEntry, QuotesTheExecutable) {
  struct Row {
    std::string exe;
    std::string exec_line;
  };
  const std::vector<Row> rows = {
      {"/usr/bin/vemo-desktop", "Exec=\"/usr/bin/vemo-desktop\" %u"},
      {"/opt/Vemo App/vemo", "Exec=\"/opt/Vemo App/vemo\" %u"},
      {"/opt/$x/\"q\"/100%/a\\b", "Exec=\"/opt/\\\\$x/\\\\\"q\\\\\"/100%%/a\\\\\\\\b\" %u"},
  };
  for (const auto& row : rows) {
    const std::string text = desktop_entry_text(row.exe, "Vemo", kSchemes);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(text.find("\n" + row.exec_line + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/vemo;\n"), std::string::npos) << text;
  }
}

TEST(DesktopEntry, WritingReplacesTheWholeEntry) {
  testing::TempFolder tmp;
  const std::filesystem::path folder = std::filesystem::path(tmp.sub("data")) / "applications";
  ASSERT_TRUE(write_desktop_entry(folder, "a.desktop", "Vemo", "/opt/old/vemo", kSchemes).ok());
  ASSERT_TRUE(write_desktop_entry(folder, "a.desktop", "Vemo", "/opt/new/vemo", kSchemes).ok());
  EXPECT_EQ(posix::read_file(folder / "a.desktop").value(),
            desktop_entry_text("/opt/new/vemo", "Vemo", kSchemes));

  EXPECT_FALSE(write_desktop_entry(folder, "b.desktop", "Vemo", "/opt/ve\nmo", kSchemes).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "b.desktop"));
}

}  // namespace
}  // namespace vemo::facilities
