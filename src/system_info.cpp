/*
 * Gathers facts about the machine and the user's folders into a SystemInfo record, turns it into
 * JSON, and serves it and the disk-image check as two commands. get_system_info fills the OS and
 * architecture names fixed at compile time, then asks the system for the host name and home
 * folder, and passes that home to xdg_user_dir three times. An empty home therefore makes every
 * "$HOME"-relative folder unusable. Nothing is cached: each call reads the environment and
 * user-dirs.dirs again. os_description combines /etc/os-release with uname for the log.
 */
#include "src/system_info.h"

#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "framework/base/posix/environment.h"
#include "framework/base/posix/executable_path.h"
#include "framework/base/posix/home_folder.h"
#include "framework/base/utf8_text.h"

namespace vemo::app {

namespace {

// Chosen at compile time; a platform not listed reports "unknown", and kArch falls back the same
// way.
constexpr std::string_view kOs =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#elif defined(__FreeBSD__)
    "freebsd";
#else
    "unknown";
#endif

constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
        "riscv64";
#else
        "unknown";
#endif

std::string host_name() {
  // The buffer is zero-filled and one byte longer than the size handed to gethostname, so the name
  // stays null-terminated even when it is truncated; a failing call gives "".
  std::vector<char> buffer(HOST_NAME_MAX + 2, '\0');
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return utf8_lossy(buffer.data());
}

// The value inside the quotes of one user-dirs.dirs line, unescaped; nullopt
// when the line does not have the form NAME="value".
std::optional<std::string> quoted_value(std::string_view rest) {
  // A backslash takes the next character literally, so "My \"D\"" yields My "D". Text after the
  // closing quote is ignored, and a value without a closing quote is rejected.
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '\\' && i + 1 < rest.size()) {
      out.push_back(rest[++i]);
    } else if (c == '"') {
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::string home_folder() { return utf8_lossy(posix::user_home_folder().value_or(std::string())); }

std::optional<std::string> xdg_user_dir(std::string_view name, const std::string& home) {
  // An empty or relative XDG_CONFIG_HOME is ignored in favour of home + "/.config"; with no home
  // either, there is no file to read.
  std::string config_home = posix::env_or_empty("XDG_CONFIG_HOME");
  if (config_home.empty() || config_home.front() != '/') {
    if (home.empty()) return std::nullopt;
    config_home = home + "/.config";
  }
  std::ifstream file(config_home + "/user-dirs.dirs");
  if (!file) return std::nullopt;

  const std::string prefix = "XDG_" + std::string(name) + "_DIR=";
  std::optional<std::string> result;
  std::string line;
  while (std::getline(file, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (!view.starts_with(prefix)) continue;
    auto value = quoted_value(view.substr(prefix.size()));
    if (!value) continue;
    // Only "$HOME"-relative and absolute paths count, as the file's format says.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      if (home.empty()) continue;
      const std::string rest = value->substr(5);
      result = (rest.empty() || rest == "/") ? home : home + rest;
    } else if (value->starts_with("/")) {
      result = *value;
    }
    // A later line overrides an earlier one, as when the shell reads the file.
  }
  if (result) return utf8_lossy(*result);
  return std::nullopt;
}

ipc::Json to_json(const SystemInfo& info) {
  // A missing folder becomes JSON null rather than an absent key.
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? ipc::Json(*v) : ipc::Json(nullptr);
  };
  ipc::Json out = ipc::Json::object();
  out["os"] = info.os;
  out["arch"] = info.arch;
  out["version"] = info.version;
  out["hostname"] = info.hostname;
  out["home_dir"] = info.home_dir;
  out["desktop_dir"] = text_or_null(info.desktop_dir);
  out["documents_dir"] = text_or_null(info.documents_dir);
  out["downloads_dir"] = text_or_null(info.downloads_dir);
  return out;
}

std::string os_description() {
  std::string out;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // Skips the 12 characters of "PRETTY_NAME="; a value that starts with a quote loses its first
    // and last character, giving e.g. Debian GNU/Linux 12.
    std::string value = line.substr(12);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
      value = value.substr(1, value.size() - 2);
    }
    out = utf8_lossy(value);
    break;
  }
  struct utsname names {};
  // The kernel name, release and machine follow the distribution after ", "; when both sources
  // give nothing, the compile-time OS name is returned.
  if (::uname(&names) == 0) {
    if (!out.empty()) out += ", ";
    out += utf8_lossy(std::string(names.sysname) + " " + names.release + " " + names.machine);
  }
  return out.empty() ? std::string(kOs) : out;
}

SystemInfo get_system_info() {
  SystemInfo info;
  info.os = kOs;
  info.arch = kArch;
  info.version = kHostVersion;
  info.hostname = host_name();
  info.home_dir = home_folder();
  info.desktop_dir = xdg_user_dir("DESKTOP", info.home_dir);
  info.documents_dir = xdg_user_dir("DOCUMENTS", info.home_dir);
  info.downloads_dir = xdg_user_dir("DOWNLOAD", info.home_dir);
  return info;
}

bool is_disk_image_path(std::string_view path) {
  // "/Volumes/" is nine characters, so "/Volumes" alone is false; both checks are case-sensitive.
  if (path.size() >= 9 && path.starts_with("/Volumes/")) return true;
  return path.find("/AppTranslocation/") != std::string_view::npos;
}

bool running_from_dmg() {
  const auto path = posix::running_executable_path();
  return path && is_disk_image_path(utf8_lossy(*path));
}

ipc::CommandTable system_info_commands() {
  using ipc::answer_with;
  constexpr auto kMain = ipc::CommandPlace::kMainThread;
  // Both entries take no arguments, run on the main thread and always answer with a value.
  return {
      {"get_system_info", kMain, {}, answer_with([](ipc::Args&) -> Result<ipc::Json> {
         return to_json(get_system_info());
       })},
      {"running_from_dmg", kMain, {}, answer_with([](ipc::Args&) -> Result<ipc::Json> {
         return ipc::Json(running_from_dmg());
       })},
  };
}

}  // namespace vemo::app
