// The asynchronous runtime: a fixed pool of worker threads that runs spawned
// tasks in the order they were queued. Tasks may block on the system (a child
// process, a file, a pipe); the pool never cancels a task.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vemo::ipc {

// Thread-safe: spawn() and shutdown() may be called from any thread; a task
// must not call shutdown() of its own runtime.
class TaskRuntime {
 public:
  // workers == 0 picks default_worker_count().
  explicit TaskRuntime(std::size_t workers = 0);
  ~TaskRuntime();  // shutdown(kDefaultGrace)

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  static constexpr std::chrono::milliseconds kDefaultGrace{2000};

  // Queues one task. False once shutdown has begun: the task is destroyed
  // unrun (whatever it owns, such as a call's reply, is released).
  bool spawn(std::function<void()> task);

  // Stops taking tasks, destroys the queued ones that have not started, and
  // waits up to `grace` for the running ones. Workers still busy after that
  // (a task blocked on a process that never ends) are left to finish on
  // their own: they keep only state of their own, so the runtime object may
  // be destroyed safely. Returns true when every worker had finished.
  // The host should end the process with _exit/quick_exit rather than run
  // static destructors under a still-running task.
  bool shutdown(std::chrono::milliseconds grace = kDefaultGrace);

  std::size_t worker_count() const;
  // Tasks started and not yet finished (for tests and diagnostics).
  std::size_t running() const;

  static std::size_t default_worker_count();

 private:
  struct State;
  static void run_worker(std::shared_ptr<State> state, std::size_t index);
  std::shared_ptr<State> state_;
};

}  // namespace vemo::ipc
