// The desktop entry that makes an executable the handler of URL schemes
// ("x-scheme-handler/<scheme>"), and the request that the desktop prefer it.
// Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vemo::facilities {

// How an entry shows the program: its Name and the name of its icon in the
// desktop's icon theme.
struct DesktopEntryLook {
  std::string app_name;
  std::string icon_name;
};

// The desktop entry text, shown as `look` says, that makes `exe` the handler
// of the schemes.
std::string desktop_entry_text(const std::filesystem::path& exe, const DesktopEntryLook& look,
                               const std::vector<std::string>& schemes);

// Writes that entry as `folder`/`name`, the folder made where it is missing;
// a reader sees the old entry or the new one, never a mix. An executable path
// that cannot stand in an entry (a line break) is refused.
Status write_desktop_entry(const std::filesystem::path& folder, std::string_view name,
                           const DesktopEntryLook& look, const std::filesystem::path& exe,
                           const std::vector<std::string>& schemes);

// Whether the entry `name` that the desktop finds first under `data_dirs`
// (each folder's "applications", in the desktop's order: the user's data
// folder first) starts `exe` for every scheme: it is not hidden, lists
// "x-scheme-handler/<scheme>" in MimeType, and its Exec program is `exe`
// itself, or a name whose first match in `search_path` (PATH text) is `exe`.
// An installed program's own entry; unreadable entries handle nothing.
bool entry_handles_schemes(const std::vector<std::filesystem::path>& data_dirs,
                           std::string_view name, const std::vector<std::string>& schemes,
                           const std::filesystem::path& exe, std::string_view search_path);

// Runs `xdg-mime default <entry_name> x-scheme-handler/<scheme>` directly (no
// shell, output discarded), waiting at most `timeout` before killing it.
// Blocks up to `timeout`.
Status make_default_scheme_handler(std::string_view entry_name, const std::string& scheme,
                                   std::chrono::milliseconds timeout);

}  // namespace vemo::facilities
