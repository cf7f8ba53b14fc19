#include "framework/facilities/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/unique_fd.h"

namespace vemo::facilities {

namespace {

using Clock = std::chrono::steady_clock;
using posix::UniqueFd;

constexpr std::size_t kMaxMessage = 1 << 20;  // a launch's arguments never come near this
constexpr std::chrono::milliseconds kReadLimit{1000};
constexpr char kAck = 'k';

std::string os_error(const char* what) {
  return fmt::format("{}: {}", what, posix::last_os_error_text());
}

void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(4);
  return true;
}

bool get_text(std::string_view& in, std::string& out) {
  std::uint32_t n = 0;
  if (!get_u32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

std::string sanitize_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    out.push_back(keep ? c : '_');
  }
  if (out.empty() || out == "." || out == "..") out = "app";
  return out;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(r));
  }
  return true;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

std::string encode_second_launch(const SecondLaunch& launch) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

std::optional<SecondLaunch> decode_second_launch(std::string_view in) {
  SecondLaunch launch;
  std::uint32_t count = 0;
  if (!get_u32(in, count) || count > in.size() / 4) return std::nullopt;
  launch.args.resize(count);
  for (auto& arg : launch.args) {
    if (!get_text(in, arg)) return std::nullopt;
  }
  if (!get_text(in, launch.cwd) || !in.empty()) return std::nullopt;
  return launch;
}

bool peer_has_uid(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return false;
  }
  return cred.uid == uid;
}

Result<std::filesystem::path> private_folder_under(const std::filesystem::path& base) {
  const uid_t uid = ::getuid();
  const std::filesystem::path folder = base / fmt::format("vemo-{}", uid);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Created just now: make sure the mode is exactly 0700 whatever the umask.
    if (::chmod(folder.c_str(), 0700) != 0)
      return make_error(os_error("cannot set up the runtime folder"));
  } else if (errno != EEXIST) {
    return make_error(os_error("cannot create the runtime folder"));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0)
    return make_error(os_error("cannot inspect the runtime folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 07777) != 0700) {
    return make_error(fmt::format(
        "refusing the runtime folder {}: it must be a folder of this user with mode 0700",
        folder.string()));
  }
  return folder;
}

Result<std::filesystem::path> runtime_folder() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0077) == 0) {
      return std::filesystem::path(xdg);
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  return private_folder_under(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp");
}

SingleInstance::SingleInstance(std::string app_id, std::optional<std::filesystem::path> folder)
    : app_id_(sanitize_id(app_id)), folder_override_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Still holding the lock, so the socket at this path is ours.
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<SingleInstance::Role> SingleInstance::acquire(const SecondLaunch& self,
                                                     std::chrono::milliseconds patience) {
  if (lock_fd_ >= 0) return Role::kPrimary;
  std::filesystem::path folder;
  if (folder_override_) {
    folder = *folder_override_;
  } else {
    auto found = runtime_folder();
    if (!found) return Error{found.error()};
    folder = *found;
  }
  socket_path_ = folder / (app_id_ + ".sock");
  const std::filesystem::path lock_path = folder / (app_id_ + ".lock");
  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) {
    return make_error("the runtime folder path is too long for a socket: " + folder.string());
  }

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return make_error(os_error("cannot open the instance lock"));

  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Primary. A socket left by a crashed instance is replaced.
      ::unlink(socket_path_.c_str());
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (listener.get() < 0) return make_error(os_error("cannot create the instance socket"));
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return make_error(os_error("cannot bind the instance socket"));
      }
      ::chmod(socket_path_.c_str(), 0600);
      if (::listen(listener.get(), 16) != 0) {
        ::unlink(socket_path_.c_str());
        return make_error(os_error("cannot listen on the instance socket"));
      }
      lock_fd_ = lock.release();
      listen_fd_ = listener.release();
      return Role::kPrimary;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return make_error(os_error("cannot take the instance lock"));

    // Another instance holds the lock: hand our launch over.
    UniqueFd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (conn.get() < 0) return make_error(os_error("cannot create a socket"));
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
      // Arguments may carry a sign-in token: only a process of this user gets them.
      if (!peer_has_uid(conn.get(), ::getuid())) {
        return make_error("the running instance belongs to another user");
      }
      std::string frame;
      const std::string body = encode_second_launch(self);
      put_u32(frame, static_cast<std::uint32_t>(body.size()));
      frame += body;
      char ack = 0;
      if (write_all(conn.get(), frame, deadline) && read_exact(conn.get(), &ack, 1, deadline) &&
          ack == kAck) {
        return Role::kHandedOver;
      }
      return make_error("the running instance did not acknowledge the hand-over");
    }
    // Not listening yet (it is starting), its queue is full, or it is gone
    // (its lock is about to be free): try again until the deadline.
    if (Clock::now() >= deadline) {
      return make_error(os_error("the running instance does not answer"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::optional<SecondLaunch> SingleInstance::accept_one() {
  if (listen_fd_ < 0) return std::nullopt;
  UniqueFd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (conn.get() < 0) return std::nullopt;
  if (!peer_has_uid(conn.get(), ::getuid())) return std::nullopt;

  const auto deadline = Clock::now() + kReadLimit;
  char header[4];
  if (!read_exact(conn.get(), header, sizeof(header), deadline)) return std::nullopt;
  std::string_view header_view(header, sizeof(header));
  std::uint32_t size = 0;
  if (!get_u32(header_view, size) || size > kMaxMessage) return std::nullopt;
  std::string body(size, '\0');
  if (!read_exact(conn.get(), body.data(), body.size(), deadline)) return std::nullopt;
  auto launch = decode_second_launch(body);
  if (!launch) return std::nullopt;
  const char ack = kAck;
  write_all(conn.get(), std::string_view(&ack, 1), deadline);
  return launch;
}

}  // namespace vemo::facilities
