// The command runner of the page: run_command (collect the whole output) and
// run_command_stream (reply the process id, then broadcast "shell:stdout",
// "shell:stderr" and finally "shell:exit" from a reading thread of its own).
// Both run as tasks on worker threads.
#pragma once

#include <chrono>

#include "src/command_bodies.h"

namespace vemo::app {

// Fills the run_command and run_command_stream slots.
void register_shell_commands(CommandBodies& bodies);

// For shutdown: after this returns true, no reading thread touches any HostApi
// or EventSink again (they go on reading and reaping their processes, which
// keep running, but broadcast nothing). Waits up to `grace` for a broadcast in
// progress; false when one was still blocked then (the host should wake its
// event queue's waiters before calling). Call it before destroying the HostApi
// given to run_command_stream. Thread-safe; later calls return at once.
bool stop_shell_broadcasts(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace vemo::app
