/*
 * Implements the one-shot reply, the boxed JSON arguments and the default text emit. A Reply keeps
 * its sink until resolve, reject, a move-assignment over it or its destruction takes it, and only
 * that first taker calls the sink.
 */
#include "framework/ipc/command_call.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "framework/base/utf8_text.h"

namespace vemo::ipc {

Reply::Reply() = default;
Reply::Reply(Sink sink) : sink_(std::move(sink)) {}
Reply::Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // An uncompleted reply being overwritten rejects its own call first, so that call's page
    // promise still gets an answer.
    drop();
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() { drop(); }

void Reply::resolve(Json value) { complete(true, std::move(value)); }
void Reply::reject(const std::string& text) { complete(false, Json(text)); }

void Reply::complete(bool ok, Json value) {
  // The sink is taken out before it runs, so any later completion, the destructor's included,
  // finds nothing to call.
  if (auto sink = std::exchange(sink_, nullptr)) sink(ok, std::move(value));
}

void Reply::drop() {
  if (sink_) reject("the command ended without a reply");
}

JsonBox::JsonBox() = default;
JsonBox::JsonBox(Json value) : value_(std::make_unique<Json>(std::move(value))) {}
JsonBox::JsonBox(JsonBox&& other) noexcept = default;
JsonBox& JsonBox::operator=(JsonBox&& other) noexcept = default;
JsonBox::~JsonBox() = default;

JsonBox& JsonBox::operator=(Json value) {
  value_ = std::make_unique<Json>(std::move(value));
  return *this;
}

const Json& JsonBox::get() const {
  static const Json kEmpty = Json::object();
  return value_ ? *value_ : kEmpty;
}

Json& JsonBox::get() {
  if (!value_) value_ = std::make_unique<Json>(Json::object());
  return *value_;
}

void EventSink::emit_text(const std::string& event, std::string_view bytes) {
  emit(event, Json(utf8_lossy(bytes)));
}

}  // namespace vemo::ipc
