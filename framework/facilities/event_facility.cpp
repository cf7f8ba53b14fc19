#include "framework/facilities/event_facility.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace vemo::facilities {
namespace {

using ipc::Json;

// The event names and targets are read leniently: any value that is not a
// usable text gets the facility's own refusal, not a decoding error.
std::optional<std::string> text_value(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The target of emit_to: a label, or an object carrying one.
std::optional<std::string> target_value(const Json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object()) {
    auto it = target.find("label");
    if (it != target.end()) return text_value(*it);
  }
  return std::nullopt;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

EventFacility::EventFacility(ipc::EventSink& broadcast, EmitTo emit_to)
    : broadcast_(broadcast), emit_to_(std::move(emit_to)) {}

ipc::CommandTable EventFacility::commands() {
  using ipc::ArgKind;
  // Every command first checks its event name; `act` then answers the call.
  using Act = std::function<void(ipc::CommandCall&, ipc::Args&, const std::string& event)>;
  auto named = [](Act act) -> ipc::CommandBody {
    return [act = std::move(act)](ipc::CommandCall& call, ipc::Args& args) {
      auto event = text_value(args.any("event"));
      if (!event || !is_valid_event_name(*event)) {
        call.reply.reject(
            "invalid event name: event names may hold only letters, digits, '-', '/', ':' and '_'");
        return;
      }
      act(call, args, *event);
    };
  };
  return {
      {.name = "listen",
       .args = {{"event", ArgKind::kOptionalAny}},
       .body = named([this](ipc::CommandCall& call, ipc::Args&, const std::string&) {
         call.reply.resolve(next_id_.fetch_add(1));
       })},
      {.name = "unlisten",
       .args = {{"event", ArgKind::kOptionalAny}},
       .body = named([](ipc::CommandCall& call, ipc::Args&, const std::string&) {
         call.reply.resolve(nullptr);
       })},
      // An emit writes its payload out where it runs: with a long one, that
      // is long work; and it waits there while the queue towards the pages is
      // full. The host runs these on an ordered worker of their own, so the
      // page's emits keep their order, the main loop runs on, and a slow page
      // holds no other message.
      {.name = "emit",
       .place = ipc::CommandPlace::kTask,
       .args = {{"event", ArgKind::kOptionalAny}, {"payload", ArgKind::kOptionalAny}},
       .body = named([this](ipc::CommandCall& call, ipc::Args& args, const std::string& event) {
         broadcast_.emit(event, args.any("payload"));
         call.reply.resolve(nullptr);
       })},
      {.name = "emit_to",
       .place = ipc::CommandPlace::kTask,
       .args = {{"event", ArgKind::kOptionalAny},
                {"target", ArgKind::kOptionalAny},
                {"payload", ArgKind::kOptionalAny}},
       .body = named([this](ipc::CommandCall& call, ipc::Args& args, const std::string& event) {
         auto target = target_value(args.any("target"));
         if (!target || target->empty()) {
           call.reply.reject("emit_to needs a target label");
           return;
         }
         if (emit_to_) emit_to_(*target, event, args.any("payload"));
         call.reply.resolve(nullptr);
       })},
  };
}

}  // namespace vemo::facilities
