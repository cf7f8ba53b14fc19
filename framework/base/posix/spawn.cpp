/*
 * Starts a child process with posix_spawnp after checking the argument vector, building the file
 * actions and attributes in a fixed order: stdin from /dev/null, stdout and stderr redirected,
 * every descriptor above 2 closed, then the working folder, signal and process group settings.
 * SpawnSetup owns those two objects for the length of one call. wait_for_exit and
 * wait_for_exit_within reap the child and turn its wait status into one exit code.
 */
#include "framework/base/posix/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "framework/base/posix/os_error.h"

// The child gets this process's environment as it stands at the moment of the spawn.
extern char** environ;

namespace vemo::posix {
namespace {

// The spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  // Each init is recorded apart, so the destructor destroys only what was set up, even when one of
  // the two failed.
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ok() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// Answers an error number in the posix_spawn style, 0 meaning success; kInherit adds no action, so
// the child keeps this process's stream.
int redirect(posix_spawn_file_actions_t* actions, const ChildOutput& output, int target) {
  switch (output.kind) {
    case ChildOutput::Kind::kInherit: return 0;
    case ChildOutput::Kind::kDiscard:
      return posix_spawn_file_actions_addopen(actions, target, "/dev/null", O_WRONLY, 0);
    case ChildOutput::Kind::kDescriptor:
      return posix_spawn_file_actions_adddup2(actions, output.fd, target);
  }
  // Reached only for a value outside the three kinds.
  return EINVAL;
}

// A child ended by SIGTERM (15) gives 143; a status that is neither an exit nor a signal gives -1.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<pid_t> spawn_program(const std::vector<std::string>& argv, const SpawnOptions& options) {
  // An empty vector or an empty program name fails before anything is set up, with the same text
  // as a program that cannot be found.
  if (argv.empty() || argv[0].empty()) return make_error(os_error_text(ENOENT));
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  bool nul = options.cwd && has_nul(*options.cwd);
  for (const auto& arg : argv) nul = nul || has_nul(arg);
  // std::string can hold a NUL, but the C strings handed to the spawn end at the first one, so any
  // such argument or working folder is refused.
  if (nul) return make_error(os_error_text(EINVAL));

  SpawnSetup setup;
  if (!setup.ok()) return make_error(os_error_text(ENOMEM));
  // Each step runs only while rc is still 0, so the first failing step's code is the one reported,
  // and later actions are not added after it.
  int rc =
      posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = redirect(setup.actions(), options.out, STDOUT_FILENO);
  if (rc == 0) rc = redirect(setup.actions(), options.err, STDERR_FILENO);
  // After the redirections, which may read descriptors above 2.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  if (rc == 0 && options.cwd)
    rc = posix_spawn_file_actions_addchdir_np(setup.actions(), options.cwd->c_str());
  short flags = 0;
  if (rc == 0 && options.reset_signals) {
    // The mask applied is empty, and only SIGPIPE is reset to its default; other ignored signals
    // keep their setting in the child.
    sigset_t empty, pipe_only;
    sigemptyset(&empty);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    rc = posix_spawnattr_setsigmask(setup.attr(), &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(setup.attr(), &pipe_only);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  if (rc == 0 && options.new_process_group) {
    // A process group of 0 means one whose id is the child's own pid.
    rc = posix_spawnattr_setpgroup(setup.attr(), 0);  // 0: the child's own id
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  // The flags are applied only when some option set one; otherwise the attributes keep their
  // defaults.
  if (rc == 0 && flags != 0) rc = posix_spawnattr_setflags(setup.attr(), flags);
  if (rc != 0) return make_error(os_error_text(rc));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers refer into `argv`, which outlives the call; the spawn's interface takes non-const
  // pointers, which is why the const_cast is there.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for a name without a slash and returns an error number rather than
  // setting errno, so rc is turned into the text directly.
  rc = ::posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  if (rc != 0) return make_error(os_error_text(rc));
  return pid;
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    // A waitpid cut short by a signal is retried; any other failure, such as ECHILD for a child
    // reaped already, is an error.
    if (::waitpid(pid, &status, 0) == pid) return exit_code_of(status);
    if (errno != EINTR) return make_error(last_os_error_text());
  }
}

// Polls with WNOHANG every 10 ms until the child ends or the deadline passes; a return of 0 means
// the child is still running and the loop goes on.
Result<std::optional<int>> wait_for_exit_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(exit_code_of(status));
    if (r < 0 && errno != EINTR) return make_error(last_os_error_text());
    // Past the deadline the child is killed and reaped, so it leaves no zombie; the answer is
    // nullopt even if it had ended just before the kill.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      (void)wait_for_exit(pid);
      return std::optional<int>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vemo::posix
