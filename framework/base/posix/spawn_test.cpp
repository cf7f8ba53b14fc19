/*
 * Runs real programs through spawn_program and checks exit codes, descriptor closing, redirection,
 * the working folder, signal reset, refused starts and waiting with a timeout. Output is caught in
 * pipes whose read ends are drained only after the child has ended.
 */
#include "framework/base/posix/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "framework/base/posix/unique_fd.h"

namespace vemo::posix {
namespace {

using namespace std::chrono_literals;

// Everything a child writes to the write end, read after the child is gone.
struct Pipe {
  // The read end stays here; the write end is handed to the child and then closed in drain.
  UniqueFd read_end;
  UniqueFd write_end;

  // EXPECT rather than ASSERT, because ASSERT cannot return a value; a failed pipe2 leaves both
  // descriptors at -1.
  static Pipe make(int flags) {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, flags), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
  // The write end is closed first; read then returns 0 once the child's copy is gone too, which is
  // true after run has waited for it.
  std::string drain() {
    write_end.reset();
    std::string out;
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(read_end.get(), buffer.data(), buffer.size())) > 0;) {
      out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return out;
  }
};

// Answers -1 when the spawn or the wait fails, after recording that failure in the test.
int run(const std::vector<std::string>& argv, const SpawnOptions& options = {}) {
  auto pid = spawn_program(argv, options);
  EXPECT_TRUE(pid.ok()) << pid.error();
  if (!pid) return -1;
  auto code = wait_for_exit(*pid);
  EXPECT_TRUE(code.ok()) << code.error();
  return code ? *code : -1;
}

TEST(Spawn, ExitCodesAndSignals) {
  struct Case {
    const char* script;
    int code;
  };
  // A shell that kills itself with TERM (15) or KILL (9) shows up as 128 plus the signal number.
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + 15},
      {"kill -KILL $$", 128 + 9},
  };
  for (const auto& c : cases) EXPECT_EQ(run({"sh", "-c", c.script}), c.code) << c.script;
}

TEST(Spawn, NoDescriptorAboveStandardErrorReachesTheChild) {
  // A descriptor left without close-on-exec, as a library might open one.
  Pipe leaked = Pipe::make(0);
  // The test needs descriptor 9 free, so that the dup2 below puts the leaked pipe exactly there.
  ASSERT_EQ(::fcntl(9, F_GETFD), -1) << "descriptor 9 is taken in this test process";
  UniqueFd nine(::dup2(leaked.read_end.get(), 9));
  ASSERT_EQ(nine.get(), 9);
  ASSERT_EQ(::fcntl(9, F_GETFD) & FD_CLOEXEC, 0);
  // Reading from descriptor 9 works only where it is open.
  EXPECT_NE(run({"sh", "-c", "exec 2>/dev/null; : <&9"}), 0);

  // The redirected streams arrive although their descriptors sit above 2.
  Pipe out = Pipe::make(O_CLOEXEC);
  Pipe err = Pipe::make(O_CLOEXEC);
  SpawnOptions options;
  options.out = ChildOutput::to(out.write_end.get());
  options.err = ChildOutput::to(err.write_end.get());
  // The pipes are close-on-exec and sit above 2, yet their output arrives: the dup2 onto 1 and 2
  // gives copies without close-on-exec, and it runs before the descriptors above 2 are closed.
  EXPECT_EQ(run({"sh", "-c", "echo out; echo err >&2; ls /proc/self/fd | wc -l >&2"}, options), 0);
  EXPECT_EQ(out.drain(), "out\n");
  // 0, 1, 2 and the folder ls reads.
  EXPECT_EQ(err.drain(), "err\n4\n");
}

// The working folder is "/", so pwd prints it; stderr goes to /dev/null, so "lost" never shows up;
// stdin is not a terminal, so cat runs and reads nothing.
TEST(Spawn, WorkingFolderAndDiscardedOutput) {
  Pipe out = Pipe::make(O_CLOEXEC);
  SpawnOptions options;
  options.out = ChildOutput::to(out.write_end.get());
  options.err = ChildOutput::discard();
  options.cwd = "/";
  EXPECT_EQ(run({"sh", "-c", "pwd; echo lost >&2; [ -t 0 ] || cat"}, options), 0);
  EXPECT_EQ(out.drain(), "/\n");  // standard input is /dev/null: cat reads nothing
}

// An ignored SIGPIPE is inherited across exec, so without the reset the shell gets EPIPE and goes
// on to exit 7; with the reset, SIGPIPE (13) ends it with 141.
TEST(Spawn, ResetSignalsStartsTheChildWithSigpipeAtItsDefault) {
  // With SIGPIPE ignored here, a child that writes to a closed pipe gets EPIPE
  // unless its signals are reset; then SIGPIPE ends it.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &saved), 0);
  const char* script = "echo x; exit 7";
  for (bool reset : {false, true}) {
    Pipe out = Pipe::make(O_CLOEXEC);
    // The read end is closed before the spawn, so the child's first write finds a pipe with no
    // reader.
    out.read_end.reset();
    SpawnOptions options;
    options.out = ChildOutput::to(out.write_end.get());
    options.err = ChildOutput::discard();
    options.reset_signals = reset;
    EXPECT_EQ(run({"sh", "-c", script}, options), reset ? 128 + SIGPIPE : 7) << reset;
  }
  ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(Spawn, RefusedStarts) {
  struct Case {
    std::vector<std::string> argv;
    const char* error;
  };
  // The empty vector is refused by the up-front check, the unknown name by posix_spawnp's own
  // ENOENT, and the NUL inside "-c" by the EINVAL check.
  const std::vector<Case> cases = {
      {{}, "No such file or directory (os error 2)"},
      {{"vemo-no-such-program-here"}, "No such file or directory (os error 2)"},
      {{"sh", std::string("-c\0x", 4)}, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto pid = spawn_program(c.argv);
    ASSERT_FALSE(pid.ok());
    EXPECT_EQ(pid.error(), c.error);
  }
}

TEST(Spawn, WaitingWithinATimeout) {
  auto quick = spawn_program({"sh", "-c", "exit 5"});
  ASSERT_TRUE(quick.ok()) << quick.error();
  auto code = wait_for_exit_within(*quick, 5s);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, std::optional<int>(5));

  // sleep 30 outlasts the 100 ms timeout, so it is killed; the 5 s bound only checks that the wait
  // did not wait for the sleep to finish.
  auto slow = spawn_program({"sleep", "30"});
  ASSERT_TRUE(slow.ok()) << slow.error();
  const auto before = std::chrono::steady_clock::now();
  code = wait_for_exit_within(*slow, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, std::nullopt);
  // wait_for_exit_within reaped the child after killing it, so a second wait finds no such child
  // and fails.
  EXPECT_FALSE(wait_for_exit(*slow).ok()) << "the child is reaped already";
}

}  // namespace
}  // namespace vemo::posix
