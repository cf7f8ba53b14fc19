#include "framework/base/posix/write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/base/posix/unique_fd.h"

namespace vemo::posix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Everything readable from `fd` until the writer closes its end.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

// The writing end non-blocking, as a hand-over socket is.
void make_nonblocking(int fd) { ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0); }

// With a deadline: a megabyte goes through a socket (or pipe) that holds far
// less, in many short writes; a reader that never comes ends the write at the
// deadline; a peer that has gone is an error, not a SIGPIPE.
TEST(WriteAll, WithADeadlineWritesEverythingOrFailsInTime) {
  // SIGPIPE at its default: a write that raised it would end this test.
  struct sigaction dfl {
  }, saved{};
  dfl.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &dfl, &saved), 0);

  enum class Peer { kReads, kNeverReads, kGone };
  struct Case {
    const char* name;
    bool socket;
    Peer peer;
    std::chrono::milliseconds deadline;
    std::string error;  // "" when everything arrives
  };
  const Case cases[] = {
      {"socket, read to the end", true, Peer::kReads, 10s, ""},
      {"pipe, read to the end", false, Peer::kReads, 10s, ""},
      {"socket, never read", true, Peer::kNeverReads, 300ms, "Connection timed out (os error 110)"},
      {"socket, peer gone", true, Peer::kGone, 10s, "Broken pipe (os error 32)"},
  };
  const std::string data(1 << 20, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(c.socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                       : ::pipe2(fds, O_CLOEXEC),
              0);
    UniqueFd reader(fds[0]);
    UniqueFd writer(fds[1]);
    make_nonblocking(writer.get());
    if (c.peer == Peer::kGone) reader.reset();
    std::string got;
    std::thread drain;
    if (c.peer == Peer::kReads) drain = std::thread([&] { got = read_to_end(reader.get()); });

    const auto start = Clock::now();
    Status written = write_all(writer.get(), data, start + c.deadline);
    const auto took = Clock::now() - start;
    writer.reset();
    if (drain.joinable()) drain.join();

    if (c.error.empty()) {
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_EQ(got.size(), data.size());
      EXPECT_EQ(got, data);
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), c.error);
      EXPECT_LT(took, c.deadline + 5s);
    }
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace vemo::posix
