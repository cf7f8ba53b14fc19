/*
 * Tests the desktop entry functions against real files in a temporary folder. The cases cover the
 * quoting of unusual executable paths and the replacement and refusal rules of writing. Across
 * table rows, they also cover which installed entries count as handling the scheme for a given
 * executable.
 */
#include "framework/facilities/desktop_entry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/base/posix/read_file.h"
#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

const std::vector<std::string> kSchemes = {"vemo"};
const DesktopEntryLook kLook = {"Vemo", "app.vemo.desktop"};

TEST(DesktopEntry, QuotesTheExecutable) {
  struct Row {
    std::string exe;
    std::string exec_line;
  };
  // Third row: '$' and each '"' gain an escaped backslash in front, '%' is doubled, and the
  // backslash becomes four.
  const std::vector<Row> rows = {
      {"/usr/bin/vemo-desktop", "Exec=\"/usr/bin/vemo-desktop\" %u"},
      {"/opt/Vemo App/vemo", "Exec=\"/opt/Vemo App/vemo\" %u"},
      {"/opt/$x/\"q\"/100%/a\\b", "Exec=\"/opt/\\\\$x/\\\\\"q\\\\\"/100%%/a\\\\\\\\b\" %u"},
  };
  for (const auto& row : rows) {
    const std::string text = desktop_entry_text(row.exe, kLook, kSchemes);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
    EXPECT_NE(text.find("\nIcon=app.vemo.desktop\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n" + row.exec_line + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/vemo;\n"), std::string::npos) << text;
  }
}

TEST(DesktopEntry, WritingReplacesTheWholeEntry) {
  testing::TempFolder tmp;
  const std::filesystem::path folder = std::filesystem::path(tmp.sub("data")) / "applications";
  ASSERT_TRUE(write_desktop_entry(folder, "a.desktop", kLook, "/opt/old/vemo", kSchemes).ok());
  ASSERT_TRUE(write_desktop_entry(folder, "a.desktop", kLook, "/opt/new/vemo", kSchemes).ok());
  // The file equals the second text exactly, so nothing of the first entry remains.
  EXPECT_EQ(posix::read_file(folder / "a.desktop").value(),
            desktop_entry_text("/opt/new/vemo", kLook, kSchemes));

  // A line break in the path is refused, and no b.desktop is left behind.
  EXPECT_FALSE(write_desktop_entry(folder, "b.desktop", kLook, "/opt/ve\nmo", kSchemes).ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "b.desktop"));
}

// An installed entry counts only when it is the one the desktop finds first
// and it starts this very executable for the scheme.
TEST(DesktopEntry, InstalledEntryHandlesTheSchemesForThisExecutable) {
  testing::TempFolder tmp;
  const std::filesystem::path root = tmp.path();
  const std::filesystem::path home = root / "home", usr = root / "usr", bin = root / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path exe = bin / "vemo-desktop";
  const std::filesystem::path other = bin / "other";
  for (const auto& program : {exe, other}) {
    // The scripts get owner execute permission so the PATH lookup's access check passes for both.
    std::ofstream(program) << "#!/bin/sh\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // The link lets a row name exe through another path, which same_file still resolves to exe.
  std::filesystem::create_symlink(exe, bin / "vemo-link");
  const std::string good =
      "[Desktop Entry]\nType=Application\nName=Vemo\nExec=vemo-desktop %u\n"
      "MimeType=text/plain;x-scheme-handler/vemo;\n";
  struct Row {
    std::string name;
    std::string home_entry;  // "" for none
    std::string usr_entry;
    std::string search_path;
    bool handles;
  };
  const std::string path = bin.string();
  // Rows with an absolute Exec use an empty search_path, since a program with a slash is compared
  // directly. Home is passed before usr, so a home entry without a MimeType hides a good one under
  // usr.
  const std::vector<Row> rows = {
      {"by name in PATH", "", good, path, true},
      {"by absolute path", "",
       "[Desktop Entry]\nExec=" + exe.string() + " %u\nMimeType=x-scheme-handler/vemo\n", "", true},
      {"quoted, through a link", "",
       "[Desktop Entry]\nExec=\"" + (bin / "vemo-link").string() +
           "\" %u\nMimeType=x-scheme-handler/vemo;\n",
       "", true},
      {"another program", "",
       "[Desktop Entry]\nExec=" + other.string() + " %u\nMimeType=x-scheme-handler/vemo;\n", path,
       false},
      {"name not in PATH", "", good, "/nowhere", false},
      {"first PATH match is another program", "",
       "[Desktop Entry]\nExec=other %u\nMimeType=x-scheme-handler/vemo;\n", path, false},
      {"no scheme", "", "[Desktop Entry]\nExec=vemo-desktop %u\nMimeType=text/plain;\n", path,
       false},
      {"another scheme", "",
       "[Desktop Entry]\nExec=vemo-desktop %u\nMimeType=x-scheme-handler/vemox;\n", path, false},
      {"scheme outside the main group", "",
       "[Desktop Entry]\nExec=vemo-desktop %u\n[Desktop Action x]\n"
       "MimeType=x-scheme-handler/vemo;\n",
       path, false},
      {"hidden", "", good + "Hidden=true\n", path, false},
      {"the user's entry comes first", "[Desktop Entry]\nExec=vemo-desktop %u\n", good, path,
       false},
      {"the user's own install", good, "", path, true},
      {"no entry", "", "", path, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both folders are cleared for every row, so no entry from an earlier row survives.
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(usr);
    for (const auto& [dir, text] :
         {std::pair{home, row.home_entry}, std::pair{usr, row.usr_entry}}) {
      std::filesystem::create_directories(dir / "applications");
      // An empty text writes no file, leaving that folder without an entry of that name.
      if (!text.empty()) std::ofstream(dir / "applications" / "app.vemo.desktop.desktop") << text;
    }
    EXPECT_EQ(entry_handles_schemes({home, usr}, "app.vemo.desktop.desktop", kSchemes, exe,
                                    row.search_path),
              row.handles);
  }
}

}  // namespace
}  // namespace vemo::facilities
