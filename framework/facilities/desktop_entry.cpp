/*
 * Builds, writes and checks the desktop entry that registers an executable for URL schemes, and
 * asks xdg-mime to make it the default. Writing quotes the executable with quote_exec_arg and
 * stores the text atomically. Checking reads the first entry of a name with read_entry_keys,
 * unquotes its Exec with exec_program (which undoes that quoting), and resolves the program
 * against PATH with program_is. make_default_scheme_handler runs xdg-mime for one scheme through
 * run_quietly.
 */
#include "framework/facilities/desktop_entry.h"

#include <unistd.h>

#include <fmt/format.h>

#include "framework/base/posix/atomic_write.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/read_file.h"
#include "framework/base/posix/spawn.h"

namespace vemo::facilities {
namespace {

// The desktop entry's quoting of one Exec argument, then the escaping of the
// entry's string values (a literal backslash becomes four).
std::string quote_exec_arg(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // Each of '"', '`', '$' and '\' gets an escaped backslash in front of it, so $ ends up written
    // as \\$.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    // '%' opens a field code in Exec, so a literal one is doubled: 100% becomes 100%%.
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted.push_back(c);
    // The backslash is then doubled after its escape, making four in all: a\b becomes a\\\\b.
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
  // An error means the child was lost, an empty value means time ran out, and otherwise it holds
  // the exit code; only 0 counts as success.
  auto code = posix::wait_for_exit_within(*pid, timeout);
  if (!code) return make_error(fmt::format("lost track of {}", argv[0]));
  if (!code->has_value()) return make_error(fmt::format("{} did not finish in time", argv[0]));
  if (**code != 0) return make_error(fmt::format("{} failed", argv[0]));
  return ok_status();
}

// The keys of an entry's main group that decide what it handles.
struct EntryKeys {
  std::string exec;
  std::string mime_type;
  bool hidden = false;
};

// Reads keys only inside the group headed exactly [Desktop Entry]; any other header, such as
// [Desktop Action x], turns reading off. \r\n endings are accepted, spaces around '=' are dropped,
// lines without '=' are skipped, a repeated key keeps its last value, and Hidden is set only by
// exactly true.
EntryKeys read_entry_keys(const std::string& text) {
  EntryKeys keys;
  bool in_main = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Exec") keys.exec = value;
    if (key == "MimeType") keys.mime_type = value;
    if (key == "Hidden") keys.hidden = value == "true";
  }
  return keys;
}

// The program of an Exec value: its first argument, unquoted ("a b" with
// \\, \", \` and \$ escapes, the value's own escaping undone first).
std::string exec_program(const std::string& exec) {
  std::string value;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    // Undoes the entry's string escaping first: each pair of backslashes becomes one.
    if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\') ++i;
    value.push_back(exec[i]);
  }
  std::string program;
  std::size_t i = 0;
  // A quoted program runs to the next unescaped quote, or to the end if there is none; a backslash
  // takes the next character as is, so "/opt/\$x" %u (after the first pass) gives /opt/$x.
  if (!value.empty() && value[0] == '"') {
    for (i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      program.push_back(value[i]);
    }
    return program;
  }
  while (i < value.size() && value[i] != ' ') program.push_back(value[i++]);
  return program;
}

// The error code is checked too, so a missing path gives false; a symlink and its target count as
// one file.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Whether `program` of an Exec line starts `exe`.
bool program_is(const std::string& program, const std::filesystem::path& exe,
                std::string_view search_path) {
  if (program.empty()) return false;
  // A program with a slash, even a relative one, is compared as a path and never searched for.
  if (program.find('/') != std::string::npos) return same_file(program, exe);
  std::size_t start = 0;
  while (start <= search_path.size()) {
    std::size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    // The first executable non-directory match decides; a later PATH entry that is exe does not
    // count.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
      return same_file(candidate, exe);
    }
  }
  return false;
}

}  // namespace

std::string desktop_entry_text(const std::filesystem::path& exe, const DesktopEntryLook& look,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  // Each scheme is followed by ';': {"vemo"} gives x-scheme-handler/vemo; and an empty list gives
  // an empty MimeType.
  for (const auto& scheme : schemes) mime += "x-scheme-handler/" + scheme + ";";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Icon={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      look.app_name, look.icon_name, quote_exec_arg(exe.string()), mime);
}

bool entry_handles_schemes(const std::vector<std::filesystem::path>& data_dirs,
                           std::string_view name, const std::vector<std::string>& schemes,
                           const std::filesystem::path& exe, std::string_view search_path) {
  // Folders are tried in order: an unreadable entry gives false at once, a missing one moves on,
  // and the first one found decides alone.
  for (const auto& dir : data_dirs) {
    auto text = posix::read_file_if_exists((dir / "applications" / name).string());
    if (!text) return false;
    if (!text->has_value()) continue;
    // The first entry of that name is the one the desktop uses.
    const EntryKeys keys = read_entry_keys(**text);
    if (keys.hidden) return false;
    // Wrapping in ';' matches whole items with or without a final ';', so x-scheme-handler/vemox
    // never matches vemo.
    const std::string types = ";" + keys.mime_type + ";";
    for (const auto& scheme : schemes) {
      if (types.find(";x-scheme-handler/" + scheme + ";") == std::string::npos) return false;
    }
    return program_is(exec_program(keys.exec), exe, search_path);
  }
  return false;
}

Status write_desktop_entry(const std::filesystem::path& folder, std::string_view name,
                           const DesktopEntryLook& look, const std::filesystem::path& exe,
                           const std::vector<std::string>& schemes) {
  // Checked before the folder or file is touched, so a refused path writes nothing.
  if (exe.string().find_first_of("\n\r") != std::string::npos) {
    return make_error("the executable path cannot be written into a desktop entry");
  }
  if (auto made = posix::make_directories(folder.string()); !made) {
    return make_error(fmt::format("cannot create {}: {}", folder.string(), made.error()));
  }
  const std::filesystem::path entry = folder / name;
  if (auto written =
          posix::write_file_atomically(entry.string(), desktop_entry_text(exe, look, schemes));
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
