#include "framework/ipc/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vemo::ipc {

// Shared by the runtime object and every worker, so that a worker left
// running after shutdown never touches freed memory.
struct TaskRuntime::State {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> queue;  // guarded by mu
  bool stopping = false;                    // guarded by mu
  std::size_t running = 0;                  // guarded by mu
  std::size_t alive = 0;                    // guarded by mu
  std::size_t workers = 0;                  // fixed after construction
  std::vector<std::thread> threads;         // touched by the owner's calls only, under mu
};

void TaskRuntime::run_worker(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mu);
      state->work_cv.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->queue.empty()) break;  // stopping, nothing left
      task = std::move(state->queue.front());
      state->queue.pop_front();
      ++state->running;
    }
    try {
      task();
    } catch (...) {
      // A task's failure is its own; whatever it owned is released below.
    }
    task = nullptr;
    std::lock_guard lock(state->mu);
    --state->running;
  }
  std::lock_guard lock(state->mu);
  --state->alive;
  state->done_cv.notify_all();
}

std::size_t TaskRuntime::default_worker_count() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hw == 0 ? 4 : hw, 2, 16);
}

TaskRuntime::TaskRuntime(std::size_t workers) : state_(std::make_shared<State>()) {
  state_->workers = workers == 0 ? default_worker_count() : workers;
  std::lock_guard lock(state_->mu);
  state_->threads.reserve(state_->workers);
  for (std::size_t i = 0; i < state_->workers; ++i) {
    ++state_->alive;
    state_->threads.emplace_back(run_worker, state_);
  }
}

TaskRuntime::~TaskRuntime() { shutdown(kDefaultGrace); }

bool TaskRuntime::spawn(std::function<void()> task) {
  if (!task) return false;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->stopping) {
      state_->queue.push_back(std::move(task));
      state_->work_cv.notify_one();
      return true;
    }
  }
  return false;  // `task` is destroyed here, outside the lock
}

bool TaskRuntime::shutdown(std::chrono::milliseconds grace) {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  bool all_done = false;
  {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->work_cv.notify_all();
    threads.swap(state_->threads);
  }
  dropped.clear();        // releases the unstarted tasks without holding the lock
  if (threads.empty()) {  // an earlier shutdown already waited
    std::lock_guard lock(state_->mu);
    return state_->alive == 0;
  }
  {
    std::unique_lock lock(state_->mu);
    all_done = state_->done_cv.wait_for(lock, grace, [&] { return state_->alive == 0; });
  }
  for (auto& t : threads) {
    if (all_done) {
      t.join();
    } else {
      t.detach();
    }
  }
  return all_done;
}

std::size_t TaskRuntime::worker_count() const { return state_->workers; }

std::size_t TaskRuntime::running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace vemo::ipc
