// The program's configuration: identity, the windows the host opens, security
// settings, build and packaging settings, and the settings that host
// facilities read. Built once from constants of the build; read-only after.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context/parsed_url.h"
#include "framework/context/window_config.h"

namespace vemo::context {

using JsonValue = nlohmann::ordered_json;

enum class MessagePattern { kPlain };

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
  bool operator==(const AssetProtocolConfig&) const = default;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_content_security_policy;
  std::optional<JsonValue> headers;
  std::vector<std::string> capabilities;
  bool keep_content_security_policy_unchanged = false;
  AssetProtocolConfig asset_protocol;
  MessagePattern pattern = MessagePattern::kPlain;
  bool freeze_prototype = false;
  bool operator==(const SecurityConfig&) const = default;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<JsonValue> tray_icon;
  bool private_window_apis = false;
  bool global_interface = false;
  bool linux_application_id = false;
  bool operator==(const AppSection&) const = default;
};

struct BuildConfig {
  std::optional<ParsedUrl> development_url;
  std::optional<std::string> web_files;  // relative to the configuration directory
  bool operator==(const BuildConfig&) const = default;
};

struct PackagingConfig {
  std::string installers = "all";
  std::vector<std::string> icons;
  bool operator==(const PackagingConfig&) const = default;
};

// The application's own names that the host uses where they are not the
// product name, the identifier or the package name (the folders, the log file
// and the desktop entry are named after those).
struct AppNames {
  std::string content_scheme;   // the packaged content is "<scheme>://localhost/<path>"
  std::string event_scheme;     // the window's drag events are "<scheme>://drag-enter" and so on
  std::string user_agent;       // the updater's requests send "<user agent>/<version>"
  std::string token_key_label;  // the label of the token key's Secret Service item
  std::string default_window_title;  // the title of a window definition that names none
  bool operator==(const AppNames&) const = default;
};

struct AppConfig {
  // Identity.
  std::optional<std::string> schema;
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  AppNames names;

  AppSection app;
  BuildConfig build;
  PackagingConfig packaging;
  // Facility name -> its settings. Facilities without an entry use their defaults.
  std::unordered_map<std::string, JsonValue> facilities;

  // The settings of one facility, or null when the configuration names none.
  const JsonValue* facility_settings(std::string_view facility) const;
};

// The target pattern of the shell facility's open command while its "open"
// setting is true: mail, telephone and web targets whose scheme is followed by
// a word character and at least one more character, matched from the start and
// case-sensitively.
inline constexpr std::string_view kShellOpenPattern =
    R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// kShellOpenPattern compiled once; safe to use from any thread.
const std::regex& shell_open_regex();
bool shell_open_allowed(std::string_view target);

}  // namespace vemo::context
