/*
 * Tests the file command table from fs.h by calling each entry through call_entry, much as the
 * page does, so argument decoding and error texts are checked along with the commands. Each FsTest
 * works under a testing::TempHome, and the at() paths keep every file inside it. FsCalls wraps
 * each command in a typed method. FsTest adds helpers for listing names and setting times. The
 * cases check the sort order, the fields of each entry, the size bounds, the exact failure texts,
 * the raw_path round trip for names that are not UTF-8, and writes that keep mode and links and
 * leave the old content when they fail.
 */
#include "src/commands/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/command_table_test_support.h"
#include "src/commands/local_test_support.h"
#include "src/commands/name_order.h"

namespace vemo::app {
namespace {

namespace fsys = std::filesystem;
using ipc::table_testing::call_entry;

// The six file commands, each called through its entry of the table.
class FsCalls {
 public:
  // Without maxBytes the entry takes the whole-file path, so a file past kLocalFileReadLimit is
  // refused rather than cut.
  Result<Json> read_local_file(const std::string& path) const {
    return path_call("read_local_file", path);
  }
  // With maxBytes the same command reads only the start, and the amount read is min(max_bytes,
  // kLocalFileReadLimit).
  Result<Json> read_local_file_start(const std::string& path, std::uint64_t max_bytes) const {
    return call_entry(table_, "read_local_file", {{"path", path}, {"maxBytes", max_bytes}});
  }
  // The table checks the content against kLocalFileWriteLimit before the command runs, so
  // oversized content never reaches the disk.
  Result<Json> write_local_file(const std::string& path, const std::string& content) const {
    return call_entry(table_, "write_local_file", {{"path", path}, {"content", content}});
  }
  Result<Json> list_directory(const std::string& path) const {
    return path_call("list_directory", path);
  }
  Result<Json> file_exists(const std::string& path) const { return path_call("file_exists", path); }
  Result<Json> watch_directory(const std::string& path) const {
    return path_call("watch_directory", path);
  }
  Result<Json> get_home_dir() const { return call_entry(table_, "get_home_dir"); }

 private:
  // list_directory, file_exists, watch_directory and read_local_file without maxBytes all take
  // just "path".
  Result<Json> path_call(std::string_view name, const std::string& path) const {
    return call_entry(table_, name, {{"path", path}});
  }
  // Each FsCalls builds its own table. The commands keep no state between calls, so no test sees
  // another's calls.
  ipc::CommandTable table_ = fs_commands();
};

class FsTest : public ::testing::Test {
 protected:
  fsys::path at(const std::string& name) const { return home_.path() / name; }
  std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const auto& entry : listing) out.push_back(entry["name"].get<std::string>());
    return out;
  }
  // A failed listing is recorded as a test failure and yields an empty array, so the comparison
  // that follows still runs and reports.
  Json list(const fsys::path& folder) {
    auto reply = fs_.list_directory(folder.string());
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? *reply : Json::array();
  }
  // AT_SYMLINK_NOFOLLOW sets the times of a link itself. Access and modification times get the
  // same seconds and nanoseconds.
  static void set_mtime(const fsys::path& path, time_t seconds, long nanos) {
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  testing::TempHome home_;
  FsCalls fs_;
};

// The keys use full lower-case mapping, so one letter can become two code points, and sigma takes
// its final form only at the end of a word.
TEST(NameOrder, KeysUseTheFullLowerCaseMapping) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Zeta", "zeta"},
      {"A.TXT", "a.txt"},
      {"\xC3\x84pfel", "\xC3\xA4pfel"},                          // Äpfel -> äpfel
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ -> i + combining dot
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ -> σας (final sigma)
      {"\xCE\xA3", "\xCF\x83"},                                  // a lone Σ is not final
      {"_x", "_x"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(local::name_sort_key(name), key) << name;
}

// Keys compare byte by byte, so '.' and '_' sort before letters and a name whose key starts with a
// multi-byte character sorts after "zebra". Folders are not grouped apart from files. An empty
// folder gives an empty array.
TEST_F(FsTest, ListingsSortByLowerCaseKeyWithFoldersAmongFiles) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"b.txt", "A.txt", "c.txt", "zebra", "\xC3\x84pfel"},
       {"D"},
       {"A.txt", "b.txt", "c.txt", "D", "zebra", "\xC3\x84pfel"}},
      {{"Zeta", "_x", "alpha"}, {}, {"_x", "alpha", "Zeta"}},
      {{".hidden", "Visible"}, {".git"}, {".git", ".hidden", "Visible"}},
      {{}, {}, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fsys::path folder = at("case" + std::to_string(n++));
    fsys::create_directories(folder);
    for (const auto& f : c.files) testing::write_bytes(folder / f, "x");
    for (const auto& d : c.folders) fsys::create_directory(folder / d);
    EXPECT_EQ(names(list(folder)), c.expected);
  }
}

// "A.txt" and "a.txt" share the key "a.txt". The stable sort keeps them in readdir order, which
// the folder decides, so only their keys are checked.
TEST_F(FsTest, NamesEqualButForCaseComeTogether) {
  for (const char* f : {"b.txt", "A.txt", "a.txt"}) testing::write_bytes(at(f), "x");
  fsys::create_directory(at("C"));
  auto listed = names(list(home_.path()));
  // Entries starting with XDG_ are left out, so the count covers only the four made here.
  std::erase_if(listed, [](const std::string& s) { return s.starts_with("XDG_"); });
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(local::name_sort_key(listed[0]), "a.txt");
  EXPECT_EQ(local::name_sort_key(listed[1]), "a.txt");
  EXPECT_EQ(listed[2], "b.txt");
  EXPECT_EQ(listed[3], "C");
}

// Entries are read with fstatat and AT_SYMLINK_NOFOLLOW. A link to a folder therefore reports the
// link, not the folder, and its is_dir is false.
TEST_F(FsTest, EntriesDescribeThemselvesWithoutFollowingLinks) {
  const fsys::path folder = at("entries");
  fsys::create_directories(folder / "real");
  testing::write_bytes(folder / "file", "12345");
  fsys::create_directory_symlink(folder / "real", folder / "link");
  testing::write_bytes(folder / "old", "");
  testing::write_bytes(folder / "noon", "");
  // -100 seconds is before 1970, so tv_sec is negative and modified must come out as null.
  set_mtime(folder / "old", -100, 0);
  set_mtime(folder / "noon", 1'704'110'400, 900'000'000);  // 2024-01-01 12:00:00.9 UTC

  const Json listing = list(folder);
  // The order follows the keys: file, link, noon, old, real. The indexes below rely on it.
  ASSERT_EQ(names(listing), (std::vector<std::string>{"file", "link", "noon", "old", "real"}));
  std::vector<std::string> keys;
  for (const auto& item : listing[0].items()) keys.push_back(item.key());
  // The expected keys are in the order to_json inserts them. A UTF-8 name adds no raw_path.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "is_dir", "size", "modified"}));
  EXPECT_EQ(listing[0]["path"], (folder / "file").string());
  EXPECT_EQ(listing[0]["size"], 5);
  EXPECT_FALSE(listing[0]["is_dir"].get<bool>());
  EXPECT_FALSE(listing[1]["is_dir"].get<bool>());  // a link to a folder is not a folder here
  // Only tv_sec is read, so the 0.9 s is dropped rather than rounded up.
  EXPECT_EQ(listing[2]["modified"], 1'704'110'400);
  EXPECT_TRUE(listing[3]["modified"].is_null());  // before 1970
  EXPECT_TRUE(listing[4]["is_dir"].get<bool>());
  EXPECT_TRUE(listing[4]["modified"].is_number_unsigned());

  // The folder as given joins without a second separator.
  const Json slashed = list(folder.string() + "/");
  // join_entry_path sees the trailing '/' and appends the name directly, giving the same path as
  // without the slash.
  EXPECT_EQ(slashed[0]["path"], (folder / "file").string());
}

// What the file commands take and answer is bounded: a path past the
// system's longest (as a raw_path text) and content past what
// read_local_file reads back are refused by the decoding, naming the
// argument; a folder past the listing bound is refused, not listed.
TEST_F(FsTest, TakesAndAnswersUpToItsBounds) {
  // One leading '/' plus kLocalPathLimit bytes is one past the limit, which is why p below is
  // kLocalPathLimit + 1.
  const std::string long_path = "/" + std::string(kLocalPathLimit, 'p');
  const auto past = [](const char* key, const char* command, std::size_t bytes, std::size_t max) {
    return fmt::format(
        "invalid args `{}` for command `{}`: text of {} bytes is longer than the {} bytes allowed",
        key, command, bytes, max);
  };
  const std::size_t p = kLocalPathLimit + 1;
  struct Row {
    const char* what;
    Result<Json> reply;
    std::string error;
  };
  // Every reply is computed while the vector is built, so all six calls run before any of them is
  // checked.
  const std::vector<Row> rows = {
      {"read", fs_.read_local_file(long_path), past("path", "read_local_file", p, kLocalPathLimit)},
      {"write", fs_.write_local_file(long_path, "x"),
       past("path", "write_local_file", p, kLocalPathLimit)},
      {"list", fs_.list_directory(long_path), past("path", "list_directory", p, kLocalPathLimit)},
      {"exists", fs_.file_exists(long_path), past("path", "file_exists", p, kLocalPathLimit)},
      {"watch", fs_.watch_directory(long_path),
       past("path", "watch_directory", p, kLocalPathLimit)},
      {"content",
       fs_.write_local_file(at("big").string(), std::string(kLocalFileWriteLimit + 1, 'c')),
       past("content", "write_local_file", kLocalFileWriteLimit + 1, kLocalFileWriteLimit)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(row.reply.ok());
    EXPECT_EQ(row.reply.error(), row.error);
  }
  // The oversized content was refused while decoding, so the command never ran and no file was
  // created.
  EXPECT_FALSE(fsys::exists(at("big")));
  // Exactly at the limit the write succeeds and reads back whole, because the read and write
  // limits are equal.
  ASSERT_TRUE(
      fs_.write_local_file(at("big").string(), std::string(kLocalFileWriteLimit, 'c')).ok());
  EXPECT_EQ(fs_.read_local_file(at("big").string())->get<std::string>().size(),
            kLocalFileWriteLimit);

  const fsys::path folder = at("three");
  fsys::create_directory(folder);
  for (const char* name : {"a", "b", "c"}) testing::write_bytes(folder / name, "");
  // A folder of exactly max_entries is listed. With 2, the third entry finds entries.size() ==
  // max_entries and the listing is refused before any sorting.
  EXPECT_EQ(list_directory(folder.string(), 3)->size(), 3U);
  auto refused = list_directory(folder.string(), 2);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to read directory " + folder.string() +
                                 ": the folder holds more than 2 entries");
}

// opendir's errno becomes the system text, "<message> (os error N)", after the path.
TEST_F(FsTest, ListingFailures) {
  testing::write_bytes(at("plain"), "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {at("plain").string(), "Not a directory (os error 20)"},
      {at("missing").string(), "No such file or directory (os error 2)"},
  };
  for (const auto& [path, cause] : cases) {
    auto reply = fs_.list_directory(path);
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.error(), "Failed to read directory " + path + ": " + cause);
  }
}

TEST_F(FsTest, ReadLocalFile) {
  fsys::create_directory(at("folder"));
  testing::write_bytes(at("empty"), "");
  testing::write_bytes(at("text"), "h\xC3\xA9llo\n");
  testing::write_bytes(at("bad"), "\xFF\xFE\x41");
  // read_file refuses a FIFO as not a regular file instead of blocking until a writer opens it.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // Sparse: as large as the limit, and one byte more.
  for (const auto& [name, size] :
       {std::pair{"at-limit", kLocalFileReadLimit}, {"past-limit", kLocalFileReadLimit + 1}}) {
    testing::write_bytes(at(name), "");
    // resize_file extends with zero bytes without writing data. The at-limit read therefore
    // returns kLocalFileReadLimit NUL bytes, which pass the UTF-8 check.
    fsys::resize_file(at(name), size);
  }
  const std::string too_large =
      "the file is larger than " + std::to_string(kLocalFileReadLimit) + " bytes";
  struct Case {
    std::string path;
    std::optional<std::string> content;  // nullopt: rejected
    std::string error;
  };
  const std::vector<Case> cases = {
      {at("empty").string(), "", ""},
      {at("text").string(), "h\xC3\xA9llo\n", ""},
      {at("bad").string(), std::nullopt, "stream did not contain valid UTF-8"},
      {at("missing").string(), std::nullopt, "No such file or directory (os error 2)"},
      {at("folder").string(), std::nullopt, "Is a directory (os error 21)"},
      {"/dev/zero", std::nullopt, "not a regular file"},          // would read forever
      {at("fifo").string(), std::nullopt, "not a regular file"},  // would wait for a writer
      {at("at-limit").string(), std::string(kLocalFileReadLimit, '\0'), ""},
      {at("past-limit").string(), std::nullopt, too_large},
  };
  for (const auto& c : cases) {
    auto reply = fs_.read_local_file(c.path);
    if (c.content) {
      ASSERT_TRUE(reply.ok()) << c.path << ": " << reply.error();
      EXPECT_EQ(*reply, *c.content);
    } else {
      ASSERT_FALSE(reply.ok()) << c.path;
      // Each failure is prefixed with "Failed to read <path>: ", and only the cause differs
      // between cases.
      EXPECT_EQ(reply.error(), "Failed to read " + c.path + ": " + c.error);
    }
  }
}

// With maxBytes only the file's first part is read: a character cut at the
// end is left out, a file of any size can be previewed, and a file that is
// not text is still refused.
TEST_F(FsTest, ReadLocalFileStart) {
  testing::write_bytes(at("text"), "h\xC3\xA9llo");
  // For "text" with max 2, the read fills max_bytes and so is cut, dropping the lead byte of the
  // split character. With 100 it reads 6 bytes and nothing is cut.
  testing::write_bytes(at("bad"), "ab\xFF\xFE\x41");
  testing::write_bytes(at("huge"), "");
  // At twice the read limit, the start read is still allowed, because the amount read is clamped
  // to min(max_bytes, limit).
  fsys::resize_file(at("huge"), kLocalFileReadLimit * 2);
  struct Case {
    std::string name;
    std::uint64_t max_bytes;
    std::optional<std::string> content;  // nullopt: not UTF-8
  };
  const std::vector<Case> cases = {
      {"text", 1, "h"},           {"text", 2, "h"},  // the cut é is left out
      {"text", 3, "h\xC3\xA9"},   {"text", 100, "h\xC3\xA9llo"},
      {"bad", 2, "ab"},           {"bad", 3, std::nullopt},
      {"bad", 100, std::nullopt}, {"huge", 10, std::string(10, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.max_bytes));
    auto reply = fs_.read_local_file_start(at(c.name).string(), c.max_bytes);
    ASSERT_EQ(reply.ok(), c.content.has_value()) << (reply.ok() ? reply->dump() : reply.error());
    if (c.content) {
      EXPECT_EQ(*reply, *c.content);
    } else {
      EXPECT_EQ(reply.error(),
                "Failed to read " + at(c.name).string() + ": stream did not contain valid UTF-8");
    }
  }
}

// A name that is not UTF-8 shows with U+FFFD in `name` and `path`, and its
// `raw_path` opens it: reading, listing (whose entries carry raw paths in
// turn), writing and the existence check. Valid names carry no raw path.
TEST_F(FsTest, NamesThatAreNotUtf8StayOpenable) {
  const fsys::path root = at("work");
  const fsys::path odd_folder = root / "dir\xFF";  // a byte that never starts UTF-8
  fsys::create_directories(odd_folder);
  testing::write_bytes(odd_folder / "caf\xE9.txt", "latin-1 name\n");  // é as one byte
  testing::write_bytes(odd_folder / "plain.txt", "plain\n");

  const Json top = list(root);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0]["name"], "dir\xEF\xBF\xBD");
  ASSERT_TRUE(top[0].contains("raw_path")) << top[0].dump();
  const std::string folder_raw = top[0]["raw_path"].get<std::string>();
  // Each byte of the ill-formed sequence is written as NUL plus two lower-case hex digits, the
  // form raw_path_text produces.
  EXPECT_EQ(folder_raw, root.string() + "/dir" + std::string(1, '\0') + "ff");

  // path_bytes turns the raw text back into the real folder bytes, so the listing opens the real
  // folder.
  auto inside = fs_.list_directory(folder_raw);
  ASSERT_TRUE(inside.ok()) << inside.error();
  ASSERT_EQ(inside->size(), 2u);
  // The lossy keys "caf…" and "plain.txt" sort by their first letters, so the odd name comes
  // first.
  const Json& odd = inside->at(0);
  const Json& plain = inside->at(1);
  EXPECT_EQ(odd["name"], "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(odd["path"], root.string() + "/dir\xEF\xBF\xBD/caf\xEF\xBF\xBD.txt");
  // Below a folder that is not UTF-8, every path needs its raw form.
  ASSERT_TRUE(plain.contains("raw_path"));
  EXPECT_EQ(*fs_.read_local_file(odd["raw_path"].get<std::string>()), "latin-1 name\n");
  EXPECT_EQ(*fs_.read_local_file(plain["raw_path"].get<std::string>()), "plain\n");
  EXPECT_EQ(*fs_.file_exists(odd["raw_path"].get<std::string>()), true);
  ASSERT_TRUE(fs_.write_local_file(odd["raw_path"].get<std::string>(), "new").ok());
  EXPECT_EQ(testing::read_bytes(odd_folder / "caf\xE9.txt"), "new");
  // The lossy path names no file.
  EXPECT_FALSE(fs_.read_local_file(odd["path"].get<std::string>()).ok());

  testing::write_bytes(root / "fine.txt", "x");
  // At the top only the ill-formed folder needs a raw_path, while "fine.txt" does not.
  for (const auto& entry : list(root)) {
    EXPECT_EQ(entry.contains("raw_path"), entry["name"] != "fine.txt") << entry.dump();
  }
  // A NUL that is no escape of a byte, or stands for a NUL, is refused.
  const std::string nul(1, '\0');
  // path_bytes rejects each of these: a NUL with fewer than two digits after it, non-hex digits,
  // and "00", which would put a NUL into the path. The reply is EINVAL.
  for (const std::string& bad :
       {at("x").string() + nul, at("x").string() + nul + "zz", at("x").string() + nul + "00"}) {
    auto reply = fs_.read_local_file(bad);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().ends_with(": Invalid argument (os error 22)")) << reply.error();
  }
}

TEST_F(FsTest, WriteLocalFileReplacesTheWholeContent) {
  testing::write_bytes(at("six"), "abcdef");
  // The shorter content replaces the file whole, so no trailing "cdef" is left behind.
  ASSERT_TRUE(fs_.write_local_file(at("six").string(), "ab").ok());
  EXPECT_EQ(testing::read_bytes(at("six")), "ab");

  const fsys::path deep = at("one") / "two" / "file.txt";
  // make_directories creates both missing parents first, and a successful write answers null.
  auto reply = fs_.write_local_file(deep.string(), "deep");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(testing::read_bytes(deep), "deep");

  // Nothing but the file itself stays behind in the folder.
  std::vector<std::string> left;
  // The temporary file was renamed onto the target, or never made, so nothing else is left in the
  // folder.
  for (const auto& entry : fsys::directory_iterator(deep.parent_path()))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"file.txt"}));
}

// The mode survives the write, a write through a symlink changes its target and keeps the link,
// and with a hard link both names see the new content.
TEST_F(FsTest, WriteKeepsModeAndLinks) {
  testing::write_bytes(at("script"), "old");
  ASSERT_EQ(::chmod(at("script").c_str(), 0750), 0);
  ASSERT_TRUE(fs_.write_local_file(at("script").string(), "new").ok());
  struct stat st {};
  ASSERT_EQ(::stat(at("script").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  fsys::create_directory(at("real"));
  testing::write_bytes(at("real") / "target", "old");
  fsys::create_symlink(at("real") / "target", at("alias"));
  ASSERT_TRUE(fs_.write_local_file(at("alias").string(), "through").ok());
  EXPECT_TRUE(fsys::is_symlink(at("alias")));
  EXPECT_EQ(testing::read_bytes(at("real") / "target"), "through");

  testing::write_bytes(at("linked"), "old");
  fsys::create_hard_link(at("linked"), at("linked2"));
  ASSERT_TRUE(fs_.write_local_file(at("linked").string(), "both").ok());
  EXPECT_EQ(testing::read_bytes(at("linked2")), "both");  // still one file
}

// Where the parent path is a regular file, make_directories fails before any write, so "plain"
// keeps its content.
TEST_F(FsTest, WriteFailures) {
  testing::write_bytes(at("plain"), "keep");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(at("plain") / "sub" / "x.txt").string(),
       "Failed to create directory: Not a directory (os error 20)"},
      {(at("plain") / "x.txt").string(), "Failed to create directory: File exists (os error 17)"},
  };
  for (const auto& [path, error] : cases) {
    auto reply = fs_.write_local_file(path, "x");
    ASSERT_FALSE(reply.ok()) << path;
    EXPECT_EQ(reply.error(), error);
  }
  EXPECT_EQ(testing::read_bytes(at("plain")), "keep");

  fsys::create_directory(at("dir"));
  // The parent exists, so the failure comes from the write itself with EISDIR.
  auto onto_folder = fs_.write_local_file(at("dir").string(), "x");
  ASSERT_FALSE(onto_folder.ok());
  EXPECT_EQ(onto_folder.error(),
            "Failed to write " + at("dir").string() + ": Is a directory (os error 21)");
}

// In a child process: the file system refuses anything past 1 KiB, so the
// write fails part-way; the old content must still be there.
[[noreturn]] void write_past_file_size_limit(const FsCalls& fs, const std::string& path) {
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored so the oversized write fails with an error instead of killing the child.
  // The child exits 0 only if the reply is refused and the old content is still there.
  const rlimit limit{1024, 1024};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto reply = fs.write_local_file(path, std::string(100'000, 'n'));
  const bool refused = !reply.ok() && reply.error().starts_with("Failed to write " + path + ": ");
  std::exit(refused && testing::read_bytes(path) == "old content" ? 0 : 1);
}

// EXPECT_EXIT runs the write in a child process, so the file size limit never applies to the test
// process.
TEST_F(FsTest, FailedWriteKeepsThePreviousContent) {
  testing::write_bytes(at("precious"), "old content");
  EXPECT_EXIT(write_past_file_size_limit(fs_, at("precious").string()),
              ::testing::ExitedWithCode(0), "");
}

// A file and a folder both count as existing. A NUL that is not an escape yields false rather than
// an error. watch_directory only checks that the path exists, so it accepts a plain file too.
TEST_F(FsTest, ExistenceChecks) {
  testing::write_bytes(at("file"), "x");
  fsys::create_directory(at("folder"));
  const std::vector<std::pair<std::string, bool>> cases = {
      {at("file").string(), true},
      {at("folder").string(), true},
      {at("missing").string(), false},
      {at("file").string() + std::string(1, '\0') + "x", false},
  };
  for (const auto& [path, exists] : cases) {
    auto reply = fs_.file_exists(path);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, exists) << path;
    auto watch = fs_.watch_directory(path);
    if (exists) {
      ASSERT_TRUE(watch.ok());
      EXPECT_EQ(*watch, "Watching: " + path);
    } else {
      ASSERT_FALSE(watch.ok());
      EXPECT_EQ(watch.error(), "Directory does not exist: " + path);
    }
  }
}

// user_home_folder resolves to the temporary home set up by TempHome, so the reply is that path.
TEST_F(FsTest, HomeDirIsTheUsersHome) {
  auto reply = fs_.get_home_dir();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, home_.path().string());
}

}  // namespace
}  // namespace vemo::app
