// The command runner of the page: run_command (collect the whole output) and
// run_command_stream (reply the process id, then broadcast "shell:stdout",
// "shell:stderr" and finally "shell:exit" from a reading thread of its own).
// Both run as tasks on worker threads.
#pragma once

#include <chrono>
#include <cstddef>

#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"

namespace vemo::app {

// What the two commands take: a program name or path and a working folder of
// at most 4 KiB each (the system's longest path), and arguments of at most
// 2 MiB together (about what the system passes to a new program).
inline constexpr std::size_t kProgramPathLimit = 4096;
inline constexpr std::size_t kProgramArgsLimit = 2 * 1024 * 1024;

// The most run_command keeps of each pipe, 8 MiB: its reply is built whole
// and the page holds it again. Past it the output is read and dropped until
// the program ends, and the call fails with a text that names the pipe and
// the exit code.
inline constexpr std::size_t kRunCommandOutputLimit = 8 * 1024 * 1024;

// The run_command and run_command_stream entries. Streams broadcast to
// `events` only while their run_command_stream body (or a copy of it, such
// as the one a runner holds) lives: once the last copy is destroyed, their
// reading threads go on reading and reaping but touch `events` no more.
ipc::CommandTable shell_commands(ipc::EventSink& events);

// For shutdown: no reading thread starts a broadcast after this (they go on
// reading and reaping their processes, which keep running, but broadcast
// nothing). Waits up to `grace` for broadcasts in progress and returns true
// when none is left, so the EventSink given to shell_commands may then be
// destroyed; false when one was still blocked (the host should close its
// event queue, releasing waiters, before calling). Thread-safe.
bool stop_shell_broadcasts(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

}  // namespace vemo::app
