// The contract between the page bridge, the command handlers and the event
// broadcast. Every call gets exactly one reply: a JSON value or one error text.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vemo::ipc {

using Json = nlohmann::ordered_json;

// Completes one page call exactly once. Move-only. The sink it wraps decides
// how the answer travels (the bridge posts it to the main thread), so a Reply
// may be completed from any thread. A Reply destroyed uncompleted rejects the
// call, so a page promise never hangs.
class Reply {
 public:
  // ok=true: value is the reply; ok=false: value is the error text (a JSON string).
  using Sink = std::function<void(bool ok, Json value)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void resolve(Json value) { complete(true, std::move(value)); }
  void reject(const std::string& text) { complete(false, Json(text)); }
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void complete(bool ok, Json value) {
    if (auto sink = std::exchange(sink_, nullptr)) sink(ok, std::move(value));
  }
  void drop() {
    if (sink_) reject("the command ended without a reply");
  }

  Sink sink_;
};

// One page command as the host hands it on after admission.
struct CommandCall {
  std::string name;
  Json args = Json::object();   // the named arguments; not an object counts as no keys
  bool bytes_payload = false;   // the call carried raw bytes instead of JSON
  std::string window_label;     // taken from the calling web view, never from the message
  std::string webview_label;
  Reply reply;
};

// Broadcast of host events to the pages that carry the bridge.
// emit() is thread-safe. Called from a worker thread it may wait while the
// queue towards the pages is full (back-pressure, nothing dropped, order kept);
// called on the main thread it never waits.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace vemo::ipc
