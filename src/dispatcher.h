// The command handler of the host: one runner over the table of the
// application's own commands, which each command module exports through one
// entry point (cache_commands, shell_commands, fs_commands, ...). Main-thread
// commands start inside the call, the others as tasks on the asynchronous
// runtime; every handled call gets exactly one reply. The page sees its
// main-thread commands complete in the order it sent them, also those whose
// work goes on on a thread of their own (the cache's).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"
#include "framework/ipc/task_runtime.h"

namespace vemo::app {

// invoke_handler is called on the main thread only, while find_command only
// reads a table that never changes and may be called from any thread.
class Dispatcher {
 public:
  // `modules` are the modules' tables, joined in this order. The runtime
  // must outlive every task the dispatcher started.
  Dispatcher(std::vector<ipc::CommandTable> modules, ipc::TaskRuntime& runtime);

  // True when the call was taken: its reply has been (or will be, from a
  // task) completed exactly once, and `call` is left moved-from. False for a
  // name the table does not hold: the call is untouched and its reply still
  // pending; the caller answers "Command {} not found".
  bool invoke_handler(ipc::CommandCall& call);

  // Where the command of that exact name (case-sensitive, whole name) runs;
  // nullopt for a name the table does not hold. Names shorter or longer than
  // every name of the table are refused by length before any byte is
  // compared.
  std::optional<ipc::CommandPlace> find_command(std::string_view name) const;

 private:
  ipc::CommandRunner runner_;
};

}  // namespace vemo::app
