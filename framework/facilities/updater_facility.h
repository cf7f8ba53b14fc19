// The application updater: reads the update manifest from the configured
// HTTPS endpoint, offers a newer version with a handle, downloads its
// package with Started/Progress/Finished events on the channel the page
// names, verifies the minisign signature against the configured public key
// (the signed trusted comment must name the offered version, which must be
// newer than the running one) and replaces the installed executable
// atomically with exactly the bytes it verified (see update_package.h). It
// never relaunches; the page asks the process facility for that.
// Thread-safe: the commands run on the main thread, network and disk work on
// the spawner's workers; the table of offered updates is guarded by a mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "framework/facilities/facility.h"
#include "framework/facilities/spawner.h"
#include "framework/ipc/command_call.h"

namespace vemo::facilities {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS manifest addresses, tried in order
  std::string pubkey;                  // minisign public key (Base64 of the key file)
  std::string current_version = "0.5.417";
  std::string platform;    // manifest key; default_update_platform()
  std::string target;      // the executable to replace, resolved at start; empty: none
  std::string ca_file;     // extra trust anchor; empty: the system's
  std::string user_agent;  // requests send "<user agent>/<current version>"

  // From the facility's configuration value {"endpoints": [...], "pubkey": "..."}.
  // Test-hook builds take VEMO_TEST_UPDATER_ENDPOINT, VEMO_TEST_UPDATER_CA,
  // VEMO_TEST_UPDATER_TARGET and VEMO_TEST_UPDATER_PUBKEY when they are set.
  static UpdaterSettings from_config(const ipc::Json* value, std::string current_version);
};

// "linux-" followed by the machine name ("linux-x86_64").
std::string default_update_platform();

// The prefix of the event channels the page may name for download events.
inline constexpr std::string_view kUpdaterChannelPrefix = "updater://progress/";

class UpdaterFacility : public Facility {
 public:
  UpdaterFacility(UpdaterSettings settings, ipc::EventSink& events, Spawner spawn);
  ~UpdaterFacility() override;

  std::string_view name() const override { return "updater"; }
  ipc::CommandTable commands() override;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vemo::facilities
