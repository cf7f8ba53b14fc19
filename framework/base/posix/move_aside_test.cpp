/*
 * Checks that move_aside skips the names already taken, moves the file to the first free one and
 * leaves the earlier files untouched, and that moving a file that no longer exists gives a system
 * error.
 */
#include "framework/base/posix/move_aside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/base/posix/temp_folder.h"

namespace vemo::posix {
namespace {

using testing::TempFolder;

// Only the first line is read, which is enough for the one-line files written here.
std::string content_of(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Names already taken are skipped, never replaced; a missing file is an error.
TEST(MoveAside, TakesTheFirstFreeNameAndReplacesNothing) {
  TempFolder tmp;
  const std::string file = tmp.sub("cache.db");
  // With the stem and the "-1" name taken, the loop tries the stem, then "-1" (n = 1), and
  // succeeds at "-2" (n = 2).
  const std::vector<std::string> taken = {"", "-1"};
  for (const std::string& suffix : taken) {
    std::ofstream(file + ".damaged-7" + suffix) << "earlier" << suffix;
  }
  std::ofstream(file) << "broken";
  auto aside = move_aside(file, "damaged", 7);
  ASSERT_TRUE(aside) << aside.error();
  EXPECT_EQ(*aside, file + ".damaged-7-2");
  EXPECT_EQ(content_of(*aside), "broken");
  EXPECT_FALSE(std::filesystem::exists(file));
  for (const std::string& suffix : taken) {
    EXPECT_EQ(content_of(file + ".damaged-7" + suffix), "earlier" + suffix);
  }
  // The file was moved already, so the rename fails with ENOENT, which is neither EEXIST nor a
  // reason for the fallback, and is reported.
  auto missing = move_aside(file, "damaged", 7);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace vemo::posix
