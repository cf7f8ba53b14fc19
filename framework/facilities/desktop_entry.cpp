#include "framework/facilities/desktop_entry.h"

#include <fmt/format.h>

#include "framework/base/posix/atomic_write.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/spawn.h"

namespace vemo::facilities {
namespace {

// The desktop entry's quoting of one Exec argument, then the escaping of the
// entry's string values (a literal backslash becomes four).
std::string quote_exec_arg(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted.push_back(c);
    if (c == '\\') quoted += "\\";
  }
  quoted += "\"";
  return quoted;
}

// Runs argv[0] from PATH with the given arguments, no shell, all output
// discarded; waits at most `timeout`, then kills it.
Status run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  posix::SpawnOptions quiet;
  quiet.out = posix::ChildOutput::discard();
  quiet.err = posix::ChildOutput::discard();
  auto pid = posix::spawn_program(argv, quiet);
  if (!pid) return make_error(fmt::format("cannot run {}: {}", argv[0], pid.error()));
  auto code = posix::wait_for_exit_within(*pid, timeout);
  if (!code) return make_error(fmt::format("lost track of {}", argv[0]));
  if (!code->has_value()) return make_error(fmt::format("{} did not finish in time", argv[0]));
  if (**code != 0) return make_error(fmt::format("{} failed", argv[0]));
  return ok_status();
}

}  // namespace

std::string desktop_entry_text(const std::filesystem::path& exe, std::string_view app_name,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& scheme : schemes) mime += "x-scheme-handler/" + scheme + ";";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      app_name, quote_exec_arg(exe.string()), mime);
}

Status write_desktop_entry(const std::filesystem::path& folder, std::string_view name,
                           std::string_view app_name, const std::filesystem::path& exe,
                           const std::vector<std::string>& schemes) {
  if (exe.string().find_first_of("\n\r") != std::string::npos) {
    return make_error("the executable path cannot be written into a desktop entry");
  }
  if (auto made = posix::make_directories(folder.string()); !made) {
    return make_error(fmt::format("cannot create {}: {}", folder.string(), made.error()));
  }
  const std::filesystem::path entry = folder / name;
  if (auto written =
          posix::write_file_atomically(entry.string(), desktop_entry_text(exe, app_name, schemes));
      !written) {
    return make_error(fmt::format("cannot write {}: {}", entry.string(), written.error()));
  }
  return ok_status();
}

Status make_default_scheme_handler(std::string_view entry_name, const std::string& scheme,
                                   std::chrono::milliseconds timeout) {
  return run_quietly({"xdg-mime", "default", std::string(entry_name), "x-scheme-handler/" + scheme},
                     timeout);
}

}  // namespace vemo::facilities
