#include "framework/base/posix/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <utility>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/base/posix/unique_fd.h"
#include "framework/base/posix/write_all.h"

namespace vemo::posix {
namespace {

Status write_in_place(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
  if (!fd.valid()) return make_error(last_os_error_text());
  if (auto written = write_all(fd.get(), content); !written) return written;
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

void sync_folder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// A fresh hidden temporary file beside `target`, or nullopt (errno set) when
// none can be made.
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
    if (fd.valid()) return std::make_pair(std::move(name), std::move(fd));
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content,
                             const AtomicWriteOptions& options) {
  const std::string target = options.follow_links ? final_target(path) : path;
  struct stat st {};
  // Following links, only a dangling one is left at the target: it is then
  // replaced like a missing file.
  const bool exists =
      (options.follow_links ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);
  if (options.in_place_fallback && exists &&
      (!regular || st.st_nlink > 1 || st.st_uid != ::geteuid())) {
    return write_in_place(path, content);
  }
  // The file ends with the mode asked for, else the one it had; a new file
  // without one gets the usual 0666 less the umask.
  std::optional<mode_t> mode = options.mode;
  if (!mode && regular) mode = st.st_mode & 07777;
  auto temporary = make_temporary(target, mode ? 0600 : 0666);
  if (!temporary) {
    if (options.in_place_fallback) return write_in_place(path, content);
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
    return write_in_place(path, content);
  }
  if (auto written = write_all(fd.get(), content); !written) {
    ::unlink(name.c_str());
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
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
