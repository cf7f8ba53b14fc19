/*
 * Checks make_directories against a table of paths run in order inside one temporary folder, so
 * later cases see what earlier ones created, then checks the modes of new and existing folders.
 * "there" is a folder made beforehand and "plain" a regular file, which let the table reach both
 * the success paths and the two error texts.
 */
#include "framework/base/posix/make_directories.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/base/posix/temp_folder.h"

namespace vemo::posix {
namespace {

using testing::TempFolder;

TEST(MakeDirectories, CreatesWhatIsMissingAndReportsTheFirstRealFailure) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp.sub("there"));
  std::ofstream(tmp.sub("plain")) << "x";
  struct Case {
    std::string path;
    std::string error;  // "" for success
  };
  // Trailing and doubled slashes are accepted: "there//d///" is trimmed to "there//d", whose
  // parent "there/" trims to the existing "there", so only "d" is made. For "plain/sub/deeper"
  // both "plain/sub" and the deeper path are missing, and the first mkdir, of "plain/sub", fails
  // with ENOTDIR; the deeper folder is never tried.
  const std::vector<Case> cases = {
      {tmp.sub("a/b/c"), ""},
      {tmp.sub("a/b/c"), ""},  // again: all there already
      {tmp.sub("there"), ""},
      {tmp.sub("there/"), ""},
      {tmp.sub("there//d///"), ""},
      {"", ""},
      {"/", ""},
      {tmp.sub("plain"), "File exists (os error 17)"},
      {tmp.sub("plain/sub"), "Not a directory (os error 20)"},
      {tmp.sub("plain/sub/deeper"), "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto made = make_directories(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(made.ok()) << made.error();
      EXPECT_TRUE(c.path.empty() || std::filesystem::is_directory(c.path));
    } else {
      ASSERT_FALSE(made.ok());
      EXPECT_EQ(made.error(), c.error);
    }
  }
}

TEST(MakeDirectories, NewFoldersGetTheModeLessTheUmaskOldOnesKeepTheirs) {
  TempFolder tmp;
  std::filesystem::create_directory(tmp.sub("old"));
  ASSERT_EQ(::chmod(tmp.sub("old").c_str(), 0755), 0);
  // With umask 022, the mode 0770 loses its group write bit and becomes 0750 for each folder made,
  // while "old" keeps its own 0755; the umask is put back straight after the call.
  const mode_t saved = ::umask(022);
  ASSERT_TRUE(make_directories(tmp.sub("old/new/newer"), 0770).ok());
  ::umask(saved);
  const auto mode_of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode_of(tmp.sub("old")), 0755u);
  EXPECT_EQ(mode_of(tmp.sub("old/new")), 0750u);
  EXPECT_EQ(mode_of(tmp.sub("old/new/newer")), 0750u);
}

}  // namespace
}  // namespace vemo::posix
