#include "framework/facilities/event_facility.h"

#include <utility>
#include <nlohmann/json.hpp>

namespace vemo::facilities {
namespace {

using ipc::Json;

std::optional<std::string> text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json payload_arg(const Json& args) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("payload");
  return it == args.end() ? Json(nullptr) : *it;
}

// The target of emit_to: a label, or an object carrying one.
std::optional<std::string> target_arg(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("target");
  if (it == args.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) return text_arg(*it, "label");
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

bool EventFacility::handle(const std::string& command, ipc::CommandCall& call) {
  if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to") {
    return false;
  }
  auto event = text_arg(call.args.get(), "event");
  if (!event || !is_valid_event_name(*event)) {
    call.reply.reject("invalid event name: event names may hold only letters, digits, '-', '/', ':' and '_'");
    return true;
  }
  if (command == "listen") {
    call.reply.resolve(next_id_.fetch_add(1));
  } else if (command == "unlisten") {
    call.reply.resolve(nullptr);
  } else if (command == "emit") {
    broadcast_.emit(*event, payload_arg(call.args.get()));
    call.reply.resolve(nullptr);
  } else {
    auto target = target_arg(call.args.get());
    if (!target || target->empty()) {
      call.reply.reject("emit_to needs a target label");
      return true;
    }
    if (emit_to_) emit_to_(*target, *event, payload_arg(call.args.get()));
    call.reply.resolve(nullptr);
  }
  return true;
}

}  // namespace vemo::facilities
