#include "framework/base/posix/make_directories.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "framework/base/posix/os_error.h"

namespace vemo::posix {
namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status make_directories(const std::string& path, mode_t mode) {
  if (path.empty() || is_directory(path)) return ok_status();
  // Walk up to the deepest folder that exists, then create downwards, so that
  // the first real failure (a file in the way, no right) is the one reported.
  std::vector<std::string> missing;
  std::string current = path;
  while (!current.empty()) {
    while (current.size() > 1 && current.back() == '/') current.pop_back();
    if (current == "/") break;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      // Something is there already: the folder itself when it is one; a
      // file in the way shows up as the next mkdir's error below.
      if (missing.empty() && !S_ISDIR(st.st_mode)) return make_error(os_error_text(EEXIST));
      break;
    }
    missing.push_back(current);
    const auto slash = current.find_last_of('/');
    if (slash == std::string::npos) break;
    current = slash == 0 ? std::string("/") : current.substr(0, slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      const int err = errno;
      // Lost a race with another creator: fine as long as it is a folder now.
      if (err == EEXIST && is_directory(*it)) continue;
      return make_error(os_error_text(err));
    }
  }
  return ok_status();
}

}  // namespace vemo::posix
