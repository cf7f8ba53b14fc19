#include "framework/base/posix/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string_view>
#include <utility>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/base/posix/unique_fd.h"
#include "framework/base/posix/write_all.h"

namespace vemo::posix {
namespace {

// Refuses what is not a regular file, before any write: a FIFO or a device
// could block the writer for ever or take the content elsewhere.
Status refuse_non_regular(mode_t mode) {
  if (S_ISDIR(mode)) return make_error(os_error_text(EISDIR));
  return make_error("not a regular file");
}

Status write_in_place(const std::string& path, std::string_view content) {
  // O_NONBLOCK: opening a FIFO must not wait for a reader; the type is
  // checked on the open file, and only a regular file is cut and written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) {
    if (errno == ENXIO) return refuse_non_regular(S_IFIFO);  // a FIFO nobody reads
    return make_error(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(last_os_error_text());
  if (!S_ISREG(st.st_mode)) return refuse_non_regular(st.st_mode);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (::ftruncate(fd.get(), 0) != 0) return make_error(last_os_error_text());
  if (auto written = write_all(fd.get(), content); !written) return written;
  // A failed close can report a lost write (a full disk on a network file system).
  if (::close(fd.release()) != 0) return make_error(last_os_error_text());
  return ok_status();
}

// Where the content really lives: the name each link at `path` leads to, in
// turn, up to the first that is not a link. That one may not exist yet (a
// dangling link): writing through the link then makes its target, as for a
// live link. A chain of more than 40 links (a loop) is refused.
Result<std::string> final_target(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
    if (n < 0) return make_error(last_os_error_text());
    if (static_cast<std::size_t>(n) >= sizeof text) return make_error(os_error_text(ENAMETOOLONG));
    const std::string link(text, static_cast<std::size_t>(n));
    at = link.starts_with('/') ? link : parent_folder(at) + "/" + link;
  }
  return make_error(os_error_text(ELOOP));
}

void sync_folder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The temporary files of this writer: "." + the target's name + "." + eight
// hex digits + ".tmp".
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempDigits = 8;

bool is_temporary_name(std::string_view name) {
  // The shortest: a dot, one character of a name, the dot before the digits.
  if (name.size() < 3 + kTempDigits + kTempSuffix.size() || name.front() != '.' ||
      !name.ends_with(kTempSuffix)) {
    return false;
  }
  const std::string_view digits =
      name.substr(name.size() - kTempSuffix.size() - kTempDigits, kTempDigits);
  const auto hex = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
  };
  return name[name.size() - kTempSuffix.size() - kTempDigits - 1] == '.' &&
         std::all_of(digits.begin(), digits.end(), hex);
}

// A temporary file is being written as long as its writer holds it locked,
// which ends with the writer's process. The lock is taken just after the file
// is made; a file changed within the last minute is left too, which covers
// that moment and writers that take no lock.
constexpr std::time_t kLeftForWriters = 60;

// Removes the temporary files that interrupted writes left in `folder`: files
// of this writer's name pattern, of this user, unchanged for a minute and
// locked by nobody. Best effort: what cannot be checked stays.
void remove_abandoned_temporaries(const std::string& folder) {
  UniqueFd dir_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.valid()) return;
  const int scan_fd = ::dup(dir_fd.get());
  if (scan_fd < 0) return;
  DIR* dir = ::fdopendir(scan_fd);
  if (dir == nullptr) {
    ::close(scan_fd);
    return;
  }
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    UniqueFd fd(::openat(dir_fd.get(), entry->d_name,
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        now - st.st_mtime < kLeftForWriters) {
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the file that was checked, not one put under that name since.
    struct stat named {};
    if (::fstatat(dir_fd.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
      ::unlinkat(dir_fd.get(), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// A fresh hidden temporary file beside `target`, locked for as long as its
// descriptor is open, or nullopt (errno set) when none can be made.
std::optional<std::pair<std::string, UniqueFd>> make_temporary(const std::string& target,
                                                               mode_t mode) {
  const auto slash = target.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
    std::string name = folder + "." + base + suffix;
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.valid()) {
      // Without lock support on the file system the minute rule alone holds.
      (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
      return std::make_pair(std::move(name), std::move(fd));
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content,
                             const AtomicWriteOptions& options) {
  std::string target = path;
  if (options.follow_links) {
    auto resolved = final_target(path);
    if (!resolved) return make_error(resolved.error());
    target = std::move(*resolved);
  }
  remove_abandoned_temporaries(parent_folder(target));
  struct stat st {};
  // The target is no link when links are followed; otherwise a link is
  // replaced like a file.
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);
  if (exists && !regular && !S_ISLNK(st.st_mode)) return refuse_non_regular(st.st_mode);
  if (options.in_place_fallback && regular && (st.st_nlink > 1 || st.st_uid != ::geteuid())) {
    return write_in_place(target, content);
  }
  // The file ends with the mode asked for, else the one it had; a new file
  // without one gets the usual 0666 less the umask.
  std::optional<mode_t> mode = options.mode;
  if (!mode && regular) mode = st.st_mode & 07777;
  auto temporary = make_temporary(target, mode ? 0600 : 0666);
  if (!temporary) {
    if (options.in_place_fallback) return write_in_place(target, content);
    return make_error(last_os_error_text());
  }
  auto& [name, fd] = *temporary;
  const auto fail = [&name](int err) {
    ::unlink(name.c_str());
    return make_error(os_error_text(err));
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) {
    if (!options.in_place_fallback) return fail(errno);
    ::unlink(name.c_str());
    fd.reset();
    return write_in_place(target, content);
  }
  if (auto written = write_all(fd.get(), content); !written) {
    ::unlink(name.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  // The descriptor, and with it the lock, is kept until the file has its
  // name; the content is on disk already, so closing it then cannot lose it.
  return move_into_place(name, target);
}

Status move_into_place(const std::string& temp_path, const std::string& path) {
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_path.c_str());
    return make_error(os_error_text(err));
  }
  sync_folder(parent_folder(path));
  return ok_status();
}

}  // namespace vemo::posix
