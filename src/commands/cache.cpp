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
  using local::CacheDb;
  const ipc::ArgSpec ns{"namespace", ArgKind::kText, CacheDb::kMaxNameBytes};
  const ipc::ArgSpec key{"key", ArgKind::kText, CacheDb::kMaxNameBytes};
  return {
      {"init_cache", kMain, {}, answer_with([cache](Args&) { return cache->init(); })},
      {"cache_put",
       kMain,
       {ns,
        key,
        {"value", ArgKind::kText, CacheDb::kMaxValueBytes},
        {"ttlSeconds", ArgKind::kOptionalUint}},
       answer_with([cache](Args& a) {
         return cache->put(a.text("namespace"), a.text("key"), a.text("value"),
                           a.optional_uint("ttlSeconds"));
       })},
      {"cache_get", kMain, {ns, key}, answer_with([cache](Args& a) {
         return cache->get(a.text("namespace"), a.text("key"));
       })},
      {"cache_list", kMain, {ns}, answer_with([cache](Args& a) {
         return cache->list(a.text("namespace"));
       })},
      {"cache_clear", kMain, {ns}, answer_with([cache](Args& a) {
         return cache->clear(a.text("namespace"));
       })},
      {"cache_stats", kMain, {}, answer_with([cache](Args&) { return cache->stats(); })},
  };
}

}  // namespace vemo::app
