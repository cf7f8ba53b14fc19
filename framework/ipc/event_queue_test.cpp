#include "framework/ipc/event_queue.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vemo::ipc {
namespace {

struct Loop {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::thread::id main = std::this_thread::get_id();
  EventQueue::Post post() {
    return [this](std::function<void()> t) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(t));
    };
  }
  EventQueue::OnMain on_main() {
    return [this] { return std::this_thread::get_id() == main; };
  }
  bool run_one() {
    std::function<void()> t;
    {
      std::lock_guard lock(mutex);
      if (tasks.empty()) return false;
      t = std::move(tasks.front());
      tasks.pop_front();
    }
    t();
    return true;
  }
};

TEST(EventQueue, DeliversInOrderOnTheMainThread) {
  Loop loop;
  std::vector<std::string> got;
  EventQueue queue(loop.post(), loop.on_main(),
                   [&](const std::string& e, const std::string& p) { got.push_back(e + "=" + p); });
  queue.emit("a", Json{{"n", 1}});
  queue.emit("b", nullptr);
  queue.emit("c", "x\"y");
  EXPECT_TRUE(got.empty()) << "delivery must wait for the main loop";
  while (loop.run_one()) {
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"(a={"n":1})", "b=null", R"(c="x\"y")"}));
}

// Bytes given for a string payload go on as their decoded text, in order
// with the other events; a consumer of JSON text gets the string's JSON.
TEST(EventQueue, BytesGoAsTheirDecodedTextOrAsTheirJson) {
  const std::string bytes = "q\"b\\n\n\x01\xC3\xA9\xFF";
  Loop loop;
  std::vector<std::string> got;
  EventQueue one_by_one(
      loop.post(), loop.on_main(),
      [&](const std::string& e, const std::string& p) { got.push_back(e + "=" + p); });
  std::vector<EventQueue::Event> batch;
  EventQueue batched(
      loop.post(), loop.on_main(),
      EventQueue::DeliverBatch([&](std::vector<EventQueue::Event> b, std::function<void()> done) {
        for (auto& e : b) batch.push_back(std::move(e));
        done();
      }));
  for (EventQueue* queue : {&one_by_one, &batched}) {
    queue->emit("a", 1);
    queue->emit_text("shell:stdout", bytes);
    queue->emit_text("shell:stderr", "");
  }
  while (loop.run_one()) {
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a=1",
                                           R"(shell:stdout="q\"b\\n\n\u0001)"
                                           "\xC3\xA9\xEF\xBF\xBD\"",
                                           R"(shell:stderr="")"}));
  const std::vector<EventQueue::Event> expected = {
      {"a", "1"},
      {"shell:stdout", "", std::nullopt, DecodedText::decode(bytes)},
      {"shell:stderr", "", std::nullopt, DecodedText{}},
  };
  EXPECT_EQ(batch, expected);
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[1].text->text(), "q\"b\\n\n\x01\xC3\xA9\xEF\xBF\xBD");
}

TEST(EventQueue, WorkerWaitsWhileFullAndNothingIsLost) {
  Loop loop;
  std::vector<int> got;
  constexpr int kEvents = 200;
  EventQueue queue(
      loop.post(), loop.on_main(),
      [&](const std::string&, const std::string& p) { got.push_back(std::stoi(p)); }, 4);
  std::atomic<int> emitted{0};
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) {
      queue.emit("shell:stdout", i);
      emitted = i + 1;
    }
  });
  // Without draining, the worker cannot run ahead of the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(emitted.load(), 4);
  EXPECT_LE(queue.pending(), 4u);
  // The main thread is never held: it may emit while the queue is full.
  queue.emit("main", -1);
  while (got.size() < kEvents + 1) {
    if (!loop.run_one()) std::this_thread::yield();
  }
  worker.join();
  std::vector<int> worker_events;
  for (int v : got)
    if (v >= 0) worker_events.push_back(v);
  ASSERT_EQ(worker_events.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(worker_events[i], i);
}

TEST(EventQueue, EventsBeforeAnyPageAreDropped) {
  Loop loop;
  std::vector<std::string> got;
  EventQueue queue(loop.post(), loop.on_main(),
                   [&](const std::string& e, const std::string&) { got.push_back(e); });
  queue.set_accepting(false);
  queue.emit("deep-link://new-url", Json::array({"vemo://connect"}));
  queue.set_accepting(true);
  queue.emit("menu:new-chat", "");
  while (loop.run_one()) {
  }
  EXPECT_EQ(got, std::vector<std::string>{"menu:new-chat"});
}

TEST(EventQueue, CloseReleasesAWaitingWorker) {
  Loop loop;
  EventQueue queue(
      loop.post(), loop.on_main(), [](const std::string&, const std::string&) {}, 1);
  std::thread worker([&] {
    for (int i = 0; i < 10; ++i) queue.emit("e", i);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.close();
  worker.join();  // hangs here if close() left the worker waiting
  SUCCEED();
}

// Events for one window travel in the same queue as the others, so a page
// receives both kinds in the order they were raised.
TEST(EventQueue, WhatIsQueuedBeforeATurnGoesAsOneBatchInOrder) {
  Loop loop;
  std::vector<std::vector<EventQueue::Event>> batches;
  EventQueue queue(loop.post(), loop.on_main(),
                   EventQueue::DeliverBatch(
                       [&](std::vector<EventQueue::Event> batch, std::function<void()> done) {
                         batches.push_back(std::move(batch));
                         done();
                       }));
  queue.emit("shell:stdout", "a");
  queue.emit_to("main", "vemo://drag-over", 1);
  queue.emit("shell:stderr", "b");
  queue.emit("shell:exit", 0);
  while (loop.run_one()) {
  }
  queue.emit("later", nullptr);
  while (loop.run_one()) {
  }
  const std::vector<std::vector<EventQueue::Event>> expected = {{{"shell:stdout", R"("a")"},
                                                                 {"vemo://drag-over", "1", "main"},
                                                                 {"shell:stderr", R"("b")"},
                                                                 {"shell:exit", "0"}},
                                                                {{"later", "null"}}};
  EXPECT_EQ(batches, expected);
}

// A batch's records (name, payload and header each) take no more than its
// limit (one event, however large, always goes); what does not fit follows in
// later turns, in order, and with one batch in flight at most the next waits
// for the page to take the last.
TEST(EventQueue, ABatchHoldsNoMoreThanItsByteLimit) {
  constexpr std::size_t kRecord =
      std::string_view("shell:stdout").size() + page_path::kRecordHeaderBytes;
  Loop loop;
  std::vector<std::vector<std::string>> batches;
  std::vector<std::function<void()>> dones;
  EventQueue queue(loop.post(), loop.on_main(),
                   EventQueue::DeliverBatch(
                       [&](std::vector<EventQueue::Event> batch, std::function<void()> done) {
                         std::vector<std::string> payloads;
                         for (auto& e : batch) payloads.push_back(e.payload_json);
                         batches.push_back(std::move(payloads));
                         dones.push_back(std::move(done));
                       }),
                   EventQueue::kDefaultCapacity, 1, kRecord * 2 + 8);
  // Payload texts of 4, 4, 4, 12 and 3 bytes ("aa" is "\"aa\""), each beside
  // its name and header.
  for (const char* p : {"aa", "bb", "cc", "dddddddddd", "e"}) queue.emit("shell:stdout", p);
  while (loop.run_one()) {
  }
  ASSERT_EQ(batches.size(), 1u) << "one batch in flight at most";
  for (std::size_t taken = 0; taken < dones.size(); ++taken) {
    dones[taken]();
    while (loop.run_one()) {
    }
  }
  const std::vector<std::vector<std::string>> expected = {
      {R"("aa")", R"("bb")"}, {R"("cc")"}, {R"("dddddddddd")"}, {R"("e")"}};
  EXPECT_EQ(batches, expected);
}

// A long JSON payload is written into its record by the thread that raises
// the event, a short one is left as it is; either reads back as its JSON.
TEST(EventQueue, ALongPayloadIsEncodedByTheRaisingThread) {
  Loop loop;
  std::vector<EventQueue::Event> got;
  std::vector<std::thread::id> encoded_on;
  EventQueue queue(loop.post(), loop.on_main(),
                   EventQueue::DeliverBatch(
                       [&](std::vector<EventQueue::Event> batch, std::function<void()> done) {
                         for (auto& e : batch) got.push_back(std::move(e));
                         done();
                       }));
  queue.set_encoder([&](const std::string& name, const std::string& json) {
    encoded_on.push_back(std::this_thread::get_id());
    return std::make_shared<const std::string>("<" + name + ">" + json);
  });
  const std::string wide(EventQueue::kEncodedFrom, 'w');
  std::thread worker([&] {
    queue.emit("long", wide);
    queue.emit_to("main", "short", 1);
  });
  worker.join();
  while (loop.run_one()) {
  }
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(encoded_on.size(), 1u) << "only the long payload is encoded";
  EXPECT_NE(encoded_on[0], loop.main);
  ASSERT_NE(got[0].record, nullptr);
  EXPECT_EQ(*got[0].record, "<long>\"" + wide + "\"");
  EXPECT_TRUE(got[0].payload_json.empty());
  EXPECT_EQ(got[0].json(), "\"" + wide + "\"");
  EXPECT_EQ(got[0].payload_size(), wide.size() + 2);
  EXPECT_EQ(got[1].record, nullptr);
  EXPECT_EQ(got[1].json(), "1");
  EXPECT_EQ(got[1].target, "main");
}

// While the pages have not taken the batches in flight, nothing more is
// delivered and a worker waits once the queue is full; each batch taken lets
// the next one go, and every event arrives once, in order.
TEST(EventQueue, BatchesInFlightAreBoundedAndTheWorkerWaits) {
  Loop loop;
  std::vector<int> got;
  std::vector<std::function<void()>> unfinished;
  std::size_t deliveries = 0;
  constexpr int kEvents = 100;
  EventQueue queue(loop.post(), loop.on_main(),
                   EventQueue::DeliverBatch(
                       [&](std::vector<EventQueue::Event> batch, std::function<void()> done) {
                         ++deliveries;
                         for (const auto& e : batch) got.push_back(std::stoi(e.payload_json));
                         unfinished.push_back(std::move(done));
                       }),
                   /*capacity=*/4, /*max_in_flight=*/2);
  std::atomic<int> emitted{0};
  std::thread worker([&] {
    for (int i = 0; i < kEvents; ++i) {
      queue.emit("shell:stdout", i);
      emitted = i + 1;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got.size() < kEvents && std::chrono::steady_clock::now() < deadline) {
    if (loop.run_one()) continue;
    if (unfinished.size() == 2) {
      // Both in flight: the loop has nothing to deliver, the worker is held.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_FALSE(loop.run_one());
      EXPECT_LE(emitted.load(), static_cast<int>(got.size()) + 4);
      EXPECT_LE(queue.pending(), 4u);
      auto done = std::move(unfinished.front());
      unfinished.erase(unfinished.begin());
      done();
    } else {
      std::this_thread::yield();
    }
  }
  while (!unfinished.empty()) {
    auto done = std::move(unfinished.front());
    unfinished.erase(unfinished.begin());
    done();
    while (loop.run_one()) {
    }
  }
  worker.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(got[i], i);
  EXPECT_LT(deliveries, static_cast<std::size_t>(kEvents));
}

TEST(EventQueue, ABatchFinishingAfterTheQueueIsGoneIsIgnored) {
  Loop loop;
  std::function<void()> late;
  {
    EventQueue queue(
        loop.post(), loop.on_main(),
        EventQueue::DeliverBatch([&](std::vector<EventQueue::Event>, std::function<void()> done) {
          late = std::move(done);
        }));
    queue.emit("e", 1);
    while (loop.run_one()) {
    }
  }
  ASSERT_TRUE(late);
  late();  // must not touch the destroyed queue
  EXPECT_FALSE(loop.run_one());
}

}  // namespace
}  // namespace vemo::ipc
