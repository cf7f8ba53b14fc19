// Test support for the menu and tray handlers: an event sink that records
// what the handlers broadcast, in order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/ipc/command_call.h"

namespace vemo::app::menu_testing {

struct RecordedEvent {
  std::string name;
  ipc::Json payload;
  bool operator==(const RecordedEvent&) const = default;
};

struct RecordingSink : ipc::EventSink {
  std::vector<RecordedEvent> events;
  void emit(const std::string& event, const ipc::Json& payload) override {
    events.push_back({event, payload});
  }
};

}  // namespace vemo::app::menu_testing
