/*
 * Implements the bounded event queue. The emits turn payloads into Events, encoding long JSON on
 * the raising thread. push appends under mutex_ and posts at most one pending drain. drain moves a
 * byte-limited prefix into a batch and hands it to deliver_ outside the lock, and batch_done frees
 * an in-flight slot and posts the next drain.
 */
#include "framework/ipc/event_queue.h"

#include <nlohmann/json.hpp>

#include "framework/base/utf8_text.h"
#include "framework/ipc/json_text.h"

namespace vemo::ipc {

// A record holds the payload as its last record_payload bytes; decoded text is escaped into a JSON
// string only here.
std::string EventQueue::Event::json() const {
  if (record) return record->substr(record->size() - record_payload);
  if (!text) return payload_json;
  std::string out;
  append_json_string(out, text->text());
  return out;
}

// Adapts a per-event callback to the batch form: text events are passed through json(), and done
// runs right after, with one batch in flight and no byte limit.
EventQueue::EventQueue(Post post_to_main, OnMain on_main, Deliver deliver, std::size_t capacity)
    : EventQueue(
          std::move(post_to_main), std::move(on_main),
          [deliver = std::move(deliver)](std::vector<Event> batch, std::function<void()> done) {
            for (const Event& e : batch) {
              if (e.text) {
                deliver(e.name, e.json());
              } else {
                deliver(e.name, e.payload_json);
              }
            }
            done();
          },
          capacity, 1, 0) {}

// A zero capacity or in-flight limit becomes 1; otherwise workers could never pass the wait and no
// drain would ever start.
EventQueue::EventQueue(Post post_to_main, OnMain on_main, DeliverBatch deliver,
                       std::size_t capacity, std::size_t max_in_flight, std::size_t max_batch_bytes)
    : post_(std::move(post_to_main)),
      on_main_(std::move(on_main)),
      deliver_(std::move(deliver)),
      capacity_(capacity == 0 ? 1 : capacity),
      max_in_flight_(max_in_flight == 0 ? 1 : max_in_flight),
      max_batch_bytes_(max_batch_bytes) {}

EventQueue::~EventQueue() { close(); }

EventQueue::Event EventQueue::json_event(const std::string& name, std::string json,
                                         std::optional<std::string> target) const {
  Event event{name, {}, std::move(target)};
  if (encode_ && json.size() >= kEncodedFrom) {
    event.record = encode_(name, json);
    event.record_payload = json.size();
  }
  if (!event.record) event.payload_json = std::move(json);
  return event;
}

void EventQueue::emit(const std::string& event, const Json& payload) {
  push(json_event(event, dump_json(payload)));
}

void EventQueue::emit_text(const std::string& event, std::string_view bytes) {
  push(Event{event, {}, std::nullopt, DecodedText::decode(bytes)});
}

void EventQueue::emit_to(const std::string& target, const std::string& event, const Json& payload) {
  push(json_event(event, dump_json(payload), target));
}

void EventQueue::push(Event event) {
  bool schedule = false;
  {
    std::unique_lock lock(mutex_);
    // Only workers wait for room; the main thread never blocks here, because it alone drains.
    if (!on_main_()) {
      space_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    }
    if (closed_ || !accepting_) return;
    queue_.push_back(std::move(event));
    // If a drain is already posted or every slot is in flight, batch_done posts the next drain
    // instead.
    if (!drain_posted_ && in_flight_ < max_in_flight_) {
      drain_posted_ = true;
      schedule = true;
    }
  }
  if (schedule) post_([this] { drain(); });
}

void EventQueue::drain() {
  std::vector<Event> batch;
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    drain_posted_ = false;
    if (queue_.empty() || closed_ || in_flight_ >= max_in_flight_) return;
    std::size_t count = queue_.size();
    if (max_batch_bytes_ != 0) {
      std::size_t bytes = 0;
      count = 0;
      // The first event always goes; after that, events are added while their record_bytes total
      // stays within the limit, so records of R+4 bytes against a limit of 2R+8 give a batch of
      // two.
      while (count < queue_.size() &&
             (count == 0 || bytes + queue_[count].record_bytes() <= max_batch_bytes_)) {
        bytes += queue_[count].record_bytes();
        ++count;
      }
    }
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) batch.push_back(std::move(queue_[i]));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    ++in_flight_;
    // What did not fit goes in a later turn, as long as another batch may be
    // in flight; otherwise the batch's end schedules it.
    if (!queue_.empty() && in_flight_ < max_in_flight_) {
      drain_posted_ = true;
      schedule = true;
    }
  }
  space_.notify_all();
  if (schedule) post_([this] { drain(); });
  // The weak_ptr to alive_ lets a done that runs after destruction do nothing.
  deliver_(std::move(batch), [this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) batch_done();
  });
}

void EventQueue::batch_done() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
    // This posts the drain that push or drain skipped while every slot was busy.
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
    // Queued events are dropped, and waiting workers are woken to find closed_ set and return.
    queue_.clear();
  }
  space_.notify_all();
}

std::size_t EventQueue::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace vemo::ipc
