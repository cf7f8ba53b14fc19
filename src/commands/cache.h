// The cache commands of the page: init_cache, cache_put, cache_get,
// cache_list, cache_clear, cache_stats. They run on the main thread.
#pragma once

#include "src/command_bodies.h"
#include "src/commands/cache_db.h"

namespace vemo::app {

// Fills the six cache slots with the process-wide cache database.
void register_cache_commands(CommandBodies& bodies);

// The same six slots bound to `db`, which must outlive `bodies` (tests give
// a database with their own clock and home folder).
void register_cache_commands(CommandBodies& bodies, local::CacheDb& db);

}  // namespace vemo::app
