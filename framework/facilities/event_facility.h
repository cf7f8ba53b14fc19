// The event facility: the page's side of host events. Listening is kept in the
// page (the bridge script holds the handlers); the host admits each listen
// through the permission sets, hands out listener ids and carries the page's
// own emits to the bridge pages.
//
// Thread-safety: listen and unlisten run on the main thread; emit and emit_to
// are tasks for one ordered worker (they write the payload out, and wait for
// room in the queue towards the pages); the id counter is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/facilities/facility.h"
#include "framework/ipc/command_call.h"

namespace vemo::facilities {

// Event names: non-empty, at most 256 bytes of letters, digits, '-', '/', ':', '_'.
bool is_valid_event_name(std::string_view name);

class EventFacility : public Facility {
 public:
  // Targeted delivery: the pages of the window or web view labelled `target`.
  using EmitTo = std::function<void(const std::string& target, const std::string& event,
                                    const ipc::Json& payload)>;

  EventFacility(ipc::EventSink& broadcast, EmitTo emit_to);

  std::string_view name() const override { return "event"; }
  // listen {event} -> id; unlisten {event, eventId} -> null;
  // emit {event, payload?} -> null; emit_to {target, event, payload?} -> null.
  ipc::CommandTable commands() override;

 private:
  ipc::EventSink& broadcast_;
  EmitTo emit_to_;
  std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace vemo::facilities
