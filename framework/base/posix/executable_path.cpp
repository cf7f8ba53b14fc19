/*
 * Names the running executable by reading the /proc/self/exe link. It also strips the kernel's "
 * (deleted)" mark for callers who want the file now installed under that name.
 */
#include "framework/base/posix/executable_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "framework/base/posix/os_error.h"

namespace vemo::posix {

Result<std::string> running_executable_path() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating NUL, so the returned length n bounds the copy.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return make_error(last_os_error_text());
  if (n == 0) return make_error(os_error_text(ENOENT));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

Result<std::string> installed_executable_path() {
  auto path = running_executable_path();
  if (!path) return path;
  constexpr std::string_view kDeleted = " (deleted)";
  if (!path->ends_with(kDeleted)) return path;
  // A file may really be named so: then it is the running image itself.
  struct stat running {};
  struct stat named {};
  if (::stat("/proc/self/exe", &running) == 0 && ::stat(path->c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino) {
    return path;
  }
  // Otherwise "/usr/bin/tool (deleted)" becomes "/usr/bin/tool", whatever file is now under that
  // name.
  path->resize(path->size() - kDeleted.size());
  return path;
}

}  // namespace vemo::posix
