#include "framework/ipc/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vemo::ipc {

// Shared by the runtime object and every worker, so that a worker left
// running after shutdown never touches freed memory.
//
// An idle worker parks on a slot of its own; a spawn wakes the worker that
// parked last, the one whose stack and cache are warmest (a condition
// variable shared by all wakes whichever waited longest), and signals after
// letting go of the lock, so the woken worker does not at once wait for it.
struct TaskRuntime::State {
  // One worker's place to wait. Lives as long as the state, so a late signal
  // never reaches freed memory.
  struct Slot {
    std::condition_variable cv;
    bool woken = false;  // guarded by mu
  };
  std::mutex mu;
  std::condition_variable done_cv;
  std::deque<std::function<void()>> queue;   // guarded by mu
  bool stopping = false;                     // guarded by mu
  std::size_t running = 0;                   // guarded by mu
  std::size_t alive = 0;                     // guarded by mu
  std::size_t workers = 0;                   // fixed after construction
  std::vector<std::unique_ptr<Slot>> slots;  // one per worker, fixed after construction
  std::vector<Slot*> parked;                 // guarded by mu; the last parked last
  std::vector<std::thread> threads;          // touched by the owner's calls only, under mu
};

void TaskRuntime::run_worker(std::shared_ptr<State> state, std::size_t index) {
  State::Slot& slot = *state->slots[index];
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mu);
      while (!state->stopping && state->queue.empty()) {
        slot.woken = false;
        state->parked.push_back(&slot);
        slot.cv.wait(lock, [&] { return slot.woken || state->stopping; });
        // Woken by a spawn, which took the slot off the list; on stopping, or
        // when no spawn took it, it is still there.
        if (!slot.woken) std::erase(state->parked, &slot);
      }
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
  for (std::size_t i = 0; i < state_->workers; ++i) {
    state_->slots.push_back(std::make_unique<State::Slot>());
  }
  std::lock_guard lock(state_->mu);
  state_->threads.reserve(state_->workers);
  for (std::size_t i = 0; i < state_->workers; ++i) {
    ++state_->alive;
    state_->threads.emplace_back(run_worker, state_, i);
  }
}

TaskRuntime::~TaskRuntime() { shutdown(kDefaultGrace); }

bool TaskRuntime::spawn(std::function<void()> task) {
  if (!task) return false;
  State::Slot* wake = nullptr;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return false;  // `task` is destroyed outside the lock
    state_->queue.push_back(std::move(task));
    // A worker between two tasks may take it first; the woken one then
    // parks again.
    if (!state_->parked.empty()) {
      wake = state_->parked.back();
      state_->parked.pop_back();
      wake->woken = true;
    }
  }
  if (wake != nullptr) wake->cv.notify_one();
  return true;
}

bool TaskRuntime::shutdown(std::chrono::milliseconds grace) {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  bool all_done = false;
  {
    std::unique_lock lock(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
    for (auto& slot : state_->slots) slot->cv.notify_all();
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
