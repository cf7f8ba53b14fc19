/*
 * Checks read_file on regular files of several kinds, on a missing path, a folder, a FIFO and a
 * path below a file, then the size limit, and finally how read_file_if_exists answers a missing
 * file.
 */
#include "framework/base/posix/read_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/base/posix/temp_folder.h"

namespace vemo::posix {
namespace {

using testing::TempFolder;

TEST(ReadFile, ReadsRegularFilesOnly) {
  TempFolder tmp;
  // 200,000 bytes is more than the 65,536-byte buffer, so the content comes from several reads
  // appended in order.
  const std::string big(200'000, 'b');  // more than one read
  std::ofstream(tmp.sub("big"), std::ios::binary) << big;
  std::ofstream(tmp.sub("empty"));
  std::ofstream(tmp.sub("nul"), std::ios::binary) << std::string("a\0b", 3);
  std::filesystem::create_directory(tmp.sub("folder"));
  // The FIFO has no writer; only the non-blocking open keeps this case from hanging before fstat
  // rejects it.
  ASSERT_EQ(::mkfifo(tmp.sub("fifo").c_str(), 0600), 0);  // nobody writes: must not wait
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: refused with `error`
    std::string error;
  };
  // "big/below" fails at open with ENOTDIR because "big" is a file, which the helper reports
  // rather than treating as missing.
  const Case cases[] = {
      {"big", big, ""},
      {"empty", "", ""},
      {"nul", std::string("a\0b", 3), ""},
      {"missing", std::nullopt, "No such file or directory (os error 2)"},
      {"folder", std::nullopt, "Is a directory (os error 21)"},
      {"fifo", std::nullopt, "not a regular file"},
      {"big/below", std::nullopt, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file(tmp.sub(c.name));
    // Success is expected exactly for the cases that carry a content, so one comparison covers
    // both the ok and the refused cases.
    ASSERT_EQ(read.ok(), c.content.has_value()) << (read.ok() ? "read" : read.error());
    if (read.ok()) {
      EXPECT_EQ(*read, *c.content);
    } else {
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// A limit refuses a file by its size before reading it, and a file whose
// size says nothing (/proc reports 0) once reading passes the limit.
TEST(ReadFile, FilesPastTheLimitAreRefused) {
  TempFolder tmp;
  std::ofstream(tmp.sub("ten"), std::ios::binary) << "0123456789";
  struct Case {
    std::string path;
    std::size_t limit;
    bool read;
  };
  // A limit equal to the size (10 of 10) is accepted and one byte less is refused by the stated
  // size; /proc/self/status states a size of 0, so with a limit of 8 it is refused by the first
  // read, while a limit of 1,000,000 reads it all.
  const Case cases[] = {
      {tmp.sub("ten"), 10, true},
      {tmp.sub("ten"), 9, false},
      {"/proc/self/status", 1'000'000, true},
      {"/proc/self/status", 8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " at most " + std::to_string(c.limit));
    auto read = read_file(c.path, c.limit);
    ASSERT_EQ(read.ok(), c.read) << (read.ok() ? "read" : read.error());
    if (!read.ok()) {
      EXPECT_EQ(read.error(), "the file is larger than " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST(ReadFile, AMissingFileIsNoErrorWhenItMayBeMissing) {
  TempFolder tmp;
  std::ofstream(tmp.sub("there")) << "x";
  auto missing = read_file_if_exists(tmp.sub("missing"));
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_FALSE(missing->has_value());
  auto there = read_file_if_exists(tmp.sub("there"));
  ASSERT_TRUE(there.ok()) << there.error();
  EXPECT_EQ(*there, std::optional<std::string>("x"));
  // A folder is still an error here; only a missing path is answered with nullopt.
  EXPECT_FALSE(read_file_if_exists(tmp.path()).ok());
}

}  // namespace
}  // namespace vemo::posix
