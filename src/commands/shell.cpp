#include "src/commands/shell.h"

#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/spawn.h"
#include "framework/base/utf8_text.h"
#include "src/commands/process_runner.h"

namespace vemo::app {
namespace {

using ipc::Json;
using local::ChildProcess;
using local::StreamPipe;
using OptText = std::optional<std::string>;
using TextList = std::vector<std::string>;

constexpr std::chrono::milliseconds kGrace{2000};

// Decides whether the reading threads of one registration may still
// broadcast. Shared by those threads, so it outlives its registration.
class BroadcastGate {
 public:
  // Runs `emit` unless broadcasts have stopped; a failed broadcast is ignored.
  template <typename Emit>
  void broadcast(Emit&& emit) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      ++in_flight_;
    }
    try {
      emit();
    } catch (...) {
      // a broadcast that fails costs only that event
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (--in_flight_ == 0) idle_.notify_all();
  }

  // No broadcast starts after this; waits up to `grace` for those in
  // progress and tells whether they all ended.
  bool stop(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    return idle_.wait_for(lock, grace, [&] { return in_flight_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int in_flight_ = 0;     // guarded by mutex_
  bool stopped_ = false;  // guarded by mutex_
};

// Every live gate, for stop_shell_broadcasts. Never destroyed, so a thread
// still running while the process exits never meets a freed registry.
class GateRegistry {
 public:
  static GateRegistry& instance() {
    static auto* registry = new GateRegistry();
    return *registry;
  }
  std::shared_ptr<BroadcastGate> make_gate() {
    auto gate = std::make_shared<BroadcastGate>();
    std::lock_guard<std::mutex> lock(mutex_);
    if (all_stopped_) (void)gate->stop(kGrace);
    std::erase_if(gates_, [](const auto& weak) { return weak.expired(); });
    gates_.push_back(gate);
    return gate;
  }
  bool stop_all(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> lock(mutex_);
    all_stopped_ = true;
    bool stopped = true;
    for (const auto& weak : gates_) {
      if (auto gate = weak.lock()) stopped = gate->stop(grace) && stopped;
    }
    return stopped;
  }

 private:
  std::mutex mutex_;  // guards gates_ and all_stopped_
  std::vector<std::weak_ptr<BroadcastGate>> gates_;
  bool all_stopped_ = false;
};

// Held by the table's bodies: when the last copy of them goes (the host
// tearing down its dispatcher), their streams stop broadcasting before the
// host's event sink can go too.
struct Registration {
  std::shared_ptr<BroadcastGate> gate = GateRegistry::instance().make_gate();
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { (void)gate->stop(kGrace); }
};

Result<Json> command_output(const std::string& command, Result<local::CollectedOutput> output) {
  if (!output) return make_error(fmt::format("Failed to execute {}: {}", command, output.error()));
  if (output->out_over || output->err_over) {
    return make_error(fmt::format(
        "Failed to execute {}: its {} passed the {} bytes run_command keeps of each (the program"
        " ended with exit code {}); run_command_stream hands on output of any length",
        command,
        output->out_over && output->err_over ? "standard output and standard error"
        : output->out_over                   ? "standard output"
                                             : "standard error",
        kRunCommandOutputLimit, output->exit_code));
  }
  Json reply = Json::object();
  reply["stdout"] = utf8_lossy(output->out);
  reply["stderr"] = utf8_lossy(output->err);
  reply["exit_code"] = output->exit_code;
  return reply;
}

// Starts the program and answers `reply` once it has ended. The waiting is
// done on a thread of the child's own, never on a worker of the runtime: a
// program that runs for minutes must not keep other commands waiting.
void run_command(const std::string& command, const TextList& args, const OptText& cwd,
                 ipc::SharedReply reply) {
  auto child = local::spawn_child(command, args, cwd);
  if (!child) {
    reply->reject(fmt::format("Failed to execute {}: {}", command, child.error()));
    return;
  }
  const pid_t pid = child->pid;
  const auto finish = [command, reply](ChildProcess process) {
    auto answer =
        command_output(command, local::collect_output(std::move(process), kRunCommandOutputLimit));
    if (answer) {
      reply->resolve(std::move(*answer));
    } else {
      reply->reject(answer.error());
    }
  };
  try {
    std::thread(finish, std::move(*child)).detach();
  } catch (const std::system_error& e) {
    // No thread to wait on it: end the program rather than leave it unreaped.
    ::kill(pid, SIGKILL);
    (void)posix::wait_for_exit(pid);
    reply->reject(
        fmt::format("Failed to execute {}: {}", command, posix::os_error_text(e.code().value())));
  }
}

// The streams' events carry no process id. To let a listener tell them
// apart, "shell:source" with the id of the process goes out before the first
// event of each process and again whenever events of another process came in
// between; the events after it, up to the next mark, are that process's.
// One lock keeps each mark and the events it covers together in the queue.
class SourceMarks {
 public:
  static SourceMarks& instance() {
    static auto* marks = new SourceMarks();  // never destroyed: streams may outlive main
    return *marks;
  }
  // Emits one event of the process `pid` (`marked`: whether this process had
  // its first mark), after a mark when one is due.
  template <typename Emit>
  void emit_from(ipc::EventSink& sink, pid_t pid, bool& marked, Emit&& emit) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!marked || last_ != pid) {
      sink.emit("shell:source", Json(static_cast<std::uint32_t>(pid > 0 ? pid : 0)));
      last_ = pid;
      marked = true;
    }
    emit();
  }

 private:
  std::mutex mutex_;
  pid_t last_ = -1;  // guarded by mutex_
};

// The reading task of one streamed process; it owns the process.
void stream_task(ChildProcess child, ipc::EventSink* sink, std::shared_ptr<BroadcastGate> gate) {
  const pid_t pid = child.pid;
  bool marked = false;
  auto& marks = SourceMarks::instance();
  const int code =
      local::stream_output(std::move(child), [&](StreamPipe pipe, std::string_view bytes) {
        gate->broadcast([&] {
          marks.emit_from(*sink, pid, marked, [&] {
            sink->emit_text(pipe == StreamPipe::kStdout ? "shell:stdout" : "shell:stderr", bytes);
          });
        });
      });
  gate->broadcast(
      [&] { marks.emit_from(*sink, pid, marked, [&] { sink->emit("shell:exit", Json(code)); }); });
}

Result<Json> run_command_stream(const std::string& command, const TextList& args,
                                const OptText& cwd, ipc::EventSink& events,
                                const std::shared_ptr<BroadcastGate>& gate) {
  auto child = local::spawn_child(command, args, cwd);
  if (!child) return make_error(fmt::format("Failed to spawn {}: {}", command, child.error()));
  const pid_t pid = child->pid;
  ipc::EventSink* sink = &events;
  try {
    std::thread(stream_task, std::move(*child), sink, gate).detach();
  } catch (const std::system_error& e) {
    // Nobody can read its output: end the process rather than leave it
    // behind unreaped with its pipes gone.
    ::kill(pid, SIGKILL);
    (void)posix::wait_for_exit(pid);
    return make_error(
        fmt::format("Failed to spawn {}: {}", command, posix::os_error_text(e.code().value())));
  }
  return Json(static_cast<std::uint32_t>(pid > 0 ? pid : 0));
}

}  // namespace

ipc::CommandTable shell_commands(ipc::EventSink& events) {
  using ipc::answer_with;
  using ipc::ArgKind;
  using ipc::Args;
  constexpr auto kTask = ipc::CommandPlace::kTask;
  const std::vector<ipc::ArgSpec> process = {{"command", ArgKind::kText, kProgramPathLimit},
                                             {"args", ArgKind::kTextList, kProgramArgsLimit},
                                             {"cwd", ArgKind::kOptionalText, kProgramPathLimit}};
  return {
      {"run_command", kTask, process,
       [](ipc::CommandCall& call, Args& a) {
         run_command(a.text("command"), a.text_list("args"), a.optional_text("cwd"),
                     ipc::share_reply(call));
       }},
      {"run_command_stream", kTask, process,
       answer_with([&events, registration = std::make_shared<Registration>()](Args& a) {
         return run_command_stream(a.text("command"), a.text_list("args"), a.optional_text("cwd"),
                                   events, registration->gate);
       })},
  };
}

bool stop_shell_broadcasts(std::chrono::milliseconds grace) {
  return GateRegistry::instance().stop_all(grace);
}

}  // namespace vemo::app
