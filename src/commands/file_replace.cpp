#include "src/commands/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "src/commands/os_error.h"
#include "src/commands/unique_fd.h"

namespace vemo::app::local {
namespace {

// Writes all of `content`; false with errno set on failure.
bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status write_in_place(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) return make_error(last_os_error_text());
  if (!write_all(fd.get(), content)) return make_error(last_os_error_text());
  // A failed close can report a lost write (a full disk on a network file system).
  if (::close(fd.release()) != 0) return make_error(last_os_error_text());
  return ok_status();
}

// Where the content really lives: the final target of a link, else the path.
std::string final_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;  // dangling: write through it
  return resolved;
}

// A fresh temporary file beside `target`, or nullopt when none can be made.
std::optional<std::pair<std::string, UniqueFd>> make_temporary(const std::string& target, mode_t mode) {
  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = fmt::format("{}.{}.{:08x}.tmp", folder, base, random());
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.valid()) return std::make_pair(std::move(name), std::move(fd));
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status replace_file_content(const std::string& path, std::string_view content) {
  const std::string target = final_target(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != ::geteuid())) {
    return write_in_place(path, content);
  }
  // A new file gets the usual 0666 less the umask; an existing one keeps its mode.
  auto temporary = make_temporary(target, exists ? 0600 : 0666);
  if (!temporary) return write_in_place(path, content);
  auto& [name, fd] = *temporary;
  const auto fail = [&name](int err) {
    ::unlink(name.c_str());
    return make_error(os_error_text(err));
  };
  if (exists && ::fchmod(fd.get(), st.st_mode & 07777) != 0) {
    ::unlink(name.c_str());
    fd.reset();
    return write_in_place(path, content);
  }
  if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(name.c_str(), target.c_str()) != 0) return fail(errno);
  return ok_status();
}

}  // namespace vemo::app::local
