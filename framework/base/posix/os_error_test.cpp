/*
 * Checks the exact error texts for known codes and for codes that have no system description, and
 * that last_os_error_text reads errno at the moment of the call.
 */
#include "framework/base/posix/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vemo::posix {
namespace {

TEST(OsError, TextNamesTheMessageAndTheCode) {
  struct Case {
    int code;
    const char* text;
  };
  // Zero has a description of its own, "Success"; -1 and 99999 have none, so they take the
  // "Unknown error" wording.
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EISDIR, "Is a directory (os error 21)"},
      {EINVAL, "Invalid argument (os error 22)"},
      {0, "Success (os error 0)"},
      {-1, "Unknown error -1 (os error -1)"},
      {99999, "Unknown error 99999 (os error 99999)"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_error_text(c.code), c.text) << c.code;
}

TEST(OsError, LastErrorIsReadAtTheCall) {
  errno = ENOTDIR;
  EXPECT_EQ(last_os_error_text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vemo::posix
