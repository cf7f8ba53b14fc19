// What the dispatcher adds to a main-thread command: name matching, argument
// decoding and the reply, against calling the body directly.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "src/dispatcher.h"

namespace vemo::app {
namespace {

class NullSink : public ipc::EventSink {
 public:
  void emit(const std::string&, const ipc::Json&) override {}
};
class NullHost : public HostApi {
 public:
  ipc::EventSink& events() override { return sink_; }

 private:
  NullSink sink_;
};

Result<ipc::Json> body(std::string ns, std::string key) {
  return ipc::Json(ns.size() + key.size());
}

void BM_BodyDirect(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(body("workspace", "last-active"));
}
BENCHMARK(BM_BodyDirect);

void BM_DispatchCacheGet(benchmark::State& state) {
  NullHost host;
  ipc::TaskRuntime runtime(1);
  CommandBodies bodies;
  bodies.cache_get = body;
  Dispatcher dispatcher(std::move(bodies), runtime, host);
  const ipc::Json args = {{"namespace", "workspace"}, {"key", "last-active"}};
  std::size_t answered = 0;
  for (auto _ : state) {
    ipc::CommandCall call;
    call.name = "cache_get";
    call.args = args;
    call.reply = ipc::Reply([&answered](bool, ipc::Json) { ++answered; });
    benchmark::DoNotOptimize(dispatcher.invoke_handler(call));
  }
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchCacheGet);

void BM_MatchName(benchmark::State& state) {
  const std::vector<std::string> names = {"cache_get", "agent_browser_set_input_blocked",
                                          "agent_browser_read", "cache_got", "x"};
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(find_command(name));
  }
}
BENCHMARK(BM_MatchName);

}  // namespace
}  // namespace vemo::app

BENCHMARK_MAIN();
