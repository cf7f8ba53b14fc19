/*
 * Tests write_file_atomically and move_into_place on real files, with a fresh TempFolder for each
 * case. The cases cover the mode a file ends with, links written through or replaced, FIFOs
 * refused without blocking, hard links kept only in place, error texts, and the removal of
 * abandoned temporaries. Most tests run with in_place_fallback both on and off. Most cases end by
 * listing the folder, so a temporary left behind fails them.
 */
#include "framework/base/posix/atomic_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/base/posix/temp_folder.h"
#include "framework/base/posix/unique_fd.h"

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

// Uses lstat, so a link reports its own bits, not its target's; only the permission bits are kept.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names are sorted so a whole folder compares with one vector; hidden names such as
// temporaries are listed too.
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
  // umask returns the mask it replaces, and the destructor puts that mask back, so 022 does not
  // outlast the test.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(AtomicWrite, ModeOfTheWrittenFile) {
  // With 022, a new file made with 0666 ends as 0644; the first case depends on this.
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
    // An asked-for or kept mode is set with fchmod on the temporary, which the umask does not
    // affect; that is why 0600 holds on a new file.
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
  // With following, alias stays a link and real/target gets the new text; without it, alias
  // becomes a regular file and real/target keeps old.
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
    // The temporary is made beside the final target, in real/, so real/ must hold only target
    // afterwards.
    EXPECT_EQ(names_in(tmp.sub("real")), std::vector<std::string>{"target"});
  }
}

// A dangling link is written through like a live one, relative links
// resolve from their own folder, and a loop is refused; nothing replaces a
// link with a file.
TEST(AtomicWrite, DanglingLinksAreWrittenThroughAndLoopsRefused) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place where needed" : "always replaced");
    TempFolder tmp;
    fsys::create_directory(tmp.sub("real"));
    fsys::create_symlink(tmp.sub("real/made"), tmp.sub("dangling"));
    // chain leads to real/relative and then to made, joined to real/ because a relative link
    // resolves from its own folder, so both writes land on real/made.
    fsys::create_symlink("made", tmp.sub("real/relative"));  // relative to real/
    fsys::create_symlink(tmp.sub("real/relative"), tmp.sub("chain"));
    fsys::create_symlink(tmp.sub("loop-b"), tmp.sub("loop-a"));
    fsys::create_symlink(tmp.sub("loop-a"), tmp.sub("loop-b"));
    const AtomicWriteOptions options{
        .mode = std::nullopt, .follow_links = true, .in_place_fallback = in_place};

    // real/made does not exist yet; the write creates it and leaves the link in place.
    ASSERT_TRUE(write_file_atomically(tmp.sub("dangling"), "first", options).ok());
    EXPECT_TRUE(fsys::is_symlink(tmp.sub("dangling")));
    EXPECT_EQ(read_text(tmp.sub("real/made")), "first");
    ASSERT_TRUE(write_file_atomically(tmp.sub("chain"), "second", options).ok());
    EXPECT_TRUE(fsys::is_symlink(tmp.sub("chain")));
    EXPECT_EQ(read_text(tmp.sub("real/made")), "second");

    // final_target stops after 41 hops with ELOOP before any file is made, so both links stay.
    auto looped = write_file_atomically(tmp.sub("loop-a"), "x", options);
    ASSERT_FALSE(looped.ok());
    EXPECT_EQ(looped.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(fsys::is_symlink(tmp.sub("loop-a")));
    EXPECT_TRUE(fsys::is_symlink(tmp.sub("loop-b")));
  }
}

// In a child process with a deadline: a write that waits for a FIFO's
// reader is ended by the alarm.
[[noreturn]] void write_to_fifo_within_a_second(const std::string& fifo,
                                                const AtomicWriteOptions& options) {
  ::alarm(1);
  // If this call blocked, SIGALRM would end the child by a signal rather than an exit code, and
  // EXPECT_EXIT would fail.
  auto written = write_file_atomically(fifo, "x", options);
  struct stat st {};
  const bool kept = ::stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);  // through a link too
  std::exit(!written.ok() && written.error() == "not a regular file" && kept ? 0 : 1);
}

TEST(AtomicWrite, AFifoIsRefusedWithoutWaiting) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo(tmp.sub("fifo").c_str(), 0600), 0);
  fsys::create_symlink(tmp.sub("fifo"), tmp.sub("to-fifo"));
  for (bool in_place : {true, false}) {
    for (const char* name : {"fifo", "to-fifo"}) {
      SCOPED_TRACE(std::string(name) + (in_place ? ", in place where needed" : ""));
      // The body runs in a child process. follow_links is set only for to-fifo: fifo is refused by
      // its own lstat, and to-fifo after it resolves to the FIFO.
      EXPECT_EXIT(write_to_fifo_within_a_second(tmp.sub(name),
                                                {.mode = std::nullopt,
                                                 .follow_links = std::string(name) == "to-fifo",
                                                 .in_place_fallback = in_place}),
                  ::testing::ExitedWithCode(0), "");
    }
  }
}

TEST(AtomicWrite, OtherHardLinksKeepTheirFileOnlyInPlace) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place where needed" : "always replaced");
    TempFolder tmp;
    write_text(tmp.sub("one"), "old");
    // Two names make st_nlink 2. With the fallback, the file is rewritten in place and two sees
    // new; without it, the rename gives one a new inode and two keeps old.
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
  // missing/file fails when the temporary cannot be created in a folder that does not exist.
  // folder is refused by its lstat before the in-place branch, so the fallback gives the same
  // text.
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
  // None of the failing calls left a temporary, either in tmp or inside folder.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"folder"});
  EXPECT_TRUE(names_in(tmp.sub("folder")).empty());
}

// Sets a file's change time `seconds` into the past.
void age(const std::string& path, int seconds) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  // Both the access and modification times move back; AT_SYMLINK_NOFOLLOW ages the link case's
  // link itself, not store.json.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Temporary files that an interrupted write left behind go at the next write
// into their folder; nothing else goes, and no write still under way.
TEST(AtomicWrite, TheNextWriteRemovesAbandonedTemporaryFiles) {
  struct Case {
    const char* name;
    const char* kind;  // "file", "locked" (a writer holds it), "folder", "link"
    int age_seconds;
    bool removed;
  };
  // Each kept name fails a different check. A 5 s file is within the minute left for writers. A
  // locked file fails the non-blocking flock. A folder fails S_ISREG, and a link does not open
  // with O_NOFOLLOW. Names fail for no leading dot, uppercase hex, or seven digits (a dot in the
  // eight before .tmp). Nine digits fail (a digit, not a dot, before the last eight), as does a
  // trailing ~. "..0123abcd.tmp" has 14 characters against a minimum of 15.
  const Case cases[] = {
      {".store.json.0123abcd.tmp", "file", 120, true},
      {".other-target.ffffffff.tmp", "file", 120, true},
      {".store.json.0123abcd.tmp", "file", 5, false},  // perhaps being written right now
      {".store.json.0123abcd.tmp", "locked", 120, false},
      {".store.json.0123abcd.tmp", "folder", 120, false},
      {".store.json.0123abcd.tmp", "link", 120, false},
      {"store.json.0123abcd.tmp", "file", 120, false},   // no leading dot
      {".store.json.0123ABCD.tmp", "file", 120, false},  // not its digits
      {".store.json.0123abc.tmp", "file", 120, false},
      {".store.json.0123abcde.tmp", "file", 120, false},
      {".store.json.0123abcd.tmp~", "file", 120, false},
      {"..0123abcd.tmp", "file", 120, false},
  };
  for (const bool in_place : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + c.kind + (in_place ? " (in place)" : ""));
      TempFolder tmp;
      const std::string target = tmp.sub("store.json");
      write_text(target, "old");
      if (in_place) {
        // A second name sends the write down the in-place route; the cleanup runs before that
        // choice, so it must happen there too.
        ASSERT_EQ(::link(target.c_str(), tmp.sub("second-name").c_str()), 0);
      }
      const std::string left = tmp.sub(c.name);
      UniqueFd writer;
      if (std::string_view(c.kind) == "folder") {
        ASSERT_EQ(::mkdir(left.c_str(), 0700), 0);
      } else if (std::string_view(c.kind) == "link") {
        ASSERT_EQ(::symlink("store.json", left.c_str()), 0);
      } else {
        write_text(left, "half");
        if (std::string_view(c.kind) == "locked") {
          // This separate open holds the flock, so the cleanup's own open and LOCK_NB attempt fail
          // even in this process.
          writer = UniqueFd(::open(left.c_str(), O_RDONLY | O_CLOEXEC));
          ASSERT_EQ(::flock(writer.get(), LOCK_EX | LOCK_NB), 0);
        }
      }
      age(left, c.age_seconds);
      // A temporary file in a folder below is not in the folder written to.
      ASSERT_EQ(::mkdir(tmp.sub("below").c_str(), 0700), 0);
      const std::string below = tmp.sub("below/.store.json.0123abcd.tmp");
      write_text(below, "half");
      age(below, 120);

      ASSERT_TRUE(write_file_atomically(
                      target, "new",
                      {.mode = std::nullopt, .follow_links = false, .in_place_fallback = in_place})
                      .ok());
      EXPECT_EQ(read_text(target), "new");
      // symlink_status checks the name itself, not what a link there points to.
      EXPECT_EQ(fsys::exists(fsys::symlink_status(left)), !c.removed);
      EXPECT_TRUE(fsys::exists(below));
      std::vector<std::string> expected = {"below", "store.json"};
      if (!c.removed) expected.push_back(c.name);
      if (in_place) expected.push_back("second-name");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(tmp.path()), expected);
    }
  }
}

TEST(AtomicWrite, MoveIntoPlace) {
  TempFolder tmp;
  write_text(tmp.sub("file"), "old");
  write_text(tmp.sub(".file.part"), "new");
  // The rename replaces the content of file, and the .file.part name disappears.
  ASSERT_TRUE(move_into_place(tmp.sub(".file.part"), tmp.sub("file")).ok());
  EXPECT_EQ(read_text(tmp.sub("file")), "new");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"});

  write_text(tmp.sub(".file.part"), "newer");
  // The rename fails into a folder that does not exist; move_into_place then unlinks the
  // temporary, so only file is left.
  auto moved = move_into_place(tmp.sub(".file.part"), tmp.sub("missing/file"));
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"file"}) << "the temporary is removed";
}

}  // namespace
}  // namespace vemo::posix
