#include "src/commands/cache.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vemo::app {
namespace {

// A body that decodes on the caller's thread (so a refused argument is
// answered at once, in its decode order), then answers with what `fn(args)`
// returns from the database's worker thread, after the calls made before it.
// The arguments are freed there too. A throw is answered as the runner
// answers one.
template <typename Fn>
ipc::CommandBody on_worker(local::CacheDb* cache, Fn fn) {
  return [cache, fn = std::move(fn)](ipc::CommandCall& call, ipc::Args& args) {
    cache->submit([reply = ipc::share_reply(call),
                   args = std::make_shared<ipc::Args>(std::move(args)), name = call.name, fn]() {
      try {
        auto result = fn(*args);
        if (result) {
          reply->resolve(std::move(result).value());
        } else {
          reply->reject(result.error());
        }
      } catch (const std::exception& e) {
        reply->reject(fmt::format("command {} failed: {}", name, e.what()));
      } catch (...) {
        reply->reject(fmt::format("command {} failed", name));
      }
    });
  };
}

}  // namespace

ipc::CommandTable cache_commands() { return cache_commands(local::CacheDb::process_instance()); }

ipc::CommandTable cache_commands(local::CacheDb& db) {
  using ipc::ArgKind;
  using ipc::Args;
  constexpr auto kMain = ipc::CommandPlace::kMainThread;
  auto* cache = &db;
  using local::CacheDb;
  const ipc::ArgSpec ns{"namespace", ArgKind::kText, CacheDb::kMaxNameBytes};
  const ipc::ArgSpec key{"key", ArgKind::kText, CacheDb::kMaxNameBytes};
  return {
      {"init_cache", kMain, {}, on_worker(cache, [cache](Args&) { return cache->init(); })},
      {"cache_put",
       kMain,
       {ns,
        key,
        {"value", ArgKind::kText, CacheDb::kMaxValueBytes},
        {"ttlSeconds", ArgKind::kOptionalUint}},
       on_worker(cache,
                 [cache](Args& a) {
                   return cache->put(a.text("namespace"), a.text("key"), a.text("value"),
                                     a.optional_uint("ttlSeconds"));
                 })},
      {"cache_get",
       kMain,
       {ns, key},
       on_worker(cache,
                 [cache](Args& a) { return cache->get(a.text("namespace"), a.text("key")); })},
      {"cache_list",
       kMain,
       {ns},
       on_worker(cache, [cache](Args& a) { return cache->list(a.text("namespace")); })},
      {"cache_clear",
       kMain,
       {ns},
       on_worker(cache, [cache](Args& a) { return cache->clear(a.text("namespace")); })},
      {"cache_stats", kMain, {}, on_worker(cache, [cache](Args&) { return cache->stats(); })},
  };
}

}  // namespace vemo::app
