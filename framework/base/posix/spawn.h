// Starting a program directly (argument vector, no command interpreter in
// between). The child reads standard input from /dev/null, and every
// descriptor above standard error is closed in it, so nothing of this process
// (the single-instance guard, sockets, pipes of other children) leaks into it,
// whether or not the descriptor was opened close-on-exec. Stateless; safe from
// any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vemo::posix {

// Where one of the child's output streams goes.
struct ChildOutput {
  enum class Kind { kInherit, kDiscard, kDescriptor };
  Kind kind = Kind::kInherit;
  int fd = -1;  // kDescriptor only

  static ChildOutput inherit() { return {}; }
  static ChildOutput discard() { return {Kind::kDiscard, -1}; }  // to /dev/null
  static ChildOutput to(int fd) { return {Kind::kDescriptor, fd}; }
};

struct SpawnOptions {
  ChildOutput out;
  ChildOutput err;
  // The child's working folder; this process's when unset.
  std::optional<std::string> cwd;
  // The child starts with no blocked signals and SIGPIPE at its default, as
  // from a login shell, whatever this process blocks or ignores.
  bool reset_signals = false;
  // The child leads a process group of its own, so a signal it sends to its
  // group (`kill 0`) reaches it and its children, never this process.
  bool new_process_group = false;
};

// Starts argv[0] (looked up in PATH when it has no slash) with `argv` as its
// argument vector; answers its process id. The error text is the system's,
// "<message> (os error N)"; a NUL inside a name or an argument, which would
// silently cut it short, is "Invalid argument".
Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits for the child to end and turns its status into the exit code: the
// program's code, or 128 + the signal number when a signal ended it. The
// error text is the system's.
Result<int> wait_for_exit(pid_t pid);

// The same, waiting at most `timeout`: a child still running then is killed
// and reaped, and the answer is nullopt.
Result<std::optional<int>> wait_for_exit_within(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace vemo::posix
