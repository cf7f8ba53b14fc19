// Builds the page facilities that sit between the log and deep-link
// facilities, in their registration order: shell, fs, dialog, notification,
// os, process, updater, store, clipboard-manager. Called once on the main
// thread while the host assembles itself.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "framework/context/app_config.h"
#include "framework/facilities/clipboard_facility.h"
#include "framework/facilities/facility.h"
#include "framework/facilities/process_facility.h"
#include "framework/facilities/spawner.h"
#include "framework/ipc/command_call.h"
#include "framework/platform/desktop_services.h"

namespace vemo::facilities {

// The event that tells the pages whether the token key waits for the
// keyring's prompt (payload true while it waits, then false).
inline constexpr std::string_view kKeyringPromptEvent = "store://keyring-prompt";

struct HostFacilityDeps {
  ipc::EventSink& events;
  Spawner spawn;                               // the asynchronous runtime's spawn
  ProcessHooks process;                        // the host's clean quit
  std::shared_ptr<ClipboardAccess> clipboard;  // from the platform layer; may be null
  // The installed executable, resolved once at start: what the updater
  // replaces and what a restart runs. Empty when it cannot be found.
  std::string executable;
  // The platform's key store (for the store's tokens) and notifier; either
  // may be null.
  platform::DesktopServices desktop{};
};

std::vector<std::unique_ptr<Facility>> make_host_facilities(const context::AppConfig& config,
                                                            HostFacilityDeps deps);

}  // namespace vemo::facilities
