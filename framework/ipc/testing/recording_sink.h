// Test support: an event sink that records every event it is given, in
// order, for the tests of whatever broadcasts events.
//
// Thread-safety: every method locks the record; wait_for() blocks until a
// predicate over the record holds (or the time is up).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/ipc/command_call.h"

namespace vemo::ipc::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingSink : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
    changed_.notify_all();
  }

  // The events so far, oldest first.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  template <typename Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

  static std::size_t count(const std::vector<RecordedEvent>& events, const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.name == name ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vemo::ipc::testing
