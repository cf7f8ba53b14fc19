#include "framework/facilities/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

constexpr const char* kAppId = "app.vemo.desktop";

TEST(SingleInstanceWire, RoundTripsBytesAndRefusesDamagedMessages) {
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
    EXPECT_FALSE(decode_second_launch(wire.substr(0, wire.size() - 1)).has_value());
    EXPECT_FALSE(decode_second_launch(wire + "x").has_value());
  }
  // A count far beyond what the bytes could hold is refused before any allocation.
  EXPECT_FALSE(decode_second_launch(std::string("\xFF\xFF\xFF\xFF", 4)).has_value());
  EXPECT_FALSE(decode_second_launch("").has_value());
}

// Waits until the primary's socket is readable and takes the hand-over.
std::optional<SecondLaunch> take_hand_over(SingleInstance& primary) {
  pollfd p{primary.listen_fd(), POLLIN, 0};
  if (::poll(&p, 1, 10000) != 1) return std::nullopt;
  return primary.accept_one();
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
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || target.extension() != ".lock" || target.parent_path() != tmp.path()) continue;
    lock_seen = true;
    EXPECT_TRUE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(lock_seen);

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
  auto launch = take_hand_over(primary);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second launch did not report a hand-over";
  ASSERT_TRUE(launch.has_value());
  EXPECT_EQ(launch->args,
            (std::vector<std::string>{"/usr/bin/vemo", "vemo://connect?domain=a.example"}));
  EXPECT_EQ(std::filesystem::path(launch->cwd), std::filesystem::canonical(elsewhere));

  // Nothing else pending: accept_one does not block.
  EXPECT_FALSE(primary.accept_one().has_value());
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
  const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // an instance that is still starting up
  SingleInstance second(kAppId, std::filesystem::path(tmp.path()));
  const auto before = std::chrono::steady_clock::now();
  auto role = second.acquire({{"/usr/bin/vemo"}, "/"}, 200ms);
  EXPECT_FALSE(role.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ::close(held);

  // Once the lock is free the same launch becomes primary.
  auto again = second.acquire({{"/usr/bin/vemo"}, "/"}, 200ms);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, SingleInstance::Role::kPrimary);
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
  EXPECT_FALSE(std::filesystem::exists(socket));
}

TEST(SingleInstance, GarbageFromAPeerIsDropped) {
  TempFolder tmp;
  SingleInstance primary(kAppId, std::filesystem::path(tmp.path()));
  ASSERT_TRUE(primary.acquire({{"/usr/bin/vemo"}, "/"}).ok());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, primary.socket_path().c_str(), sizeof(addr.sun_path) - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const char huge[] = "\x7F\xFF\xFF\xFF";  // claims a 2 GiB message
  ASSERT_EQ(::send(fd, huge, 4, MSG_NOSIGNAL), 4);
  EXPECT_FALSE(take_hand_over(primary).has_value());
  ::close(fd);
}

TEST(SingleInstance, PeerOfAnotherUserIsRecognised) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // An abstract address has no folder permissions in the way.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "vemo-peer-test-" + std::to_string(::getpid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(6);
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

TEST(SingleInstance, FallbackFolderIsPrivate) {
  TempFolder tmp;
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved_runtime =
      old_runtime ? std::optional<std::string>(old_runtime) : std::nullopt;
  const char* old_tmp = std::getenv("TMPDIR");
  const std::optional<std::string> saved_tmp =
      old_tmp ? std::optional<std::string>(old_tmp) : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  const mode_t old_umask = ::umask(0);  // a careless umask must not widen the folder

  auto folder = runtime_folder();
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(folder->parent_path(), tmp.path());
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_TRUE(runtime_folder().ok());  // an existing private folder is taken as it is

  ::chmod(folder->c_str(), 0755);
  EXPECT_FALSE(runtime_folder().ok());  // a folder others can read is refused
  std::filesystem::remove(*folder);
  const std::string target = tmp.sub("target");
  std::filesystem::create_directory(target);
  ::chmod(target.c_str(), 0700);
  std::filesystem::create_directory_symlink(target, *folder);
  EXPECT_FALSE(runtime_folder().ok());  // a link planted in its place is refused

  // A runtime folder given by the session is used as it is.
  ::setenv("XDG_RUNTIME_DIR", target.c_str(), 1);
  auto session = runtime_folder();
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(*session, target);

  ::umask(old_umask);
  if (saved_runtime)
    ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
  if (saved_tmp)
    ::setenv("TMPDIR", saved_tmp->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vemo::facilities
