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
// The primary reads hand-overs on a thread of its own, every connection
// non-blocking and with its own time limit, so that silent or slow peers hold
// up neither the main loop nor a real second launch.
//
// The runtime folder is $XDG_RUNTIME_DIR. Where that is unset it is a private
// folder "vemo-runtime-<host name>" in the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache): a folder under the shared /tmp could be
// created first by another user, which would stop the program from starting.
// The host name keeps machines that share a home folder apart (a lock there
// must not stand for an instance that runs elsewhere). The folder is created
// 0700 and refused when it is not a real folder of ours with mode 0700.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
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
// The private folder `name` under `base` (which is made where missing):
// created 0700, or accepted when it exists as a non-link folder owned by the
// current user with mode 0700.
Result<std::filesystem::path> private_folder_under(const std::filesystem::path& base,
                                                   const std::string& name);

// True when the peer of a connected Unix socket runs as `uid` (SO_PEERCRED).
bool peer_has_uid(int fd, uid_t uid);

// Owned and used by the main thread; the hand-overs are read on the guard's
// own thread, which only calls the `deliver` function given to serve().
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

  // Primary only: the listening descriptor (non-blocking, close-on-exec); -1
  // otherwise.
  int listen_fd() const { return listen_fd_; }

  // Primary only: from now on accepts second launches on the guard's thread.
  // Each connection's user is checked, its message is read without blocking,
  // bounded in size and within `read_limit`, and acknowledged; then
  // `deliver` gets it, on that thread. A peer that is refused, sends
  // garbage or stays silent past its limit is dropped. Serving once is enough;
  // a second call, or a call on a guard that is not primary, is an error.
  Status serve(std::function<void(SecondLaunch)> deliver,
               std::chrono::milliseconds read_limit = std::chrono::milliseconds(1000));
  // Stops the thread (also done by the destructor); `deliver` is not called
  // after it returns.
  void stop_serving();

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  std::string app_id_;
  std::optional<std::filesystem::path> folder_override_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends the serving thread
  std::thread server_;
};

}  // namespace vemo::facilities
