// The shell facility: opens a mail, telephone or web target with the
// desktop's default handler, only when the "open" setting is on and the
// target matches the configured open pattern. Thread-safe: the commands run
// on the main thread, the opener is reaped on a worker.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "framework/facilities/facility.h"
#include "framework/facilities/spawner.h"
#include "framework/ipc/command_call.h"

namespace vemo::facilities {

struct ShellSettings {
  bool open_enabled = false;
  std::string opener = "xdg-open";  // started as: <opener> <target>

  // From the facility's configuration value ({"open": true}); null means defaults.
  // Test-hook builds take the opener from VEMO_TEST_OPENER when it is set.
  static ShellSettings from_config(const ipc::Json* value);
};

class ShellFacility : public Facility {
 public:
  ShellFacility(ShellSettings settings, Spawner spawn)
      : settings_(std::move(settings)), spawn_(std::move(spawn)) {}

  std::string_view name() const override { return "shell"; }
  ipc::CommandTable commands() override;

  // Opens `target` with the desktop's default handler under the same rules
  // as the page's command: the "open" setting and the open pattern. Main
  // thread.
  Status open_target(const std::string& target);

 private:
  void open(ipc::CommandCall& call, const std::string& target, const ipc::Json& with);

  ShellSettings settings_;
  Spawner spawn_;
};

}  // namespace vemo::facilities
