// Starting a helper program directly (argument vector, no command
// interpreter) with every descriptor above stderr closed in the child, so
// that nothing of this process (the single-instance guard, sockets) leaks
// into it. Stateless; safe from any thread.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "framework/base/result.h"

namespace vemo::facilities {

// Starts argv[0] (looked up in PATH when it has no slash); answers its id.
Result<pid_t> start_program(const std::vector<std::string>& argv);

// Waits for the child; its exit code, or -1 when it did not exit normally.
int wait_program(pid_t pid);

}  // namespace vemo::facilities
