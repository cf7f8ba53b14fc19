/*
 * Exercises the single-instance guard with real processes and sockets in temporary folders: the
 * wire encoding, a forked second launch handing over to a primary, peers that stall or send
 * garbage, stale sockets, a held lock with no listener, large and interrupted hand-overs, peer uid
 * checks and the choice of runtime folder. Deliveries collects what the serving thread hands over
 * under a mutex, so the test thread can wait for a count with a time limit. Some cases fork,
 * change environment variables, SIGPIPE handling or the umask, and the cases that need root are
 * skipped without it.
 */
#include "framework/facilities/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// One id for every test: the guard's files are "<id>.sock" and "<id>.lock" in each test's own
// temporary folder, and the id needs no sanitizing.
constexpr const char* kAppId = "app.vemo.desktop";

TEST(SingleInstanceWire, RoundTripsBytesAndRefusesDamagedMessages) {
  // The cases cover one argument, an argument with a query, no arguments with an empty cwd, and
  // arguments with an embedded NUL and non-ASCII bytes, since texts travel with explicit lengths.
  const std::vector<SecondLaunch> launches = {
      {{"/usr/bin/vemo"}, "/home/u"},
      {{"/usr/bin/vemo", "vemo://connect?domain=a.example&token=t0k"}, "/"},
      {{}, ""},
      {{"/p", std::string("bin\0ary\xFF", 8), ""}, "/c\xC3\xA9"},
  };
  for (const auto& launch : launches) {
    const std::string wire = encode_second_launch(launch);
    auto back = decode_second_launch(wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->cwd, launch.cwd);
    // Dropping the last byte cuts the cwd short so get_text fails; one extra byte is left after
    // the cwd, which decode refuses.
    EXPECT_FALSE(decode_second_launch(wire.substr(0, wire.size() - 1)).has_value());
    EXPECT_FALSE(decode_second_launch(wire + "x").has_value());
  }
  // A count far beyond what the bytes could hold is refused before any allocation.
  EXPECT_FALSE(decode_second_launch(std::string("\xFF\xFF\xFF\xFF", 4)).has_value());
  // Empty input fails at reading the count.
  EXPECT_FALSE(decode_second_launch("").has_value());
}

// Collects what the primary's serving thread delivers.
class Deliveries {
 public:
  // The mutex orders calls from the serving thread against wait_for, and notify_all wakes a
  // waiting test.
  std::function<void(SecondLaunch)> sink() {
    return [this](SecondLaunch launch) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  // Waits up to `limit` for `n` deliveries; answers what arrived.
  std::vector<SecondLaunch> wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // Returns a copy of everything collected, which may be fewer than n when the limit passes
    // first.
    changed_.wait_for(lock, limit, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SecondLaunch> got_;
};

// A blocking client socket; -1 when connect fails. strncpy leaves the final byte at zero from the
// initializer, so the path stays terminated.
int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, SecondProcessHandsOverItsArgumentsAndFolder) {
  TempFolder tmp;
  const std::string elsewhere = tmp.sub("elsewhere");
  std::filesystem::create_directory(elsewhere);
  SingleInstance primary(kAppId, std::filesystem::path(tmp.path()));
  auto role = primary.acquire({{"/usr/bin/vemo"}, "/"});
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::kPrimary);
  ASSERT_GE(primary.listen_fd(), 0);
  EXPECT_TRUE(::fcntl(primary.listen_fd(), F_GETFD) & FD_CLOEXEC);
  // The lock stays with this process: no child program inherits it.
  bool lock_seen = false;
  // The guard has no accessor for its lock descriptor, so the test finds it among this process's
  // descriptors by its link to a .lock file in the folder.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.extension() != ".lock" || target.parent_path() != tmp.path()) continue;
    lock_seen = true;
    EXPECT_TRUE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(lock_seen);

  // The child may connect before serve() starts; its connection then waits in the listener's
  // backlog until the serving thread accepts it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The second launch, from another working folder.
    if (::chdir(elsewhere.c_str()) != 0) ::_exit(4);
    char cwd[4096];
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) ::_exit(4);
    SingleInstance second(kAppId, std::filesystem::path(tmp.path()));
    auto r = second.acquire({{"/usr/bin/vemo", "vemo://connect?domain=a.example"}, cwd});
    ::_exit(r.ok() && *r == SingleInstance::Role::kHandedOver ? 0 : 3);
  }
  Deliveries deliveries;
  ASSERT_TRUE(primary.serve(deliveries.sink()).ok());
  EXPECT_FALSE(primary.serve(deliveries.sink()).ok()) << "served twice";
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second launch did not report a hand-over";
  auto got = deliveries.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args,
            (std::vector<std::string>{"/usr/bin/vemo", "vemo://connect?domain=a.example"}));
  // getcwd gives a resolved path, so it is compared with the canonical form of the folder, which
  // differs when the temporary path contains links.
  EXPECT_EQ(std::filesystem::path(got[0].cwd), std::filesystem::canonical(elsewhere));
  primary.stop_serving();
}

// Peers that connect and go silent, or send garbage, each wait out their own
// time limit on the guard's thread; a real second launch among them is
// handed over at once, and the silent ones are dropped in time.
TEST(SingleInstance, SilentAndBrokenPeersHoldUpNoSecondLaunch) {
  TempFolder tmp;
  SingleInstance primary(kAppId, std::filesystem::path(tmp.path()));
  ASSERT_TRUE(primary.acquire({{"/usr/bin/vemo"}, "/"}).ok());
  Deliveries deliveries;
  // An 800 ms read limit per connection: the silent peers must be dropped by then, while the real
  // launch below must finish within 500 ms.
  ASSERT_TRUE(primary.serve(deliveries.sink(), 800ms).ok());

  std::vector<int> silent;
  // 16 stays below kMaxPending (32), so none of these is evicted; each can end only through its
  // own time limit.
  for (int i = 0; i < 16; ++i) {
    const int fd = connect_to(primary.socket_path());
    ASSERT_GE(fd, 0);
    // Two of the four size bytes: read_more answers kMore and the connection waits for the rest.
    ASSERT_EQ(::send(fd, "\0\0", 2, MSG_NOSIGNAL), 2);  // half a size, then nothing
    silent.push_back(fd);
  }
  struct Broken {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"a size of 2 GiB", std::string("\x7F\xFF\xFF\xFF", 4)},
      {"a message that does not decode", std::string("\0\0\0\x04\xFF\xFF\xFF\xFF", 8)},
  };
  for (const auto& b : broken) {
    const int fd = connect_to(primary.socket_path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, b.bytes.data(), b.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(b.bytes.size()));
    char ack = 0;
    // A 0 or negative result means the primary closed without sending the acknowledgement: the
    // oversized size is dropped in read_more, and the undecodable body fails decode_second_launch.
    EXPECT_LE(::recv(fd, &ack, 1, 0), 0) << b.what << " was acknowledged";
    ::close(fd);
  }

  const auto before = std::chrono::steady_clock::now();
  SingleInstance second(kAppId, std::filesystem::path(tmp.path()));
  auto role = second.acquire({{"/usr/bin/vemo", "vemo://connect?x=1"}, "/"});
  const auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::kHandedOver);
  // 500 ms is below the 800 ms limit, so the hand-over cannot have waited for the silent peers to
  // expire.
  EXPECT_LT(took, 500ms) << "the second launch waited behind the silent peers";
  auto got = deliveries.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"/usr/bin/vemo", "vemo://connect?x=1"}));

  // Past their limit the silent peers are closed by the primary.
  for (int fd : silent) {
    pollfd p{fd, POLLIN, 0};
    // Each silent descriptor becomes readable when the primary closes it; 5 s covers the 800 ms
    // limit with room for scheduling.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "a silent peer is still held";
    char b = 0;
    // A recv of 0 is end of stream: the primary closed without sending anything.
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0);
    ::close(fd);
  }
  // A short wait for a second delivery must still find only the one hand-over.
  EXPECT_EQ(deliveries.wait_for(2, 100ms).size(), 1u) << "nothing else was delivered";
}

TEST(SingleInstance, StaleSocketOfACrashedInstanceIsReplaced) {
  TempFolder tmp;
  const std::string path = tmp.sub(std::string(kAppId) + ".sock");
  {
    // A socket file left behind: bound, then closed without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  SingleInstance primary(kAppId, std::filesystem::path(tmp.path()));
  auto role = primary.acquire({{"/usr/bin/vemo"}, "/"});
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::kPrimary);
  EXPECT_EQ(primary.socket_path(), path);
}

TEST(SingleInstance, HeldLockWithoutListenerFailsInBoundedTime) {
  TempFolder tmp;
  const std::string lock_path = tmp.sub(std::string(kAppId) + ".lock");
  // Holding the flock here with no listener makes the guard find the lock taken while every
  // connect fails.
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // an instance that is still starting up
  SingleInstance second(kAppId, std::filesystem::path(tmp.path()));
  const auto before = std::chrono::steady_clock::now();
  // With 200 ms patience the guard retries every 25 ms and then reports that nobody answers.
  auto role = second.acquire({{"/usr/bin/vemo"}, "/"}, 200ms);
  EXPECT_FALSE(role.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ::close(held);

  // Once the lock is free the same launch becomes primary.
  auto again = second.acquire({{"/usr/bin/vemo"}, "/"}, 200ms);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, SingleInstance::Role::kPrimary);
}

// A hand-over several times the socket's buffer goes out in many writes,
// each waiting for the running instance to read, and arrives whole.
TEST(SingleInstance, LargeHandOverArrivesWhole) {
  TempFolder tmp;
  SingleInstance primary(kAppId, std::filesystem::path(tmp.path()));
  ASSERT_TRUE(primary.acquire({{"/usr/bin/vemo"}, "/"}).ok());
  Deliveries deliveries;
  ASSERT_TRUE(primary.serve(deliveries.sink()).ok());

  // 768 << 10 is 786432 bytes, below kMaxMessage (1048576), so the primary accepts it.
  const std::string big(768 << 10, 'a');
  SingleInstance second(kAppId, std::filesystem::path(tmp.path()));
  // 10 s patience covers the many partial writes, each waiting for the primary to read.
  auto role = second.acquire({{"/usr/bin/vemo", big}, "/"}, 10s);
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::kHandedOver);
  auto got = deliveries.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"/usr/bin/vemo", big}));
  primary.stop_serving();
}

// A running instance that takes the connection and hangs up before reading a
// hand-over too large for the socket's buffer: the second launch gets an
// error, not a SIGPIPE that would end it.
TEST(SingleInstance, InstanceHangingUpMidHandOverIsAnError) {
  struct sigaction dfl {
  }, saved{};
  // SIGPIPE is set to its default action, which would end the test process if a write to the
  // closed connection raised it; the saved action is restored at the end.
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &saved), 0);

  TempFolder tmp;
  const std::string lock_path = tmp.sub(std::string(kAppId) + ".lock");
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  // With the lock held and a plain listener bound at the guard's socket path, the second launch
  // connects to this test's socket instead of a real instance.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = tmp.sub(std::string(kAppId) + ".sock");
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  // Accepts one connection and closes it without reading anything.
  std::thread rude([listener] {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) ::close(conn);
  });

  SingleInstance second(kAppId, std::filesystem::path(tmp.path()));
  // 4 << 20 is 4 MiB, more than the socket buffer holds, so the write is still under way when the
  // peer closes.
  const std::string big(4 << 20, 'a');
  auto role = second.acquire({{"/usr/bin/vemo", big}, "/"}, 5s);
  rude.join();
  EXPECT_FALSE(role.ok());
  if (!role.ok()) {
    // A failed write and a missing acknowledgement both end with this message.
    EXPECT_EQ(role.error(), "the running instance did not acknowledge the hand-over");
  }
  ::close(listener);
  ::close(held);
  ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(SingleInstance, PrimaryRemovesItsSocketWhenItEnds) {
  TempFolder tmp;
  std::filesystem::path socket;
  {
    SingleInstance primary(kAppId, std::filesystem::path(tmp.path()));
    ASSERT_TRUE(primary.acquire({{"/usr/bin/vemo"}, "/"}).ok());
    socket = primary.socket_path();
    EXPECT_TRUE(std::filesystem::exists(socket));
  }
  // The destructor unlinks the socket while the guard still holds its lock.
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(SingleInstance, PeerOfAnotherUserIsRecognised) {
  // Switching a child to another uid requires root.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // An abstract address has no folder permissions in the way.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "vemo-peer-test-" + std::to_string(::getpid());
  // sun_path[0] stays zero from the initializer, which makes the address abstract; the length
  // counts the leading zero and the name, with no terminator.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes before setuid, since once the uid is no longer root the gid can no longer be
    // changed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(6);
    // The child stays connected until the parent closes, so the credentials are read from a live
    // connection.
    char b;
    (void)::read(fd, &b, 1);  // until the parent closes
    ::_exit(0);
  }
  const int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  EXPECT_FALSE(peer_has_uid(conn, ::getuid()));
  EXPECT_TRUE(peer_has_uid(conn, 65534));
  ::close(conn);
  ::close(listener);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  // Each call records the previous value, or its absence, before changing the variable; a name set
  // twice is recorded twice.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    // Restoring in reverse order puts back the oldest recorded value last for a name that was set
    // more than once.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Applies the same character mapping as sanitize_id to the host name, to predict the fallback
// folder's name.
std::string fallback_name() {
  char host[256] = {0};
  ::gethostname(host, sizeof(host) - 1);
  std::string name = "vemo-runtime-";
  for (char c : std::string(host)) {
    const bool keep =
        std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    name.push_back(keep ? c : '_');
  }
  return name;
}

// Where the guard lives: the session's runtime folder when it is private,
// else a private folder in the user's own cache folder, never one under the
// shared temporary folder that another user could have made first.
TEST(SingleInstance, RuntimeFolderIsOneNoOtherUserCanMakeFirst) {
  const bool root = ::getuid() == 0;
  struct Case {
    const char* name;
    // Prepares the folders under `tmp`; answers false to skip the case.
    std::function<bool(const TempFolder& tmp)> prepare;
    bool runtime_set;   // XDG_RUNTIME_DIR names tmp/run
    bool cache_set;     // XDG_CACHE_HOME names tmp/cache, else HOME is tmp/home
    const char* where;  // the expected folder under tmp; nullptr: refused
  } cases[] = {
      {"the session's private runtime folder",
       [](const TempFolder& t) { return ::mkdir(t.sub("run").c_str(), 0700) == 0; }, true, true,
       "run"},
      {"a session runtime folder others can read is passed over",
       [](const TempFolder& t) {
         // The folder is made 0700 and then widened to 0755, so runtime_folder()'s 0077 test
         // passes it over.
         return ::mkdir(t.sub("run").c_str(), 0700) == 0 &&
                ::chmod(t.sub("run").c_str(), 0755) == 0;
       },
       true, true, "cache/FALLBACK"},
      {"no session runtime folder: made in the cache folder", nullptr, false, true,
       "cache/FALLBACK"},
      {"no cache folder set: made in ~/.cache", nullptr, false, false, "home/.cache/FALLBACK"},
      {"another user's vemo-<uid> under the temporary folder changes nothing",
       [root](const TempFolder& t) {
         // A world-writable vemo-<uid> under the folder TMPDIR names; runtime_folder() never reads
         // TMPDIR, so the result is still the cache fallback.
         const std::string planted = t.sub("tmp/vemo-" + std::to_string(::getuid()));
         std::filesystem::create_directories(planted);
         ::chmod(planted.c_str(), 0777);
         // Without root the chown is skipped and the case still runs, with the planted folder
         // owned by this user.
         if (root && ::chown(planted.c_str(), 65534, 65534) != 0) return false;
         return true;
       },
       false, true, "cache/FALLBACK"},
      {"an existing private fallback folder is taken as it is",
       [](const TempFolder& t) {
         std::filesystem::create_directories(t.sub("cache"));
         // The fallback already exists with mode 0700, so private_folder_under takes the EEXIST
         // path and accepts it.
         return ::mkdir(t.sub("cache/" + fallback_name()).c_str(), 0700) == 0;
       },
       false, true, "cache/FALLBACK"},
      {"a fallback folder others can read is refused",
       [](const TempFolder& t) {
         std::filesystem::create_directories(t.sub("cache/" + fallback_name()));
         // 0755 fails the exact 0700 test, which yields the "refusing the runtime folder" error.
         return ::chmod(t.sub("cache/" + fallback_name()).c_str(), 0755) == 0;
       },
       false, true, nullptr},
      {"a link planted as the fallback folder is refused",
       [](const TempFolder& t) {
         std::filesystem::create_directories(t.sub("cache"));
         ::mkdir(t.sub("target").c_str(), 0700);
         // lstat sees the link itself, so S_ISDIR fails and the link is refused even though its
         // target is a 0700 folder of this user.
         std::filesystem::create_directory_symlink(t.sub("target"),
                                                   t.sub("cache/" + fallback_name()));
         return true;
       },
       false, true, nullptr},
      {"a fallback folder of another user is refused",
       [root](const TempFolder& t) {
         // Changing the owner to another uid needs root; answering false skips the case.
         if (!root) return false;
         std::filesystem::create_directories(t.sub("cache"));
         const std::string f = t.sub("cache/" + fallback_name());
         return ::mkdir(f.c_str(), 0700) == 0 && ::chown(f.c_str(), 65534, 65534) == 0;
       },
       false, true, nullptr},
  };
  // With umask 0, the test's own mkdir calls get exactly the modes they request, which the
  // exact-mode cases depend on.
  const mode_t old_umask = ::umask(0);  // a careless umask must not widen the folder
  for (const auto& c : cases) {
    // A fresh folder per case keeps leftovers of one case from affecting the next.
    TempFolder tmp;
    if (c.prepare && !c.prepare(tmp)) {
      std::printf("skipped (needs root): %s\n", c.name);
      continue;
    }
    // `env` lives in the loop body, so each case's variables are restored at the end of its
    // iteration, before the next case sets them.
    ScopedEnv env;
    env.set("XDG_RUNTIME_DIR",
            c.runtime_set ? std::optional<std::string>(tmp.sub("run")) : std::nullopt);
    env.set("XDG_CACHE_HOME",
            c.cache_set ? std::optional<std::string>(tmp.sub("cache")) : std::nullopt);
    env.set("HOME", tmp.sub("home"));
    env.set("TMPDIR", tmp.sub("tmp"));
    auto folder = runtime_folder();
    if (c.where == nullptr) {
      ASSERT_FALSE(folder.ok()) << c.name << ": " << folder->string();
      EXPECT_NE(folder.error().find("refusing the runtime folder"), std::string::npos)
          << c.name << ": " << folder.error();
      continue;
    }
    ASSERT_TRUE(folder.ok()) << c.name << ": " << folder.error();
    std::string expected = c.where;
    // FALLBACK is replaced by the host-derived name: "cache/FALLBACK" on host "box" becomes
    // "cache/vemo-runtime-box".
    if (auto at = expected.find("FALLBACK"); at != std::string::npos)
      expected.replace(at, 8, fallback_name());
    EXPECT_EQ(*folder, std::filesystem::path(tmp.sub(expected))) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(folder->c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
    // The guard works there.
    SingleInstance guard(kAppId, *folder);
    auto role = guard.acquire({{"/usr/bin/vemo"}, "/"});
    EXPECT_TRUE(role.ok() && *role == SingleInstance::Role::kPrimary) << c.name;
  }
  ::umask(old_umask);
}

}  // namespace
}  // namespace vemo::facilities
