// The cache commands of the page: init_cache, cache_put, cache_get,
// cache_list, cache_clear, cache_stats. They are decoded on the main thread
// and answered from the database's worker thread, in call order.
#pragma once

#include "framework/ipc/command_table.h"
#include "src/commands/cache_db.h"

namespace vemo::app {

// The six cache entries over the process-wide cache database.
ipc::CommandTable cache_commands();

// The same six entries bound to `db`, which must outlive the table (tests
// give a database with their own clock and home folder).
ipc::CommandTable cache_commands(local::CacheDb& db);

}  // namespace vemo::app
