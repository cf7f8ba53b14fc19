#include "src/commands/cache.h"

#include <nlohmann/json.hpp>

namespace vemo::app {

ipc::CommandTable cache_commands() { return cache_commands(local::CacheDb::process_instance()); }

ipc::CommandTable cache_commands(local::CacheDb& db) {
  using ipc::answer_with;
  using ipc::ArgKind;
  using ipc::Args;
  constexpr auto kMain = ipc::CommandPlace::kMainThread;
  auto* cache = &db;
  return {
      {"init_cache", kMain, {}, answer_with([cache](Args&) { return cache->init(); })},
      {"cache_put",
       kMain,
       {{"namespace", ArgKind::kText},
        {"key", ArgKind::kText},
        {"value", ArgKind::kText},
        {"ttlSeconds", ArgKind::kOptionalUint}},
       answer_with([cache](Args& a) {
         return cache->put(a.text("namespace"), a.text("key"), a.text("value"),
                           a.optional_uint("ttlSeconds"));
       })},
      {"cache_get",
       kMain,
       {{"namespace", ArgKind::kText}, {"key", ArgKind::kText}},
       answer_with([cache](Args& a) { return cache->get(a.text("namespace"), a.text("key")); })},
      {"cache_list", kMain, {{"namespace", ArgKind::kText}}, answer_with([cache](Args& a) {
         return cache->list(a.text("namespace"));
       })},
      {"cache_clear", kMain, {{"namespace", ArgKind::kText}}, answer_with([cache](Args& a) {
         return cache->clear(a.text("namespace"));
       })},
      {"cache_stats", kMain, {}, answer_with([cache](Args&) { return cache->stats(); })},
  };
}

}  // namespace vemo::app
