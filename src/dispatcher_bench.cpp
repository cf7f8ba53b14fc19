// What the dispatcher adds to a main-thread command: name matching, argument
// decoding and the reply, against calling the body directly.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "framework/platform/headless/headless_platform.h"
#include "src/commands/cache.h"
#include "src/commands/fs.h"
#include "src/commands/shell.h"
#include "src/dispatcher.h"
#include "src/menu.h"
#include "src/system_info.h"

namespace vemo::app {
namespace {

class NullSink : public ipc::EventSink {
 public:
  void emit(const std::string&, const ipc::Json&) override {}
};

// Returns the summed lengths of the two texts, so the result depends on the inputs at almost no
// cost. For "workspace" and "last-active" that is 9 + 11 = 20.
Result<ipc::Json> body(const std::string& ns, const std::string& key) {
  return ipc::Json(ns.size() + key.size());
}

// A cache that is never opened: the benchmarks replace the bodies they call.
local::CacheDb& unopened_cache() {
  // A function-local static, built on first use and shared by every benchmark that builds cache
  // tables over it. The lambda supplies an empty optional.
  static local::CacheDb db(&local::CacheDb::system_now,
                           [] { return std::optional<std::string>(); });
  return db;
}

void BM_BodyDirect(benchmark::State& state) {
  // Baseline with no name lookup, no decoding and no reply, to set against BM_DispatchCacheGet.
  for (auto _ : state) benchmark::DoNotOptimize(body("workspace", "last-active"));
}
BENCHMARK(BM_BodyDirect);

void BM_DispatchCacheGet(benchmark::State& state) {
  ipc::TaskRuntime runtime(1);
  ipc::CommandTable cache = cache_commands(unopened_cache());
  // cache_get keeps its entry and argument list but gets a body that decodes namespace and key and
  // calls body. The gap to the baseline is then the dispatcher's own work.
  for (ipc::CommandEntry& entry : cache) {
    if (entry.name == "cache_get") {
      entry.body =
          ipc::answer_with([](ipc::Args& a) { return body(a.text("namespace"), a.text("key")); });
    }
  }
  Dispatcher dispatcher({std::move(cache)}, runtime);
  const ipc::Json args = {{"namespace", "workspace"}, {"key", "last-active"}};
  std::size_t answered = 0;
  for (auto _ : state) {
    // A new call each round, since invoke_handler leaves a taken call moved-from.
    ipc::CommandCall call;
    call.name = "cache_get";
    call.args = args;
    call.reply = ipc::Reply([&answered](bool, ipc::Json) { ++answered; });
    benchmark::DoNotOptimize(dispatcher.invoke_handler(call));
  }
  // Keeps the count observable, so the reply's increment is not optimized away.
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchCacheGet);

void BM_MatchName(benchmark::State& state) {
  NullSink sink;
  platform::HeadlessPlatform platform;
  AppMenu menu(platform, sink);
  ipc::TaskRuntime runtime(1);
  const Dispatcher dispatcher({system_info_commands(), cache_commands(unopened_cache()),
                               shell_commands(sink), fs_commands(), menu_commands(menu)},
                              runtime);
  // Real names of different lengths, plus two misses. cache_got has the same length as cache_get
  // and differs by one byte, so it reaches byte comparison. The one-letter x is shorter than every
  // command name the tests list.
  const std::vector<std::string> names = {"cache_get", "agent_browser_set_input_blocked",
                                          "agent_browser_read", "cache_got", "x"};
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(dispatcher.find_command(name));
  }
}
BENCHMARK(BM_MatchName);

}  // namespace
}  // namespace vemo::app

BENCHMARK_MAIN();
