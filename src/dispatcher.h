// The command handler of the host: matches one of the 29 own command names,
// decodes the arguments in their fixed order and runs the body, either inside
// the call on the main thread (ten commands) or as a task on the asynchronous
// runtime (the other nineteen). Every handled call gets exactly one reply.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "framework/ipc/command_call.h"
#include "framework/ipc/task_runtime.h"
#include "src/command_bodies.h"
#include "src/host_api.h"

namespace vemo::app {

// Where a command runs.
enum class CommandPlace { kMainThread, kTask };

// The command of that exact name (case-sensitive, whole name) and where it
// runs; nullopt for any other name. Names outside 9..31 bytes are refused by
// length before any byte is compared.
std::optional<CommandPlace> find_command(std::string_view name);

// invoke_handler is called on the main thread only. The runtime and the host
// must outlive every task the dispatcher started; the bodies are copied.
class Dispatcher {
 public:
  Dispatcher(CommandBodies bodies, ipc::TaskRuntime& runtime, HostApi& host);

  // True when the call was taken: its reply has been (or will be, from a
  // task) completed exactly once, and `call` is left moved-from. False for a
  // name that is not one of the 29 or whose body slot is empty: the call is
  // untouched and its reply still pending; the caller answers
  // "Command {} not found".
  bool invoke_handler(ipc::CommandCall& call);

 private:
  std::shared_ptr<const CommandBodies> bodies_;
  ipc::TaskRuntime& runtime_;
  HostApi& host_;
};

}  // namespace vemo::app
