#include <nlohmann/json.hpp>

#include "framework/ipc/event_queue.h"

namespace vemo::ipc {

EventQueue::EventQueue(Post post_to_main, OnMain on_main, Deliver deliver, std::size_t capacity)
    : post_(std::move(post_to_main)),
      on_main_(std::move(on_main)),
      deliver_(std::move(deliver)),
      capacity_(capacity == 0 ? 1 : capacity) {}

EventQueue::~EventQueue() { close(); }

void EventQueue::emit(const std::string& event, const Json& payload) {
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  bool schedule = false;
  {
    std::unique_lock lock(mutex_);
    if (!on_main_()) {
      space_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    }
    if (closed_ || !accepting_) return;
    queue_.emplace_back(event, std::move(text));
    if (!drain_posted_) {
      drain_posted_ = true;
      schedule = true;
    }
  }
  if (schedule) post_([this] { drain(); });
}

void EventQueue::drain() {
  for (;;) {
    std::pair<std::string, std::string> item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || closed_) {
        drain_posted_ = false;
        return;
      }
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    space_.notify_all();
    deliver_(item.first, item.second);
  }
}

void EventQueue::set_accepting(bool accepting) {
  std::lock_guard lock(mutex_);
  accepting_ = accepting;
}

void EventQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  space_.notify_all();
}

std::size_t EventQueue::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vemo::ipc
