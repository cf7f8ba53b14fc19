// The logging facility: level Info, two targets (standard output and one log
// file "<product>.log" in the application's log folder). A write that would take
// the file past 40,000 bytes first moves it to "<product>.log.1", replacing the
// one there, and starts it anew: the file never grows past the limit and the
// records before the last new start stay readable. Every record is one line:
// the control characters of its text are escaped.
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
// The most bytes of an address that address_for_log keeps (then "...").
inline constexpr std::size_t kLoggedAddressLimit = 256;

// A record's text as it is written: line feed, carriage return and tab become
// "\n", "\r" and "\t", the other C0 controls and DEL "\xNN", the C1 controls
// and the line and paragraph separators (U+2028, U+2029) "\uNNNN"; everything
// else stays as it is.
std::string escape_log_text(std::string_view text);

// An address as it may be logged: scheme, host, port and path, with the names
// of the query's and the fragment's parameters but none of their values
// ("https://a.example/cb?code=&state=#access_token="); never the user info.
// At most kLoggedAddressLimit bytes of it, then "..."; "<invalid url>" when it
// does not parse.
std::string address_for_log(std::string_view text);

// Where the log file goes when it is full and starts anew: "<file>.1".
std::filesystem::path previous_log_file(const std::filesystem::path& file);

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
