// The command runner of the page: run_command (collect the whole output) and
// run_command_stream (reply the process id, then broadcast "shell:stdout",
// "shell:stderr" and finally "shell:exit" from a reading thread of its own).
// Both run as tasks on worker threads.
#pragma once

#include <chrono>

#include "src/command_bodies.h"

namespace vemo::app {

// Fills the run_command and run_command_stream slots. Streams started through
// these bodies broadcast only while the bodies (or a copy of them) live: once
// the last copy is destroyed, their reading threads go on reading and reaping
// but touch no HostApi or EventSink again.
void register_shell_commands(CommandBodies& bodies);

// For shutdown: no reading thread starts a broadcast after this (they go on
// reading and reaping their processes, which keep running, but broadcast
// nothing). Waits up to `grace` for broadcasts in progress and returns true
// when none is left, so the HostApi given to run_command_stream may then be
// destroyed; false when one was still blocked (the host should close its
// event queue, releasing waiters, before calling). Thread-safe.
bool stop_shell_broadcasts(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace vemo::app
