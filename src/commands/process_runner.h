// Starting a program directly (no shell in between) with both output pipes
// captured, collecting its output whole, or streaming it chunk by chunk.
//
// Every descriptor opened here is close-on-exec, and a child keeps none of this
// process's descriptors above standard error anyway, so it never holds the
// pipes of another child; children read standard input from /dev/null, and
// posix::wait_for_exit reaps them. The functions are safe to call from several
// threads at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/posix/unique_fd.h"
#include "framework/base/result.h"

namespace vemo::app::local {

// A started child with the read ends of its standard output and error.
struct ChildProcess {
  pid_t pid = -1;
  posix::UniqueFd out;
  posix::UniqueFd err;
};

// Starts `program` (found on PATH when it holds no slash) with `args`, in
// `cwd` when given, as the leader of a process group of its own. The error text is the system's,
// "<message> (os error N)".
Result<ChildProcess> spawn_child(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd);

struct CollectedOutput {
  std::string out;  // raw bytes, at most the bound given
  std::string err;
  bool out_over = false;  // the pipe carried more than the bound
  bool err_over = false;
  int exit_code = 0;
};

// Reads both pipes to their end at the same time, then waits for the child.
// Each pipe keeps at most `max_bytes` of its output; what comes past that is
// read and dropped (so the child never blocks on a full pipe) and the pipe is
// marked over.
Result<CollectedOutput> collect_output(ChildProcess child, std::size_t max_bytes);

// Largest chunk that one read of a stream hands on.
inline constexpr std::size_t kStreamChunk = 4096;

enum class StreamPipe { kStdout, kStderr };

// Reads both pipes until both have closed, handing each read's bytes (1 to
// kStreamChunk) to `on_chunk` as it arrives; when both pipes are ready the
// one read first is chosen at random at every pass. Then waits for the child
// and returns its exit code, -1 when waiting fails. `on_chunk` may block
// (back-pressure): reading pauses meanwhile.
int stream_output(ChildProcess child,
                  const std::function<void(StreamPipe, std::string_view)>& on_chunk);

}  // namespace vemo::app::local
