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

// The desktop entry text, shown as `app_name`, that makes `exe` the handler
// of the schemes.
std::string desktop_entry_text(const std::filesystem::path& exe, std::string_view app_name,
                               const std::vector<std::string>& schemes);

// Writes that entry as `folder`/`name`, the folder made where it is missing;
// a reader sees the old entry or the new one, never a mix. An executable path
// that cannot stand in an entry (a line break) is refused.
Status write_desktop_entry(const std::filesystem::path& folder, std::string_view name,
                           std::string_view app_name, const std::filesystem::path& exe,
                           const std::vector<std::string>& schemes);

// Runs `xdg-mime default <entry_name> x-scheme-handler/<scheme>` directly (no
// shell, output discarded), waiting at most `timeout` before killing it.
// Blocks up to `timeout`.
Status make_default_scheme_handler(std::string_view entry_name, const std::string& scheme,
                                   std::chrono::milliseconds timeout);

}  // namespace vemo::facilities
