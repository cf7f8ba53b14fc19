#include "src/commands/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <random>

#include "src/commands/os_error.h"

extern char** environ;

namespace vemo::app::local {
namespace {

// The spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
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

Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(last_os_error_text());
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return ok_status();
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// One read, retried on EINTR: >0 bytes, 0 end of file, <0 failure.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd) {
  // A NUL would silently cut a name or an argument short.
  const auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  bool nul = has_nul(program) || (cwd && has_nul(*cwd));
  for (const auto& arg : args) nul = nul || has_nul(arg);
  if (nul) return make_error(os_error_text(EINVAL));

  ChildProcess child;
  UniqueFd out_write, err_write;
  if (auto made = make_pipe(child.out, out_write); !made) return make_error(made.error());
  if (auto made = make_pipe(child.err, err_write); !made) return make_error(made.error());

  SpawnSetup setup;
  if (!setup.ok()) return make_error(os_error_text(ENOMEM));
  int rc = posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), STDERR_FILENO);
  if (rc == 0 && cwd) rc = posix_spawn_file_actions_addchdir_np(setup.actions(), cwd->c_str());
  // The child starts with no blocked signals and SIGPIPE at its default, as
  // from a login shell, whatever the host itself ignores or blocks.
  sigset_t empty, pipe_only;
  sigemptyset(&empty);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(setup.attr(), &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(setup.attr(), &pipe_only);
  if (rc == 0) rc = posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return make_error(os_error_text(rc));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  rc = ::posix_spawnp(&child.pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return make_error(os_error_text(rc));
  return child;  // the write ends close here, so the reads see end of file
}

Result<int> wait_for_exit(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return exit_code_of(status);
    if (errno != EINTR) return make_error(last_os_error_text());
  }
}

Result<CollectedOutput> collect_output(ChildProcess child) {
  CollectedOutput output;
  std::array<char, 65536> buffer{};
  std::array<pollfd, 2> fds{{{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  std::optional<int> read_error;
  while (!read_error && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = errno;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read_some(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else {
        if (n < 0) read_error = errno;
        fds[i].fd = -1;  // poll skips negative descriptors
      }
    }
  }
  child.out.reset();
  child.err.reset();
  // Reap the child on every path, so no zombie stays behind.
  auto code = wait_for_exit(child.pid);
  if (read_error) return make_error(os_error_text(*read_error));
  if (!code) return make_error(code.error());
  output.exit_code = *code;
  return output;
}

int stream_output(ChildProcess child,
                  const std::function<void(StreamPipe, std::string_view)>& on_chunk) {
  std::array<std::array<char, kStreamChunk>, 2> buffers{};  // zeroed once, reused
  std::array<UniqueFd*, 2> pipes{&child.out, &child.err};
  std::minstd_rand coin(std::random_device{}());
  while (pipes[0]->valid() || pipes[1]->valid()) {
    std::array<pollfd, 2> fds{};
    for (std::size_t i = 0; i < 2; ++i) fds[i] = {pipes[i]->valid() ? pipes[i]->get() : -1, POLLIN, 0};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot wait on the pipes any more: treat them as closed
    }
    // Neither pipe is preferred when both have data: the first one checked
    // is chosen afresh each pass; the other is read on a later pass.
    const std::size_t first = coin() & 1U;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t i = (first + k) % 2;
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read_some(fds[i].fd, buffers[i].data(), buffers[i].size());
      if (n > 0) {
        on_chunk(i == 0 ? StreamPipe::kStdout : StreamPipe::kStderr,
                 std::string_view(buffers[i].data(), static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EAGAIN) {
        pipes[i]->reset();  // end of file or a failed read: that pipe is done
      }
      break;
    }
  }
  child.out.reset();
  child.err.reset();
  auto code = wait_for_exit(child.pid);
  return code ? *code : -1;
}

}  // namespace vemo::app::local
