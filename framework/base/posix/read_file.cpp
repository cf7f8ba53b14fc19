/*
 * Reads regular files through one helper that opens without blocking, rejects anything that is not
 * a regular file, and then reads in 64 KiB chunks under a byte limit. The `whole` flag chooses
 * between refusing a file past the limit and stopping at it. read_file and read_file_start turn
 * the helper's "missing" answer into an ENOENT error; read_file_if_exists passes it on as nullopt.
 */
#include "framework/base/posix/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/unique_fd.h"

namespace vemo::posix {

namespace {

// The one text for every refusal by size, whether it comes from the file's stated size or from
// what the reads return.
Error too_large(std::size_t max_bytes) {
  return make_error("the file is larger than " + std::to_string(max_bytes) + " bytes");
}

// Reads at most `max_bytes`: past them the file is refused (`whole`) or the
// reading stops there.
Result<std::optional<std::string>> read_regular(const std::string& path, std::size_t max_bytes,
                                                bool whole) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    // Only a missing file becomes the empty optional; every other open failure, such as ENOTDIR
    // for a path through a file, is an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error(last_os_error_text());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return make_error(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
  // Blocking is switched back on once the file is known to be regular, so the reads below wait
  // normally; if F_GETFL fails, the descriptor stays non-blocking.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

  // A size of 0 says nothing (files under /proc report it), so such a file passes here and is
  // judged only by what the reads return.
  if (whole && st.st_size > 0 && static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return too_large(max_bytes);

  std::string content;
  if (st.st_size > 0) content.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
  std::array<char, 65536> buffer{};
  for (;;) {
    // For `whole`, a full buffer is asked for even near the limit, so a file that grew past its
    // stated size shows up below; for a start read, the request shrinks to what is left, e.g. 8
    // bytes for a limit of 8.
    const std::size_t room =
        whole ? buffer.size() : std::min(buffer.size(), max_bytes - content.size());
    if (room == 0) break;
    const ssize_t n = ::read(fd.get(), buffer.data(), room);
    if (n > 0) {
      // Only `whole` can get here: with a limit of 8 and /proc/self/status, the first read returns
      // more than 8 bytes and the file is refused.
      if (static_cast<std::size_t>(n) > max_bytes - content.size()) return too_large(max_bytes);
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return make_error(last_os_error_text());
    }
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                       std::size_t max_bytes) {
  return read_regular(path, max_bytes, true);
}

Result<std::string> read_file_start(const std::string& path, std::size_t max_bytes) {
  auto content = read_regular(path, max_bytes, false);
  if (!content) return make_error(content.error());
  if (!content->has_value()) return make_error(os_error_text(ENOENT));
  return std::move(**content);
}

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  auto content = read_file_if_exists(path, max_bytes);
  if (!content) return make_error(content.error());
  if (!content->has_value()) return make_error(os_error_text(ENOENT));
  return std::move(**content);
}

}  // namespace vemo::posix
