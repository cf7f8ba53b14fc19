// The generic host of one application, built from its application context
// and the platform: the page bridge with admission through the context's
// command authority, the host facilities in their registration order, the
// content scheme, the page scripts, the watch for second launches and the
// event queue towards the pages. The application adds its command handler
// and decides what a second launch does.
//
// Thread-safety: everything runs on the main thread except events().emit(),
// which is thread-safe (see ipc::EventQueue).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "framework/context/app_context.h"
#include "framework/context/content_origin.h"
#include "framework/facilities/deep_link.h"
#include "framework/facilities/facility.h"
#include "framework/facilities/single_instance.h"
#include "framework/ipc/bridge.h"
#include "framework/ipc/command_table.h"
#include "framework/ipc/event_queue.h"
#include "framework/ipc/task_runtime.h"
#include "framework/platform/platform.h"

namespace vemo::host {

class Host {
 public:
  using CommandHandler = std::function<bool(ipc::CommandCall&)>;
  using LaunchHandler = std::function<void(const facilities::SecondLaunch&)>;

  // Registers the host facilities: log, the page facilities of the
  // configuration, deep-link, then the framework's own (event, app, window).
  // Their work runs on `runtime`. The context, the platform and the runtime
  // outlive the host. Until the windows exist, events are dropped instead of
  // queued.
  Host(const context::AppContext& context, platform::Platform& platform, ipc::TaskRuntime& runtime);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  ipc::EventSink& events() { return events_; }
  platform::Platform& platform() { return platform_; }

  // Registration order is the order of the list; a name registers once.
  // `runtime` runs the facility's task commands (null: it has none).
  void add_facility(std::unique_ptr<facilities::Facility> facility,
                    ipc::TaskRuntime* runtime = nullptr);
  facilities::Facility* facility(std::string_view name) const;
  std::vector<std::string> facility_names() const;
  // Every host has one.
  facilities::DeepLinkFacility& deep_link() { return *deep_link_; }
  // The handler of bare keys (the application's commands); unset answers "not found".
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // Hands each second launch that reaches `instance`, the running instance,
  // to `on_launch` on the main loop. The hand-overs are read on the
  // instance's own thread, so a slow or silent peer never holds the loop;
  // the host stops that thread when it goes. `instance` outlives the host.
  void watch_second_launches(facilities::SingleInstance& instance, LaunchHandler on_launch);

  // Runs `callback` once, after the content scheme has answered its first
  // request (a start-up milestone). Set before open_windows().
  void on_first_page_served(std::function<void()> callback) { first_served_ = std::move(callback); }

  // Registers the content scheme, connects the pages (install), then creates
  // the windows the configuration creates; from then on events reach the
  // pages. The first failure ends it.
  Status open_windows();

  // Runs the event loop and returns its exit status; the event queue is then
  // stopped (the loop has ended; waiting workers are released).
  int run();

  // Delivery to the pages of one window or web view (the page's emit_to),
  // through the same queue as every other event.
  void emit_to(const std::string& target, const std::string& event, const ipc::Json& payload);

  // The window events of files dragged over or dropped on a window are
  // "<event scheme>://drag-enter", "-over", "-drop" and "-leave" (the event
  // scheme is the configuration's); their payload is
  // {"paths": [...], "position": {"x", "y"}}, "paths" only on enter and drop.
  static ipc::Json drop_payload(const platform::DropEvent& event);

 private:
  void add_host_facilities(ipc::TaskRuntime& runtime);
  Status register_content_scheme();
  // Connects the bridge to the platform's page messages and installs the page
  // scripts for bridge pages of the packaged content.
  void install();
  bool route(const ipc::CommandKey& key, ipc::CommandCall& call);
  // A link of a packaged page that leads elsewhere, clicked by the user:
  // opened in the system browser by the shell facility. Main thread.
  void open_outside(const std::string& url);

  const context::AppContext& context_;
  platform::Platform& platform_;
  const context::CommandAuthority& authority_;
  const context::ContentOrigin content_origin_;
  ipc::EventQueue events_;
  std::function<void()> first_served_;
  ipc::Bridge bridge_;
  std::vector<std::unique_ptr<facilities::Facility>> facilities_;
  facilities::DeepLinkFacility* deep_link_ = nullptr;
  // Each facility's commands, by facility name; declared after facilities_
  // so that the runners, whose entries refer to the facilities, go first.
  std::map<std::string, ipc::CommandRunner, std::less<>> runners_;
  CommandHandler handler_;
  facilities::SingleInstance* serving_ = nullptr;  // stopped before the platform goes
  // Carries the page's own emits to the event queue, one after another, so
  // that they keep their order. A thread of its own: an emit waits there
  // while the queue towards a slow page is full, and holds nothing else.
  ipc::TaskRuntime page_emitter_{1};
  // Reads long page messages, one after another, off the main loop: a thread
  // of its own, so that commands holding every worker of the runtime cannot
  // hold the page's later calls, which wait for a long message ahead of them.
  // Declared last: it is stopped first.
  ipc::TaskRuntime message_reader_{1};
};

}  // namespace vemo::host
