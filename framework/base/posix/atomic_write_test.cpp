#include "framework/base/posix/atomic_write.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/base/posix/temp_folder.h"

namespace vemo::posix {
namespace {

namespace fsys = std::filesystem;
using testing::TempFolder;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fsys::directory_iterator(folder))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for the life of the object.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(AtomicWrite, ModeOfTheWrittenFile) {
  Umask mask(022);
  struct Case {
    const char* what;
    std::optional<mode_t> existing;  // nullopt: no file before
    std::optional<mode_t> asked;
    mode_t result;
  };
  const Case cases[] = {
      {"a new file: 0666 less the umask", std::nullopt, std::nullopt, 0644},
      {"an existing file keeps its mode", 0750, std::nullopt, 0750},
      {"the mode asked for, on a new file, whatever the umask", std::nullopt, 0600, 0600},
      {"the mode asked for, over an existing one", 0644, 0600, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const std::string path = tmp.sub("file");
    if (c.existing) {
      write_text(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
    }
    ASSERT_TRUE(
        write_file_atomically(path, "new",
                              {.mode = c.asked, .follow_links = false, .in_place_fallback = false})
            .ok());
    EXPECT_EQ(read_text(path), "new");
    EXPECT_EQ(mode_of(path), c.result);
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"})
        << "no temporary stays behind";
  }
}

TEST(AtomicWrite, LinksAreWrittenThroughOrReplaced) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "following links" : "not following links");
    TempFolder tmp;
    fsys::create_directory(tmp.sub("real"));
    write_text(tmp.sub("real/target"), "old");
    fsys::create_symlink(tmp.sub("real/target"), tmp.sub("alias"));
    ASSERT_TRUE(write_file_atomically(
                    tmp.sub("alias"), "new",
                    {.mode = std::nullopt, .follow_links = follow, .in_place_fallback = false})
                    .ok());
    EXPECT_EQ(read_text(tmp.sub("alias")), "new");
    EXPECT_EQ(fsys::is_symlink(tmp.sub("alias")), follow);
    EXPECT_EQ(read_text(tmp.sub("real/target")), follow ? "new" : "old");
    EXPECT_EQ(names_in(tmp.sub("real")), std::vector<std::string>{"target"});
  }
}

TEST(AtomicWrite, OtherHardLinksKeepTheirFileOnlyInPlace) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place where needed" : "always replaced");
    TempFolder tmp;
    write_text(tmp.sub("one"), "old");
    fsys::create_hard_link(tmp.sub("one"), tmp.sub("two"));
    ASSERT_TRUE(write_file_atomically(
                    tmp.sub("one"), "new",
                    {.mode = std::nullopt, .follow_links = false, .in_place_fallback = in_place})
                    .ok());
    EXPECT_EQ(read_text(tmp.sub("one")), "new");
    EXPECT_EQ(read_text(tmp.sub("two")), in_place ? "new" : "old");
  }
}

TEST(AtomicWrite, FailuresNameTheSystemError) {
  TempFolder tmp;
  fsys::create_directory(tmp.sub("folder"));
  struct Case {
    std::string path;
    AtomicWriteOptions options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {tmp.sub("missing/file"), {}, "No such file or directory (os error 2)"},
      {tmp.sub("folder"), {}, "Is a directory (os error 21)"},
      {tmp.sub("folder"),
       {.mode = std::nullopt, .follow_links = false, .in_place_fallback = true},
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto written = write_file_atomically(c.path, "x", c.options);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(names_in(tmp.sub("folder")).empty());
}

TEST(AtomicWrite, MoveIntoPlace) {
  TempFolder tmp;
  write_text(tmp.sub("file"), "old");
  write_text(tmp.sub(".file.part"), "new");
  ASSERT_TRUE(move_into_place(tmp.sub(".file.part"), tmp.sub("file")).ok());
  EXPECT_EQ(read_text(tmp.sub("file")), "new");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"});

  write_text(tmp.sub(".file.part"), "newer");
  auto moved = move_into_place(tmp.sub(".file.part"), tmp.sub("missing/file"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"}) << "the temporary is removed";
}

}  // namespace
}  // namespace vemo::posix
