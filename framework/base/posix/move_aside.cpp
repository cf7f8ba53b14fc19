#include "framework/base/posix/move_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "framework/base/posix/os_error.h"

namespace vemo::posix {
namespace {

// Renames without replacing what `to` names; falls back to a check before
// the rename where the file system cannot refuse a replacement itself.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

Result<std::string> move_aside(const std::string& path, const std::string& tag,
                               std::int64_t unix_seconds) {
  const std::string stem = path + "." + tag + "-" + std::to_string(unix_seconds);
  std::string aside = stem;
  for (int n = 1;; ++n) {
    if (rename_no_replace(path, aside) == 0) return aside;
    if (errno != EEXIST) return make_error(last_os_error_text());
    aside = stem + "-" + std::to_string(n);
  }
}

}  // namespace vemo::posix
