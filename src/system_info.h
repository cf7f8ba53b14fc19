// The system information commands: get_system_info (facts about the machine
// and the user's folders) and running_from_dmg. Both run on the main thread,
// keep no state and never fail.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"

namespace vemo::app {

// The product's name and the host's version, as the About box and the tray
// show them (the version is also get_system_info's).
inline constexpr const char* kProductName = "Vemo";
inline constexpr std::string_view kHostVersion = "0.5.65";

struct SystemInfo {
  std::string os;
  std::string arch;
  std::string version;
  std::string hostname;  // "" when unavailable
  std::string home_dir;  // "" when unavailable, never null
  std::optional<std::string> desktop_dir;
  std::optional<std::string> documents_dir;
  std::optional<std::string> downloads_dir;
};

// The eight keys, always present, in their fixed order.
ipc::Json to_json(const SystemInfo& info);

// Asks the system afresh on every call.
SystemInfo get_system_info();

// The user's home folder: $HOME, else the passwd entry, else "".
std::string home_folder();

// The system for the log: the distribution's name when it gives one, the
// kernel and the machine ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64").
std::string os_description();

// One folder of the XDG user directories ("DESKTOP", "DOCUMENTS",
// "DOWNLOAD") as `$XDG_CONFIG_HOME/user-dirs.dirs` (or ~/.config/...) sets it;
// nullopt when the file or the entry is missing or its value is not usable.
std::optional<std::string> xdg_user_dir(std::string_view name, const std::string& home);

// The literal rule on an executable path: "/Volumes/" prefix or
// "/AppTranslocation/" anywhere, case-sensitive.
bool is_disk_image_path(std::string_view path);
// The rule applied to the running executable (/proc/self/exe); false when
// that path cannot be read.
bool running_from_dmg();

// The get_system_info and running_from_dmg entries.
ipc::CommandTable system_info_commands();

}  // namespace vemo::app
