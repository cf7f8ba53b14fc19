// The event sink towards the pages: one FIFO queue drained on the main thread,
// for every event the pages receive, whether for every page or for one window
// (emit_to), so that events reach a page in the order they were raised.
// The queue is bounded for worker threads: an emit from a worker waits while
// the queue is full (back-pressure, nothing dropped, order kept). An emit on
// the main thread never waits, since only the main thread drains.
//
// A drain hands what is queued at that moment to the pages as one batch, in
// order, at most once per main-loop turn: every queued event, or as many
// whose records fit `max_batch_bytes` (at least one; 0 sets no limit), so that
// neither the loop nor a page spends long on one batch and a full batch goes
// to a page in one call; the rest goes in the next turn. A batch
// stays in flight until the pages report it done, and at most `max_in_flight`
// are in flight at once, so a fast producer fills the queue and waits instead
// of piling work up in the pages.
//
// Thread-safety: emit() and close() are safe from any thread; the deliver
// callback and its `done` run on the main thread only. mutex_ guards the
// queue and flags.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/page_path.h"
#include "framework/base/utf8_text.h"
#include "framework/ipc/command_call.h"

namespace vemo::ipc {

class EventQueue : public EventSink {
 public:
  // One event: its name, its payload and, when set, the label of the one
  // window or web view whose pages receive it. The payload is its JSON text,
  // or, for a string given as bytes (emit_text), that string's text as it is,
  // not yet escaped; payload_json is then empty.
  struct Event {
    std::string name;
    std::string payload_json;
    std::optional<std::string> target{};
    std::optional<DecodedText> text{};
    // A long JSON payload, written out with its event's record by the thread
    // that raised it (see set_encoder): the payload is the record's last
    // `record_payload` bytes, and payload_json is empty.
    std::shared_ptr<const std::string> record{};
    std::size_t record_payload = 0;
    bool operator==(const Event&) const = default;
    // The payload's JSON text, whichever way it is held.
    std::string json() const;
    std::size_t payload_size() const {
      return text ? text->text().size() : record ? record_payload : payload_json.size();
    }
    // At most what the event's record in a batch text takes.
    std::size_t record_bytes() const {
      return record ? record->size() : name.size() + payload_size() + page_path::kRecordHeaderBytes;
    }
  };
  using Deliver = std::function<void(const std::string& event, const std::string& payload_json)>;
  // Hands a batch to the pages; `done` is to run on the main thread once the
  // pages have taken it (at once, or later).
  using DeliverBatch = std::function<void(std::vector<Event> batch, std::function<void()> done)>;
  // Writes an event's record as the pages take it from its name and JSON
  // payload; null leaves the event as it is.
  using Encode = std::function<std::shared_ptr<const std::string>(const std::string& event,
                                                                  const std::string& payload_json)>;
  using Post = std::function<void(std::function<void()>)>;
  using OnMain = std::function<bool()>;

  static constexpr std::size_t kDefaultCapacity = 256;
  static constexpr std::size_t kDefaultInFlight = 2;
  static constexpr std::size_t kDefaultBatchBytes = page_path::kBatchBytes;

  // Events delivered one by one (name and payload), each batch done as soon
  // as it was delivered.
  EventQueue(Post post_to_main, OnMain on_main, Deliver deliver,
             std::size_t capacity = kDefaultCapacity);
  EventQueue(Post post_to_main, OnMain on_main, DeliverBatch deliver,
             std::size_t capacity = kDefaultCapacity, std::size_t max_in_flight = kDefaultInFlight,
             std::size_t max_batch_bytes = kDefaultBatchBytes);
  ~EventQueue() override;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // A JSON payload of at least kEncodedFrom bytes is written into its
  // event's record by `encode`, on the thread that raises the event, so that
  // the main thread has nothing of its length left to do. Set before the
  // first event.
  static constexpr std::size_t kEncodedFrom = page_path::kReadOnMainUpTo;
  void set_encoder(Encode encode) { encode_ = std::move(encode); }

  void emit(const std::string& event, const Json& payload) override;
  // Decodes `bytes` in one pass on the calling thread, escaping nothing: the
  // text goes on as it is, and only a consumer that needs JSON escapes it.
  void emit_text(const std::string& event, std::string_view bytes) override;
  // The same, for the pages of the window or web view labelled `target` only.
  void emit_to(const std::string& target, const std::string& event, const Json& payload);

  // While not accepting, events are dropped at once: no page exists yet to
  // receive them (a link that starts the program is recorded, not delivered).
  void set_accepting(bool accepting);
  // Stops accepting events and releases waiting workers (the loop has ended).
  void close();
  std::size_t pending() const;

 private:
  Event json_event(const std::string& name, std::string json,
                   std::optional<std::string> target = std::nullopt) const;
  void push(Event event);
  void drain();
  void batch_done();

  Post post_;
  OnMain on_main_;
  DeliverBatch deliver_;
  Encode encode_;
  const std::size_t capacity_;
  const std::size_t max_in_flight_;
  const std::size_t max_batch_bytes_;
  // Expires with the queue: a batch finishing later finds it gone. Checked
  // and released on the main thread only.
  std::shared_ptr<char> alive_ = std::make_shared<char>();

  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::deque<Event> queue_;
  std::size_t in_flight_ = 0;
  bool drain_posted_ = false;
  bool closed_ = false;
  bool accepting_ = true;
};

}  // namespace vemo::ipc
