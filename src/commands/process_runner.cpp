#include "src/commands/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/spawn.h"

namespace vemo::app::local {
namespace {

using posix::last_os_error_text;
using posix::os_error_text;
using posix::UniqueFd;
using posix::wait_for_exit;

Status make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(last_os_error_text());
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  return ok_status();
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
  ChildProcess child;
  UniqueFd out_write, err_write;
  if (auto made = make_pipe(child.out, out_write); !made) return make_error(made.error());
  if (auto made = make_pipe(child.err, err_write); !made) return make_error(made.error());

  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  posix::SpawnOptions options;
  options.out = posix::ChildOutput::to(out_write.get());
  options.err = posix::ChildOutput::to(err_write.get());
  options.cwd = cwd;
  options.reset_signals = true;
  options.new_process_group = true;
  auto pid = posix::spawn_program(argv, options);
  if (!pid) return make_error(pid.error());
  child.pid = *pid;
  return child;  // the write ends close here, so the reads see end of file
}

Result<CollectedOutput> collect_output(ChildProcess child, std::size_t max_bytes) {
  CollectedOutput output;
  std::array<char, 65536> buffer{};
  std::array<pollfd, 2> fds{{{child.out.get(), POLLIN, 0}, {child.err.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&output.out, &output.err};
  std::array<bool*, 2> over{&output.out_over, &output.err_over};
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
        const auto got = static_cast<std::size_t>(n);
        const std::size_t room = max_bytes - std::min(max_bytes, sinks[i]->size());
        sinks[i]->append(buffer.data(), std::min(got, room));
        if (got > room) *over[i] = true;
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
    for (std::size_t i = 0; i < 2; ++i)
      fds[i] = {pipes[i]->valid() ? pipes[i]->get() : -1, POLLIN, 0};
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
