#include "framework/ipc/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace vemo::ipc {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait on until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(TaskRuntime, RunsTasksOnWorkersInParallel) {
  TaskRuntime runtime(3);
  EXPECT_EQ(runtime.worker_count(), 3u);
  // Three tasks that each wait for all three to have started: they can only
  // finish if they run at the same time on different threads.
  std::atomic<int> started{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 3; ++i) {
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    ASSERT_TRUE(runtime.spawn([&, promise] {
      {
        std::lock_guard lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      ++started;
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (started.load() < 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      promise->set_value();
    }));
  }
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(TaskRuntime, ShutdownWithABlockedTaskReturnsAndReleasesQueuedTasks) {
  auto gate = std::make_shared<Gate>();
  auto released = std::make_shared<std::atomic<int>>(0);
  // Owned by a queued task: counts its destruction.
  struct Token {
    explicit Token(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { ++*count; }
    std::shared_ptr<std::atomic<int>> count;
  };
  std::atomic<bool> second_ran{false};
  {
    auto runtime = std::make_unique<TaskRuntime>(1);
    std::promise<void> started;
    ASSERT_TRUE(runtime->spawn([gate, &started] {
      started.set_value();
      gate->wait();  // blocks like a task waiting on a process that never ends
    }));
    started.get_future().wait();
    auto token = std::make_shared<Token>(released);
    ASSERT_TRUE(runtime->spawn([token, &second_ran] { second_ran = true; }));
    token.reset();

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(runtime->shutdown(100ms));  // the blocked worker is left behind
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(released->load(), 1);  // the queued task was destroyed unrun
    EXPECT_FALSE(runtime->spawn([] {}));
    runtime.reset();  // destroying the runtime with a task still running is safe
  }
  gate->open();  // the left-behind worker finishes on its own state
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(second_ran.load());
}

TEST(TaskRuntime, ShutdownWaitsForShortTasksAndSurvivesThrowingOnes) {
  TaskRuntime runtime(2);
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    runtime.spawn([&] {
      std::this_thread::sleep_for(20ms);
      ++finished;
    });
  }
  runtime.spawn([] { throw std::runtime_error("boom"); });
  // Let the queue drain before shutting down: shutdown drops unstarted tasks.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (finished.load() < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(runtime.shutdown(5s));
  EXPECT_EQ(finished.load(), 4);
  EXPECT_EQ(runtime.running(), 0u);
}

// Calls that come one at a time, as a page's awaited calls do, are taken by
// the worker that ran the one before (its thread the warmest to wake), and
// tasks that come together still spread over the workers.
TEST(TaskRuntime, OneTaskAtATimeWakesTheWorkerThatWentIdleLast) {
  TaskRuntime runtime(4);
  std::vector<std::thread::id> ran;
  // The first call after the start may be taken by a worker that had not
  // parked yet; from then on the order of parking decides.
  for (int i = 0; i < 13; ++i) {
    std::promise<std::thread::id> where;
    auto got = where.get_future();
    ASSERT_TRUE(runtime.spawn([&where] { where.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    ran.push_back(got.get());
    // Let the worker park again before the next call comes.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (runtime.running() != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(std::set<std::thread::id>(ran.begin() + 1, ran.end()).size(), 1u);

  // Four at once, each waiting for the others: they need all four workers.
  std::atomic<int> started{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; ++i) {
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    runtime.spawn([&started, promise] {
      ++started;
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (started.load() < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      promise->set_value();
    });
  }
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(started.load(), 4);
}

}  // namespace
}  // namespace vemo::ipc
