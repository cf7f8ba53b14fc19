// Streaming 100 MB of program output through run_command_stream, next to a
// bare read loop on the same kind of pipe. Reports throughput and the peak
// resident memory of this process during each run.
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/spawn.h"
#include "framework/ipc/command_table_test_support.h"
#include "framework/ipc/event_queue.h"
#include "src/commands/process_runner.h"
#include "src/commands/shell.h"

namespace vemo::app {
namespace {

using ipc::table_testing::call_entry;

constexpr std::size_t kTotal = 100u * 1024u * 1024u;
const std::vector<std::string> kFloodArgs = {
    "-c",
    "yes 'streamed output line, plain text, 0123456789 abcdefghijklmnopqrstuvwxyz' | head -c " +
        std::to_string(kTotal)};

// Peak resident set of this process since the last reset, in MiB.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The page side of the bridge without a window: a main thread that runs what
// is posted to it, in order.
class MainLoop {
 public:
  MainLoop() : thread_([this] { run(); }) {}
  ~MainLoop() {
    post(nullptr);
    thread_.join();
  }
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(fn));
    ready_.notify_one();
  }
  bool on_main() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !tasks_.empty(); });
        fn = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!fn) return;
      fn();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::thread thread_;
};

// Counts what reaches the page and signals the exit event.
struct PageEnd {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::size_t bytes = 0;
  std::string last_script;  // what the bridge would hand to the web view

  void deliver(const std::string& event, const std::string& payload_json) {
    last_script = "window.__vemo_emit(" + payload_json + ")";
    std::lock_guard<std::mutex> lock(mutex);
    if (event == "shell:exit") {
      done = true;
      done_cv.notify_all();
    } else {
      bytes += payload_json.size();
    }
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done_cv.wait(lock, [&] { return done; });
    done = false;
  }
};

// A sink that copies each event the way the bridge does (payload to JSON
// text) and hands it on at once.
class RecordingHost : public ipc::EventSink {
 public:
  explicit RecordingHost(PageEnd& page) : page_(page) {}
  ipc::EventSink& events() { return *this; }
  void emit(const std::string& event, const ipc::Json& payload) override {
    page_.deliver(event, payload.dump(-1, ' ', false, ipc::Json::error_handler_t::replace));
  }

 private:
  PageEnd& page_;
};

// The host's own bounded event queue drained by a main loop.
class QueueHost {
 public:
  QueueHost(MainLoop& loop, PageEnd& page)
      : queue_([&loop](std::function<void()> fn) { loop.post(std::move(fn)); },
               [&loop] { return loop.on_main(); },
               [&page](const std::string& e, const std::string& p) { page.deliver(e, p); }) {}
  ipc::EventSink& events() { return queue_; }

 private:
  ipc::EventQueue queue_;
};

void finish(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Starts one flood through the run_command_stream entry of `table`.
Result<ipc::Json> start_flood(const ipc::CommandTable& table) {
  return call_entry(table, "run_command_stream", {{"command", "sh"}, {"args", kFloodArgs}});
}

void BM_StreamToRecordingSink(benchmark::State& state) {
  PageEnd page;
  RecordingHost host(page);
  const ipc::CommandTable table = shell_commands(host.events());
  reset_peak_rss();
  std::size_t total = 0;
  for (auto _ : state) {
    page.bytes = 0;
    auto pid = start_flood(table);
    if (!pid.ok()) state.SkipWithError(pid.error().c_str());
    page.wait();
    total += kTotal;
  }
  finish(state, total);
}

void BM_StreamThroughEventQueue(benchmark::State& state) {
  MainLoop loop;
  PageEnd page;
  QueueHost host(loop, page);
  const ipc::CommandTable table = shell_commands(host.events());
  reset_peak_rss();
  std::size_t total = 0;
  for (auto _ : state) {
    auto pid = start_flood(table);
    if (!pid.ok()) state.SkipWithError(pid.error().c_str());
    page.wait();
    total += kTotal;
  }
  finish(state, total);
}

void BM_BareReadLoop(benchmark::State& state) {
  reset_peak_rss();
  std::size_t total = 0;
  std::array<char, local::kStreamChunk> buffer{};
  for (auto _ : state) {
    auto child = local::spawn_child("sh", kFloodArgs, std::nullopt);
    if (!child) {
      state.SkipWithError(child.error().c_str());
      break;
    }
    for (;;) {
      const ssize_t n = ::read(child->out.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      benchmark::DoNotOptimize(buffer.data());
    }
    child->out.reset();
    child->err.reset();
    (void)posix::wait_for_exit(child->pid);
    total += kTotal;
  }
  finish(state, total);
}

BENCHMARK(BM_BareReadLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StreamToRecordingSink)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StreamThroughEventQueue)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace vemo::app
