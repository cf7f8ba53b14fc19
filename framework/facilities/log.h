// The logging facility: level Info, two targets (standard output and one log
// file "<product>.log" in the application's log folder). A write that would take
// the file past 40,000 bytes first deletes it and starts it anew, so only one
// file exists and it never grows past the limit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "framework/base/result.h"
#include "framework/context/app_config.h"
#include "framework/facilities/facility.h"

namespace vemo::facilities {

inline constexpr std::size_t kLogFileLimit = 40000;

// $XDG_STATE_HOME (or ~/.local/state) / <app folder> / logs
std::filesystem::path default_log_folder(std::string_view app_folder);

struct LogOptions {
  std::filesystem::path folder;
  bool to_stdout = true;
  std::size_t file_limit = kLogFileLimit;
  std::string file_name;  // the log file in `folder`
};

// The application's log: "<product>.log" in the log folder named after its
// identifier.
LogOptions app_log_options(const context::AppConfig& config);

// Installs the process-wide targets for every logger, the existing and the
// later ones. Thread-safe; calling it again replaces the targets. When the
// file cannot be opened the error is returned and standard output still works.
Status init_logging(const LogOptions& options);

// The logger of one module target ("app_lib::menu",
// "app_lib::commands::agent_browser"); the same object for the same target.
// Thread-safe; usable before init_logging (standard output only).
std::shared_ptr<spdlog::logger> logger_for(std::string_view target);

// The registered "log" facility. Page scripts do not call it; it answers no
// command of its own. Stateless, so safe from any thread.
class LogFacility : public Facility {
 public:
  std::string_view name() const override { return "log"; }
  ipc::CommandTable commands() override { return {}; }
};

}  // namespace vemo::facilities
