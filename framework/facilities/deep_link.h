// The deep-link facility: registration of the desktop URL schemes ("vemo")
// for the running executable, and delivery of links that reach the program as
// launch arguments. A launch's argument list carries a link only when it holds
// exactly two entries, the program path and one text that parses as a URL of
// a configured scheme; that link becomes the current one and is broadcast as
// "deep-link://new-url" with a JSON array holding it.
//
// Links may carry bearer tokens: they are never logged beyond scheme and host.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "framework/facilities/facility.h"
#include "framework/ipc/command_call.h"

namespace vemo::facilities {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// How the desktop entries name the program: the file name of the entry the
// program writes for itself ("<package>.desktop"), the Name it shows (the
// product), the icon ("<identifier>") and the file name of the entry an
// install puts in the system's applications folder ("<identifier>.desktop").
struct DesktopEntryNames {
  std::string file_name;
  std::string app_name;
  std::string icon_name;
  std::string installed_file_name;
};

// Where the desktop looks for entries and programs: the user's data folder,
// the system's data folders in order, and the PATH text.
struct DesktopFolders {
  std::filesystem::path data_home;
  std::vector<std::filesystem::path> data_dirs;
  std::string search_path;
};

// The argument rule: the link of `args`, or nullopt.
std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes);

// "scheme://host" of a link, safe to log; "<invalid url>" when it does not parse.
std::string redact_link(std::string_view text);

// Thread-safe: the current link is guarded by a mutex; emit goes to the sink,
// which is thread-safe itself.
class DeepLinkFacility : public Facility {
 public:
  DeepLinkFacility(std::vector<std::string> schemes, DesktopEntryNames entry,
                   ipc::EventSink& events);

  std::string_view name() const override { return "deep-link"; }
  // Commands: "get_current" (the current link, or null).
  ipc::CommandTable commands() override;

  // Applies the argument rule to one launch's arguments (the program's own at
  // start, or a second launch's); on a match records the link as current and
  // broadcasts it. Returns the link.
  std::optional<std::string> handle_args(const std::vector<std::string>& args);

  std::optional<std::string> current() const;
  const std::vector<std::string>& schemes() const { return schemes_; }

  // Makes the running executable the handler of the schemes. An installed
  // program's own entry (the installed file name, found first in
  // $XDG_DATA_HOME then $XDG_DATA_DIRS, starting this executable for every
  // scheme) is used as it stands; otherwise the program writes
  // $XDG_DATA_HOME/applications/<entry file> (or ~/.local/share/...). Then
  // it runs `xdg-mime default <that entry> x-scheme-handler/<scheme>`
  // directly (no shell, output discarded), waiting at most `timeout` before
  // killing it. Blocks up to `timeout`; may run on a worker thread. Callers
  // ignore the result; it is returned for tests and logs.
  Status register_schemes(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Same, for a given executable and folders (tests).
  Status register_schemes_for(const std::filesystem::path& exe, const DesktopFolders& folders,
                              std::chrono::milliseconds timeout);

 private:
  std::vector<std::string> schemes_;
  DesktopEntryNames entry_;
  ipc::EventSink& events_;
  mutable std::mutex mu_;
  std::optional<std::string> current_;  // guarded by mu_
};

}  // namespace vemo::facilities
