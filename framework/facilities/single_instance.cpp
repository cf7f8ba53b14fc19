/*
 * Implements the per-user single-instance guard. acquire() resolves the runtime folder and tries a
 * non-blocking flock on the lock file. The winner binds and listens on the socket; a later launch
 * instead connects, checks the peer's uid, sends a length-prefixed frame and waits for a one-byte
 * acknowledgement, retrying until its deadline while nobody answers. serve() starts
 * serve_hand_overs on a thread that polls an eventfd, the listener and every pending connection;
 * read_more moves each connection from its 4-byte size to its message, which is then decoded,
 * acknowledged and delivered. stop_serving() signals the eventfd and joins, and the destructor
 * calls it before closing the listener.
 */
#include "framework/facilities/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "framework/base/posix/home_folder.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/os_error.h"
#include "framework/base/posix/unique_fd.h"
#include "framework/base/posix/wait_ready.h"
#include "framework/base/posix/write_all.h"

namespace vemo::facilities {

namespace {

using Clock = std::chrono::steady_clock;
using posix::UniqueFd;

// 1 << 20 is 1 MiB; read_more drops a connection whose header announces more than this before
// reading any of the body.
constexpr std::size_t kMaxMessage = 1 << 20;  // a launch's arguments never come near this
// Connections being read at once; a further one pushes out the oldest, so a
// flood of silent peers cannot keep a real second launch out.
constexpr std::size_t kMaxPending = 32;
// The primary sends this byte only after a frame decodes; acquire() treats any other byte, or
// none, as a failed hand-over.
constexpr char kAck = 'k';

// Formats "what: <text of the last OS error>", so it must be called right after the failing call,
// before anything else can change errno.
std::string os_error(const char* what) {
  return fmt::format("{}: {}", what, posix::last_os_error_text());
}

// Appends v most significant byte first; for example 5 becomes the bytes 00 00 00 05.
void put_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xFF));
  out.push_back(static_cast<char>((v >> 16) & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Reads a big-endian u32 and consumes its 4 bytes; with fewer than 4 bytes it returns false and
// leaves `in` as it was.
bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  in.remove_prefix(4);
  return true;
}

// Reads a u32 length and then that many bytes. A length beyond what remains fails after the prefix
// has already been consumed, so callers give up on the whole message.
bool get_text(std::string_view& in, std::string& out) {
  std::uint32_t n = 0;
  if (!get_u32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// Keeps the id to one path component: each byte outside [A-Za-z0-9._-] becomes '_', so "my app/1"
// becomes "my_app_1", and each byte of a multibyte character becomes its own '_'. Empty, "." and
// ".." would name no file or the folder itself or its parent, so they become "app".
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

// Reads exactly n bytes from a non-blocking socket, waiting for readiness until `deadline`.
// Returns false on timeout, on end of stream or on a hard error.
bool read_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline) {
  while (n > 0) {
    if (!posix::wait_ready(fd, POLLIN, deadline)) return false;
    const ssize_t r = ::recv(fd, buf, n, MSG_DONTWAIT);
    if (r == 0) return false;
    if (r < 0) {
      // A would-block after readiness goes back to wait_ready instead of spinning on recv.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    buf += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// sun_path must hold the path and its NUL, so a path of sizeof(sun_path) bytes or more is refused
// rather than cut. The memset zeroes the rest of the address.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

// For example, args {"a"} with cwd "/" give 00000001, 00000001 'a', 00000001 '/': a count of 1,
// one 1-byte text and a 1-byte cwd.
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
  // Each argument needs at least its 4-byte length, so a count above the remaining bytes divided
  // by 4 cannot be met. Checking before resize keeps a forged count from allocating huge numbers
  // of strings.
  if (!get_u32(in, count) || count > in.size() / 4) return std::nullopt;
  launch.args.resize(count);
  for (auto& arg : launch.args) {
    if (!get_text(in, arg)) return std::nullopt;
  }
  // Bytes left over after the cwd make the message invalid, so a message is accepted only when it
  // is consumed exactly.
  if (!get_text(in, launch.cwd) || !in.empty()) return std::nullopt;
  return launch;
}

// SO_PEERCRED gives the credentials the peer had when the connection was made. A failed call or a
// short result counts as a mismatch.
bool peer_has_uid(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) {
    return false;
  }
  return cred.uid == uid;
}

Result<std::filesystem::path> private_folder_under(const std::filesystem::path& base,
                                                   const std::string& name) {
  const uid_t uid = ::getuid();
  if (auto made = posix::make_directories(base.string(), 0700); !made) {
    return make_error(fmt::format("cannot create the runtime folder's parent {}: {}", base.string(),
                                  made.error()));
  }
  const std::filesystem::path folder = base / name;
  // A successful mkdir means this call created the folder, so only here is its mode forced.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Created just now: make sure the mode is exactly 0700 whatever the umask.
    if (::chmod(folder.c_str(), 0700) != 0)
      return make_error(os_error("cannot set up the runtime folder"));
  } else if (errno != EEXIST) {
    // With EEXIST the call falls through to the checks below, which decide whether the existing
    // entry is acceptable.
    return make_error(os_error("cannot create the runtime folder"));
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this name fails the S_ISDIR test below
  // instead of being followed.
  if (::lstat(folder.c_str(), &st) != 0)
    return make_error(os_error("cannot inspect the runtime folder"));
  // Masking with 07777 includes the setuid, setgid and sticky bits, so 01700 is refused as well as
  // 0755.
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 07777) != 0700) {
    return make_error(fmt::format(
        "refusing the runtime folder {}: it must be a folder of this user with mode 0700",
        folder.string()));
  }
  return folder;
}

Result<std::filesystem::path> runtime_folder() {
  // XDG_RUNTIME_DIR is taken only as an absolute path to an existing folder of this user with no
  // group or other bits; a 0755 folder fails the 0077 test and the fallback is used. Unlike the
  // fallback, this check uses stat, which follows links.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
    struct stat st {};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        (st.st_mode & 0077) == 0) {
      return std::filesystem::path(xdg);
    }
  }
  std::filesystem::path cache;
  // The fallback base is XDG_CACHE_HOME when it is absolute, else ~/.cache under an absolute home;
  // relative values are ignored.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (auto home = posix::user_home_folder(); home && (*home)[0] == '/') {
    cache = std::filesystem::path(*home) / ".cache";
  } else {
    return make_error("no runtime folder: XDG_RUNTIME_DIR is unset and there is no home folder");
  }
  char host[256] = {0};
  // The zeroed buffer with its last byte left unused keeps host NUL-terminated even when the name
  // is truncated. On failure the empty name becomes "app" through sanitize_id.
  if (::gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  std::string host_name = sanitize_id(host);
  return private_folder_under(cache, "vemo-runtime-" + host_name);
}

// The id is sanitized once here, so the socket and lock names built in acquire() are always single
// path components.
SingleInstance::SingleInstance(std::string app_id, std::optional<std::filesystem::path> folder)
    : app_id_(sanitize_id(app_id)), folder_override_(std::move(folder)) {}

// stop_serving() comes first, so the serving thread no longer polls listen_fd_ when it is closed.
SingleInstance::~SingleInstance() {
  stop_serving();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    // Still holding the lock, so the socket at this path is ours.
    ::unlink(socket_path_.c_str());
  }
  // Closing the lock descriptor releases the flock, letting the next launch become primary.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<SingleInstance::Role> SingleInstance::acquire(const SecondLaunch& self,
                                                     std::chrono::milliseconds patience) {
  // A guard that already holds the lock answers primary again without touching the folder.
  if (lock_fd_ >= 0) return Role::kPrimary;
  std::filesystem::path folder;
  if (folder_override_) {
    folder = *folder_override_;
  } else {
    auto found = runtime_folder();
    if (!found) return Error{found.error()};
    folder = *found;
  }
  // Both names come from app_id_ (id "x" gives x.sock and x.lock side by side). socket_path_ is
  // set even when the result is a hand-over.
  socket_path_ = folder / (app_id_ + ".sock");
  const std::filesystem::path lock_path = folder / (app_id_ + ".lock");
  sockaddr_un addr{};
  if (!fill_address(socket_path_, addr)) {
    return make_error("the runtime folder path is too long for a socket: " + folder.string());
  }

  // O_NOFOLLOW makes open fail on a symbolic link at the lock path; O_CLOEXEC keeps started
  // programs from inheriting the lock.
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return make_error(os_error("cannot open the instance lock"));

  // `patience` bounds the whole loop, including the write and the acknowledgement read of a
  // hand-over.
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // LOCK_NB makes a held lock fail with EWOULDBLOCK instead of blocking, so the loop can try the
    // socket instead.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Primary. A socket left by a crashed instance is replaced.
      ::unlink(socket_path_.c_str());
      // The listener is non-blocking so that the serving thread's accept loop ends when the queue
      // is empty.
      UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (listener.get() < 0) return make_error(os_error("cannot create the instance socket"));
      if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        return make_error(os_error("cannot bind the instance socket"));
      }
      ::chmod(socket_path_.c_str(), 0600);
      // A backlog of 16 queues connections until the serving thread accepts them; when it is full,
      // connect fails and the other launch retries.
      if (::listen(listener.get(), 16) != 0) {
        ::unlink(socket_path_.c_str());
        return make_error(os_error("cannot listen on the instance socket"));
      }
      // The descriptors move into the members only after every step succeeded. On any earlier
      // return UniqueFd closes them, which also releases the lock.
      lock_fd_ = lock.release();
      listen_fd_ = listener.release();
      return Role::kPrimary;
    }
    // EINTR also retries; any other flock error ends acquire.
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
      // The frame is the body's u32 length followed by the body, matching read_more's 4-byte size,
      // then message.
      put_u32(frame, static_cast<std::uint32_t>(body.size()));
      frame += body;
      char ack = 0;
      // The socket is non-blocking and the instance may hang up at any point:
      // the write waits no longer than the deadline, and a closed peer is an
      // error here, not a SIGPIPE that would end this process.
      if (posix::write_all(conn.get(), frame, deadline) &&
          read_exact(conn.get(), &ack, 1, deadline) && ack == kAck) {
        return Role::kHandedOver;
      }
      // Any failure after a successful connect is final: the loop does not try another connection.
      return make_error("the running instance did not acknowledge the hand-over");
    }
    // Not listening yet (it is starting), its queue is full, or it is gone
    // (its lock is about to be free): try again until the deadline.
    if (Clock::now() >= deadline) {
      // The error text includes the last OS error, which here comes from the failed connect.
      return make_error(os_error("the running instance does not answer"));
    }
    // At 25 ms between tries, the default 3000 ms patience allows about 120 attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

namespace {

// One hand-over being read: first the 4-byte size, then the message.
struct Pending {
  UniqueFd fd;
  // Fixed at accept time as now plus the read limit; progress does not extend it.
  Clock::time_point deadline;
  std::string data;
  // The number of bytes `data` must reach in the current phase: 4 for the size, then the announced
  // size.
  std::size_t want = 4;
  bool have_size = false;
};

// kMore keeps waiting, kDone means `data` holds the whole message, and kDrop closes the
// connection.
enum class Progress { kMore, kDone, kDrop };

// Reads what has arrived without waiting; kDone once the message is whole.
Progress read_more(Pending& p) {
  for (;;) {
    char buf[4096];
    // `room` is capped at want minus data.size(), so a read never takes bytes beyond the current
    // phase.
    const std::size_t room = std::min(sizeof(buf), p.want - p.data.size());
    const ssize_t r = ::recv(p.fd.get(), buf, room, MSG_DONTWAIT);
    // A peer that closes before its message is complete is dropped.
    if (r == 0) return Progress::kDrop;
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::kMore : Progress::kDrop;
    }
    p.data.append(buf, static_cast<std::size_t>(r));
    if (p.data.size() < p.want) continue;
    if (p.have_size) return Progress::kDone;
    std::string_view header = p.data;
    std::uint32_t size = 0;
    // With exactly 4 bytes, get_u32 cannot fail; a size above kMaxMessage drops the peer before
    // any body byte is read.
    if (!get_u32(header, size) || size > kMaxMessage) return Progress::kDrop;
    p.have_size = true;
    p.data.clear();
    p.want = size;
    // A zero size completes at once with empty data, which decode_second_launch refuses because it
    // cannot read the count.
    if (size == 0) return Progress::kDone;
  }
}

// Runs until the eventfd becomes readable or poll fails with anything but EINTR. Each round it
// polls, advances or expires the pending reads, then accepts new connections.
void serve_hand_overs(int listen_fd, int wake_fd, std::chrono::milliseconds limit,
                      const std::function<void(SecondLaunch)>& deliver) {
  std::vector<Pending> pending;
  std::vector<pollfd> fds;
  for (;;) {
    // fds[0] is always the eventfd and fds[1] the listener, so pending[i] is polled at fds[i + 2];
    // rebuilding the list each round keeps that mapping.
    fds.assign({{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}});
    // With no pending connection the timeout stays -1 and poll waits indefinitely. Otherwise it is
    // the time to the nearest deadline: deadlines 300 ms and 120 ms away give 120.
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& p : pending) {
      fds.push_back({p.fd.get(), POLLIN, 0});
      // ceil rounds up so poll does not wake just before a deadline and spin; a deadline already
      // past becomes 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      const int ms = static_cast<int>(std::max<long long>(0, left));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the eventfd ends the thread; the pending connections close as the vector is
    // destroyed.
    if (fds[0].revents != 0) return;

    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      Progress step = Progress::kMore;
      // Only connections that poll reported ready are read; the others keep kMore and only face
      // the deadline check.
      if (fds[i + 2].revents != 0) step = read_more(p);
      if (step == Progress::kDone) {
        // A message that fails to decode is neither acknowledged nor delivered; its connection
        // closes when the old vector is replaced.
        if (auto launch = decode_second_launch(p.data)) {
          const char ack = kAck;
          (void)::send(p.fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          // The connection closes before deliver runs, so the second launch has its answer
          // whatever deliver does.
          p.fd.reset();
          deliver(std::move(*launch));
        }
        continue;
      }
      // Dropped and expired connections are not carried over, so they close when `pending` is
      // replaced.
      if (step == Progress::kDrop || Clock::now() >= p.deadline) continue;
      still.push_back(std::move(p));
    }
    pending = std::move(still);

    // Accepts every queued connection in one pass, until accept4 on the non-blocking listener
    // fails.
    if (fds[1].revents & POLLIN) {
      for (;;) {
        UniqueFd conn(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn.valid()) break;
        // A peer of another user is closed at once as its UniqueFd leaves scope.
        if (!peer_has_uid(conn.get(), ::getuid())) continue;
        // At kMaxPending the oldest connection is evicted, so the 33rd connection pushes out the
        // first.
        if (pending.size() >= kMaxPending) pending.erase(pending.begin());
        Pending p;
        p.fd = std::move(conn);
        p.deadline = Clock::now() + limit;
        pending.push_back(std::move(p));
      }
    }
  }
}

}  // namespace

Status SingleInstance::serve(std::function<void(SecondLaunch)> deliver,
                             std::chrono::milliseconds read_limit) {
  if (listen_fd_ < 0) return make_error("only the running instance serves second launches");
  if (server_.joinable()) return make_error("second launches are already served");
  if (!deliver) return make_error("nobody to deliver second launches to");
  // The eventfd is the only way stop_serving() reaches the thread, which otherwise may block in
  // poll with no timeout.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return make_error(os_error("cannot serve second launches"));
  // wake_fd_ is stored before the thread starts; stop_serving() writes to it and closes it.
  wake_fd_ = wake.release();
  server_ = std::thread(serve_hand_overs, listen_fd_, wake_fd_, read_limit, std::move(deliver));
  return ok_status();
}

void SingleInstance::stop_serving() {
  if (server_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof(one));
    server_.join();
  }
  // The eventfd is closed only after the join, so the thread never polls a closed descriptor.
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

}  // namespace vemo::facilities
