// The event sink towards the pages: one FIFO queue drained on the main thread.
// The queue is bounded for worker threads: an emit from a worker waits while
// the queue is full (back-pressure, nothing dropped, order kept). An emit on
// the main thread never waits, since only the main thread drains.
//
// Thread-safety: emit() and close() are safe from any thread; the deliver
// callback runs on the main thread only. mutex_ guards the queue and flags.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "framework/ipc/command_call.h"

namespace vemo::ipc {

class EventQueue : public EventSink {
 public:
  using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;
  using Post = std::function<void(std::function<void()>)>;
  using OnMain = std::function<bool()>;

  static constexpr std::size_t kDefaultCapacity = 256;

  EventQueue(Post post_to_main, OnMain on_main, Deliver deliver,
             std::size_t capacity = kDefaultCapacity);
  ~EventQueue() override;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void emit(const std::string& event, const Json& payload) override;

  // While not accepting, events are dropped at once: no page exists yet to
  // receive them (a link that starts the program is recorded, not delivered).
  void set_accepting(bool accepting);
  // Stops accepting events and releases waiting workers (the loop has ended).
  void close();
  std::size_t pending() const;

 private:
  void drain();

  Post post_;
  OnMain on_main_;
  Deliver deliver_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool drain_posted_ = false;
  bool closed_ = false;
  bool accepting_ = true;
};

}  // namespace vemo::ipc
