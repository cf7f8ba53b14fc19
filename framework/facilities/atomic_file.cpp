#include "framework/facilities/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vemo::facilities {
namespace {

Status write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    done += static_cast<size_t>(n);
  }
  return ok_status();
}

void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::strerror(code), code);
}

std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_whole_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return make_error("not found: " + path);
    return make_error(fmt::format("cannot read {}: {}", path, os_error_text(err)));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return make_error(fmt::format("cannot read {}: {}", path, os_error_text(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status make_folders(const std::string& path, mode_t mode) {
  if (path.empty()) return make_error("empty folder name");
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return make_error(fmt::format("cannot create folder {}: {}", partial, os_error_text(errno)));
    }
  }
  return ok_status();
}

Status replace_file(const std::string& temp_path, const std::string& path) {
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp_path.c_str());
    return make_error(fmt::format("cannot replace {}: {}", path, os_error_text(err)));
  }
  sync_folder(parent_folder(path));
  return ok_status();
}

Status write_file_atomically(const std::string& path, const std::string& data, mode_t mode) {
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return make_error(fmt::format("cannot write {}: {}", path, os_error_text(errno)));
  }
  auto fail = [&](const std::string& why) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return make_error(fmt::format("cannot write {}: {}", path, why));
  };
  if (::fchmod(fd, mode) != 0) return fail(os_error_text(errno));
  if (auto st = write_all(fd, data); !st) return fail(st.error());
  if (::fsync(fd) != 0) return fail(os_error_text(errno));
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return make_error(fmt::format("cannot write {}: {}", path, os_error_text(err)));
  }
  return replace_file(temp, path);
}

}  // namespace vemo::facilities
