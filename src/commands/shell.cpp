#include "src/commands/shell.h"

#include <signal.h>
#include <sys/wait.h>

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "src/commands/os_error.h"
#include "src/commands/process_runner.h"
#include "src/commands/utf8_text.h"
#include "src/host_api.h"

namespace vemo::app {
namespace {

using local::ChildProcess;
using local::StreamPipe;

// Decides whether reading threads may still broadcast. Never destroyed, so a
// thread still running while the process exits never meets a freed gate.
class BroadcastGate {
 public:
  static BroadcastGate& instance() {
    static auto* gate = new BroadcastGate();
    return *gate;
  }

  // Runs `emit` unless broadcasts have stopped; a failed broadcast is ignored.
  template <typename Emit>
  void broadcast(Emit&& emit) {
    std::shared_lock<std::shared_timed_mutex> lock(mutex_);
    if (stopped_) return;
    try {
      emit();
    } catch (...) {
      // a broadcast that fails costs only that event
    }
  }

  bool stop(std::chrono::milliseconds grace) {
    std::unique_lock<std::shared_timed_mutex> lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(grace)) return false;
    stopped_ = true;
    return true;
  }

 private:
  std::shared_timed_mutex mutex_;
  bool stopped_ = false;  // guarded by mutex_
};

Result<Json> run_command(const std::string& command, const TextList& args, const OptText& cwd) {
  auto child = local::spawn_child(command, args, cwd);
  if (!child) return make_error(fmt::format("Failed to execute {}: {}", command, child.error()));
  auto output = local::collect_output(std::move(*child));
  if (!output) return make_error(fmt::format("Failed to execute {}: {}", command, output.error()));
  Json reply = Json::object();
  reply["stdout"] = local::utf8_lossy(output->out);
  reply["stderr"] = local::utf8_lossy(output->err);
  reply["exit_code"] = output->exit_code;
  return reply;
}

// The reading task of one streamed process; it owns the process.
void stream_task(ChildProcess child, ipc::EventSink* sink) {
  auto& gate = BroadcastGate::instance();
  const int code = local::stream_output(std::move(child), [&](StreamPipe pipe, std::string_view bytes) {
    gate.broadcast([&] {
      sink->emit(pipe == StreamPipe::kStdout ? "shell:stdout" : "shell:stderr",
                 Json(local::utf8_lossy(bytes)));
    });
  });
  gate.broadcast([&] { sink->emit("shell:exit", Json(code)); });
}

Result<Json> run_command_stream(const std::string& command, const TextList& args,
                                const OptText& cwd, HostApi& host) {
  auto child = local::spawn_child(command, args, cwd);
  if (!child) return make_error(fmt::format("Failed to spawn {}: {}", command, child.error()));
  const pid_t pid = child->pid;
  ipc::EventSink* sink = &host.events();
  try {
    std::thread(stream_task, std::move(*child), sink).detach();
  } catch (const std::system_error& e) {
    // Nobody can read its output: end the process rather than leave it
    // behind unreaped with its pipes gone.
    ::kill(pid, SIGKILL);
    (void)local::wait_for_exit(pid);
    return make_error(fmt::format("Failed to spawn {}: {}", command, local::os_error_text(e.code().value())));
  }
  return Json(static_cast<std::uint32_t>(pid > 0 ? pid : 0));
}

}  // namespace

void register_shell_commands(CommandBodies& bodies) {
  // The module's command table: one slot per page command.
  bodies.run_command = [](std::string command, TextList args, OptText cwd) {
    return run_command(command, args, cwd);
  };
  bodies.run_command_stream = [](std::string command, TextList args, OptText cwd, HostApi& host) {
    return run_command_stream(command, args, cwd, host);
  };
}

bool stop_shell_broadcasts(std::chrono::milliseconds grace) {
  return BroadcastGate::instance().stop(grace);
}

}  // namespace vemo::app
