// The contract between the page bridge, the command handlers and the event
// broadcast. Every call gets exactly one reply: a JSON value or one error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/ipc/json.h"

namespace vemo::ipc {

// Completes one page call exactly once. Move-only. The sink it wraps decides
// how the answer travels (the bridge posts it to the main thread), so a Reply
// may be completed from any thread. A Reply destroyed uncompleted rejects the
// call, so a page promise never hangs.
class Reply {
 public:
  // ok=true: value is the reply; ok=false: value is the error text (a JSON string).
  using Sink = std::function<void(bool ok, Json value)>;

  Reply();
  explicit Reply(Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(Json value);
  void reject(const std::string& text);
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  void complete(bool ok, Json value);
  void drop();

  Sink sink_;
};

// A JSON value held behind a pointer, so that a call can be passed around by
// code that never looks inside its arguments. Empty reads as an empty object.
class JsonBox {
 public:
  JsonBox();
  JsonBox(Json value);  // NOLINT: implicit, so `call.args = value` reads naturally
  JsonBox(JsonBox&& other) noexcept;
  JsonBox& operator=(JsonBox&& other) noexcept;
  JsonBox& operator=(Json value);
  JsonBox(const JsonBox&) = delete;
  JsonBox& operator=(const JsonBox&) = delete;
  ~JsonBox();

  const Json& get() const;
  Json& get();

 private:
  std::unique_ptr<Json> value_;
};

// One page command as the host hands it on after admission.
struct CommandCall {
  std::string name;
  JsonBox args;                // the named arguments; not an object counts as no keys
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  std::string window_label;    // taken from the calling web view, never from the message
  std::string webview_label;
  Reply reply;
  // Set by the bridge: puts the call's answer in line behind the answers of
  // the same view's earlier ordered calls, whenever and wherever each is
  // given. A runner whose main-thread commands complete in the page's order
  // calls it before the body runs.
  std::function<void()> keep_order{};
};

// Broadcast of host events to the pages that carry the bridge.
// emit() is thread-safe. Called from a worker thread it may wait while the
// queue towards the pages is full (back-pressure, nothing dropped, order kept);
// called on the main thread it never waits.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // The same for a payload that is a JSON string: `bytes` decoded as UTF-8
  // with every ill-formed sequence replaced (utf8_lossy). A sink that carries
  // the text on as it is, unescaped, saves a copy and a pass over it.
  virtual void emit_text(const std::string& event, std::string_view bytes);
};

}  // namespace vemo::ipc
