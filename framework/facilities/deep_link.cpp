#include "framework/facilities/deep_link.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "framework/base/posix/environment.h"
#include "framework/base/posix/executable_path.h"
#include "framework/context/parsed_url.h"
#include "framework/facilities/desktop_entry.h"
#include "framework/facilities/log.h"

namespace vemo::facilities {

std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto link = context::ParsedUrl::parse(args[1], context::UrlText::kTyped);
  if (!link) return std::nullopt;
  for (const auto& scheme : schemes) {
    std::string wanted = scheme;
    for (char& c : wanted) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (link->scheme == wanted) return link->href();
  }
  return std::nullopt;
}

std::string redact_link(std::string_view text) {
  auto link = context::ParsedUrl::parse(text, context::UrlText::kTyped);
  if (!link) return "<invalid url>";
  return link->host.empty() ? link->scheme + ":" : link->scheme + "://" + link->host;
}

DeepLinkFacility::DeepLinkFacility(std::vector<std::string> schemes, DesktopEntryNames entry,
                                   ipc::EventSink& events)
    : schemes_(std::move(schemes)), entry_(std::move(entry)), events_(events) {}

ipc::CommandTable DeepLinkFacility::commands() {
  return {{.name = "get_current", .args = {}, .body = [this](ipc::CommandCall& call, ipc::Args&) {
             auto link = current();
             call.reply.resolve(link ? ipc::Json(*link) : ipc::Json(nullptr));
           }}};
}

std::optional<std::string> DeepLinkFacility::handle_args(const std::vector<std::string>& args) {
  auto link = link_from_args(args, schemes_);
  if (!link) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    current_ = *link;
  }
  logger_for("app_lib::deep_link")->info("deep link received: {}", redact_link(*link));
  events_.emit(std::string(kDeepLinkEvent), ipc::Json::array({*link}));
  return link;
}

std::optional<std::string> DeepLinkFacility::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

Status DeepLinkFacility::register_schemes(std::chrono::milliseconds timeout) {
  auto exe = posix::running_executable_path();
  if (!exe) return make_error("cannot find the running executable");
  DesktopFolders folders;
  folders.data_home = posix::env_or_empty("XDG_DATA_HOME");
  if (folders.data_home.empty() || !folders.data_home.is_absolute()) {
    const std::string home = posix::env_or_empty("HOME");
    if (home.empty()) return make_error("no home folder to register the URL scheme in");
    folders.data_home = std::filesystem::path(home) / ".local" / "share";
  }
  // The desktop's default when the variable is unset or empty; relative
  // entries are ignored.
  std::string dirs = posix::env_or_empty("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path dir = dirs.substr(start, end - start);
    if (dir.is_absolute()) folders.data_dirs.push_back(dir);
    start = end + 1;
  }
  folders.search_path = posix::env_or_empty("PATH");
  return register_schemes_for(*exe, folders, timeout);
}

Status DeepLinkFacility::register_schemes_for(const std::filesystem::path& exe,
                                              const DesktopFolders& folders,
                                              std::chrono::milliseconds timeout) {
  std::vector<std::filesystem::path> entry_dirs{folders.data_home};
  entry_dirs.insert(entry_dirs.end(), folders.data_dirs.begin(), folders.data_dirs.end());
  // An installed program has an entry of its own that the desktop already
  // knows; a program run from elsewhere (its build folder) writes one.
  std::string entry_name = entry_.installed_file_name;
  if (entry_name.empty() ||
      !entry_handles_schemes(entry_dirs, entry_name, schemes_, exe, folders.search_path)) {
    entry_name = entry_.file_name;
    if (auto written = write_desktop_entry(folders.data_home / "applications", entry_name,
                                           {entry_.app_name, entry_.icon_name}, exe, schemes_);
        !written) {
      return written;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& scheme : schemes_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto made = make_default_scheme_handler(entry_name, scheme,
                                            std::max(left, std::chrono::milliseconds(0)));
    if (!made) return made;
  }
  return ok_status();
}

}  // namespace vemo::facilities
