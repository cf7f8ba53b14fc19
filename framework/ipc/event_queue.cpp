#include <nlohmann/json.hpp>

#include "framework/ipc/event_queue.h"

namespace vemo::ipc {

EventQueue::EventQueue(Post post_to_main, OnMain on_main, Deliver deliver, std::size_t capacity)
    : EventQueue(
          std::move(post_to_main), std::move(on_main),
          [deliver = std::move(deliver)](std::vector<Event> batch, std::function<void()> done) {
            for (const Event& e : batch) deliver(e.first, e.second);
            done();
          },
          capacity, 1) {}

EventQueue::EventQueue(Post post_to_main, OnMain on_main, DeliverBatch deliver,
                       std::size_t capacity, std::size_t max_in_flight)
    : post_(std::move(post_to_main)),
      on_main_(std::move(on_main)),
      deliver_(std::move(deliver)),
      capacity_(capacity == 0 ? 1 : capacity),
      max_in_flight_(max_in_flight == 0 ? 1 : max_in_flight) {}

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
    if (!drain_posted_ && in_flight_ < max_in_flight_) {
      drain_posted_ = true;
      schedule = true;
    }
  }
  if (schedule) post_([this] { drain(); });
}

void EventQueue::drain() {
  std::vector<Event> batch;
  {
    std::lock_guard lock(mutex_);
    drain_posted_ = false;
    if (queue_.empty() || closed_ || in_flight_ >= max_in_flight_) return;
    batch.reserve(queue_.size());
    for (Event& e : queue_) batch.push_back(std::move(e));
    queue_.clear();
    ++in_flight_;
  }
  space_.notify_all();
  deliver_(std::move(batch), [this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) batch_done();
  });
}

void EventQueue::batch_done() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
    if (!queue_.empty() && !closed_ && !drain_posted_) {
      drain_posted_ = true;
      schedule = true;
    }
  }
  if (schedule) post_([this] { drain(); });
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
