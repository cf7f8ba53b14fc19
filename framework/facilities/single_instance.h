// Keeps the program to one running instance per user and application id.
//
// The first launch takes an exclusive lock (flock) on "<id>.lock" in the
// user's runtime folder and listens on the Unix-domain socket "<id>.sock"
// beside it; a socket left by a crashed instance is replaced, the lock alone
// decides who is primary. A later launch finds the lock taken, connects,
// sends its argument list and working folder and gets a one-byte
// acknowledgement: it is then "handed over" and the caller exits 0 before any
// window exists. Both sides check that the peer runs as the same user.
//
// The runtime folder is $XDG_RUNTIME_DIR; where that is unset, a private
// folder "vemo-<uid>" under $TMPDIR (or /tmp), created 0700 and refused when
// it is not a real folder of ours with mode 0700.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vemo::facilities {

// What a second launch hands over. Arguments travel as raw bytes.
struct SecondLaunch {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// Wire form: u32 count, then per text u32 length + bytes (args, then cwd);
// all integers big-endian. Exposed for tests.
std::string encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(std::string_view bytes);

// The runtime folder described above, created where needed.
Result<std::filesystem::path> runtime_folder();
// The private fallback folder under `base`: created 0700, or accepted when it
// exists as a non-link folder owned by the current user with mode 0700.
Result<std::filesystem::path> private_folder_under(const std::filesystem::path& base);

// True when the peer of a connected Unix socket runs as `uid` (SO_PEERCRED).
bool peer_has_uid(int fd, uid_t uid);

// Not thread-safe: owned and used by the main thread.
class SingleInstance {
 public:
  enum class Role { kPrimary, kHandedOver };

  // `app_id` scopes the guard (characters outside [A-Za-z0-9._-] become '_').
  // `folder` overrides runtime_folder() (tests).
  explicit SingleInstance(std::string app_id,
                          std::optional<std::filesystem::path> folder = std::nullopt);
  ~SingleInstance();  // closes the descriptors; the primary removes its socket

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes primary (and listens) or hands `self` over to the running
  // instance. An error when neither works (for example, the lock is held
  // but nobody answers within `patience`).
  Result<Role> acquire(const SecondLaunch& self,
                       std::chrono::milliseconds patience = std::chrono::milliseconds(3000));

  // Primary only: the listening descriptor (non-blocking, close-on-exec),
  // readable when a second launch connects; -1 otherwise. Hook it into the
  // main loop and call accept_one() when it is readable.
  int listen_fd() const { return listen_fd_; }

  // Accepts one pending connection, checks its user, reads its message
  // (bounded in size and in time) and acknowledges it. nullopt when nothing
  // was pending or the peer was refused or sent garbage.
  std::optional<SecondLaunch> accept_one();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  std::string app_id_;
  std::optional<std::filesystem::path> folder_override_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
};

}  // namespace vemo::facilities
