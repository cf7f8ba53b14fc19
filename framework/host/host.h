// The assembled host: the platform, the page bridge with admission through the
// command authority, the host facilities in their registration order, the
// command handler, and the event queue towards the pages.
//
// Thread-safety: everything runs on the main thread except events().emit(),
// which is thread-safe (see ipc::EventQueue).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <nlohmann/json.hpp>

#include "framework/context/command_authority.h"
#include "framework/facilities/facility.h"
#include "framework/ipc/bridge.h"
#include "framework/ipc/event_queue.h"
#include "framework/platform/platform.h"
#include "src/host_api.h"

namespace vemo::app {

// The one dispatcher function of the bridge script that receives events; the
// platform calls it with the event name and the payload's JSON text.
inline constexpr std::string_view kEventDispatcher = "window.__VEMO_IPC__.dispatch";

class Host : public HostApi {
 public:
  using CommandHandler = std::function<bool(ipc::CommandCall&)>;

  Host(platform::Platform& platform, const context::CommandAuthority& authority);
  ~Host() override;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  ipc::EventSink& events() override { return events_; }
  // Until the windows exist, events are dropped instead of queued.
  void set_events_accepted(bool accepted) { events_.set_accepting(accepted); }
  platform::Platform& platform() { return platform_; }

  // Registration order is the order of the list; a name registers once.
  void add_facility(std::unique_ptr<facilities::Facility> facility);
  facilities::Facility* facility(std::string_view name) const;
  std::vector<std::string> facility_names() const;
  // The handler of bare keys (the dispatcher); unset answers "not found".
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // Connects the bridge to the platform's page messages and installs the page
  // scripts for bridge pages of the packaged content.
  void install(std::vector<std::string> page_scripts);

  // Delivery to the pages of one window or web view (the page's emit_to).
  void emit_to(const std::string& target, const std::string& event, const ipc::Json& payload);

  // The payload of a drag event: {"paths": [...], "position": {"x", "y"}}.
  static ipc::Json drop_payload(const platform::DropEvent& event);

  // Stops the event queue (the loop has ended; waiting workers are released).
  void shutdown() { events_.close(); }

 private:
  bool route(const ipc::CommandKey& key, ipc::CommandCall& call);

  platform::Platform& platform_;
  const context::CommandAuthority& authority_;
  ipc::EventQueue events_;
  ipc::Bridge bridge_;
  std::vector<std::unique_ptr<facilities::Facility>> facilities_;
  CommandHandler handler_;
};

}  // namespace vemo::app
