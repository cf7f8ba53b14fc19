#include "src/commands/cache.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vemo::app {

void register_cache_commands(CommandBodies& bodies) {
  register_cache_commands(bodies, local::CacheDb::process_instance());
}

void register_cache_commands(CommandBodies& bodies, local::CacheDb& db) {
  // The module's command table: one slot per page command.
  auto* cache = &db;
  bodies.init_cache = [cache] { return cache->init(); };
  bodies.cache_put = [cache](std::string ns, std::string key, std::string value,
                             std::optional<std::uint64_t> ttl_seconds) {
    return cache->put(ns, key, value, ttl_seconds);
  };
  bodies.cache_get = [cache](std::string ns, std::string key) { return cache->get(ns, key); };
  bodies.cache_list = [cache](std::string ns) { return cache->list(ns); };
  bodies.cache_clear = [cache](std::string ns) { return cache->clear(ns); };
  bodies.cache_stats = [cache] { return cache->stats(); };
}

}  // namespace vemo::app
