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
  std::filesystem::path data_home = posix::env_or_empty("XDG_DATA_HOME");
  if (data_home.empty() || !data_home.is_absolute()) {
    const std::string home = posix::env_or_empty("HOME");
    if (home.empty()) return make_error("no home folder to register the URL scheme in");
    data_home = std::filesystem::path(home) / ".local" / "share";
  }
  return register_schemes_for(*exe, data_home, timeout);
}

Status DeepLinkFacility::register_schemes_for(const std::filesystem::path& exe,
                                              const std::filesystem::path& data_home,
                                              std::chrono::milliseconds timeout) {
  if (auto written = write_desktop_entry(data_home / "applications", entry_.file_name,
                                         entry_.app_name, exe, schemes_);
      !written) {
    return written;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& scheme : schemes_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto made = make_default_scheme_handler(entry_.file_name, scheme,
                                            std::max(left, std::chrono::milliseconds(0)));
    if (!made) return made;
  }
  return ok_status();
}

}  // namespace vemo::facilities
