// `ctxgen context`: turns config/app.json, the window icon and the facility
// scripts into C++ sources for the generated library:
//
//   app_context_assets.h    declarations shared by the two sources below
//   app_context_assets.cpp  window icon pixels, the bridge script and the 12
//                           facility scripts
//   app_context_gen.cpp     AppConfig constants, package information,
//                           build_app_context and app_context_entry
//
// Usage: ctxgen context --config <app.json> --root <project dir>
//                       --scripts <dir> --out <dir> [--test-hooks]
// Icon paths of the configuration are relative to the project directory. The
// output depends only on the inputs (same input, same bytes).
#include <png.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cpp_literal.h"
#include "ctxgen.h"
#include "output_file.h"

namespace ctxgen {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The bridge script, which the host runs before the facility scripts.
constexpr const char* kBridgeScriptFile = "bridge.js";
// The facility scripts, in the order the host runs them.
constexpr std::array<const char*, 12> kScriptFiles = {"core.js",         "clipboard-manager.js",
                                                      "deep-link.js",    "dialog.js",
                                                      "fs.js",           "log.js",
                                                      "notification.js", "os.js",
                                                      "process.js",      "shell.js",
                                                      "store.js",        "updater.js"};

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// std::string built from a literal, embedded NULs kept.
std::string cpp_string(std::string_view bytes) {
  return "std::string(" + cpp_literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

std::string cpp_double(double v) {
  if (!std::isfinite(v)) fail("a number in the configuration is not finite");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// A C++ expression that builds the JSON value `j` without parsing any text.
std::string cpp_json(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "JsonValue()";
    case Json::value_t::boolean: return j.get<bool>() ? "JsonValue(true)" : "JsonValue(false)";
    case Json::value_t::number_integer:
      return "JsonValue(std::int64_t{" + std::to_string(j.get<std::int64_t>()) + "})";
    case Json::value_t::number_unsigned:
      return "JsonValue(std::uint64_t{" + std::to_string(j.get<std::uint64_t>()) + "u})";
    case Json::value_t::number_float: return "JsonValue(" + cpp_double(j.get<double>()) + ")";
    case Json::value_t::string: return "JsonValue(" + cpp_string(j.get<std::string>()) + ")";
    case Json::value_t::array: {
      std::string out = "[] { JsonValue a = JsonValue::array();";
      for (const auto& e : j) out += " a.push_back(" + cpp_json(e) + ");";
      return out + " return a; }()";
    }
    case Json::value_t::object: {
      std::string out = "[] { JsonValue o = JsonValue::object();";
      for (const auto& [k, v] : j.items())
        out += " o[" + cpp_string(k) + "] = " + cpp_json(v) + ";";
      return out + " return o; }()";
    }
    default: fail("unsupported JSON value in the configuration");
  }
}

const Json& require(const Json& obj, const char* key, const std::string& where) {
  if (!obj.is_object() || !obj.contains(key)) fail(where + ": missing \"" + key + "\"");
  return obj.at(key);
}

std::string require_text(const Json& obj, const char* key, const std::string& where) {
  const Json& v = require(obj, key, where);
  if (!v.is_string()) fail(where + "." + key + ": expected text");
  return v.get<std::string>();
}

void check_keys(const Json& obj, const std::set<std::string>& known, const std::string& where) {
  if (!obj.is_object()) fail(where + ": expected an object");
  for (const auto& [k, v] : obj.items()) {
    if (!known.contains(k)) fail(where + ": unknown setting \"" + k + "\"");
  }
}

// ---- the application's names --------------------------------------------------

std::string require_name(const Json& obj, const char* key, const std::string& where) {
  std::string s = require_text(obj, key, where);
  if (s.empty()) fail(where + "." + key + ": must not be empty");
  return s;
}

// A URL scheme of the host's own: a lower-case letter, then lower-case
// letters, digits, '+', '-' or '.'.
std::string require_scheme(const Json& obj, const char* key, const std::string& where) {
  const std::string s = require_name(obj, key, where);
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (char c : s) {
    if (!lower(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      fail(where + "." + key + ": \"" + s + "\" is not a lower-case URL scheme");
    }
  }
  if (!lower(s[0])) fail(where + "." + key + ": \"" + s + "\" is not a lower-case URL scheme");
  return s;
}

// The statements that fill c.names from the "names" section. The content
// scheme must not be a deep-link scheme: links of that scheme are the
// desktop's to hand to the program, not pages to serve.
std::string names_statements(const Json& names, const Json& facilities) {
  const std::string where = "app.json.names";
  check_keys(names,
             {"contentScheme", "eventScheme", "userAgent", "tokenKeyLabel", "defaultWindowTitle"},
             where);
  const std::string content_scheme = require_scheme(names, "contentScheme", where);
  const Json deep_link =
      facilities.is_object() ? facilities.value("deep-link", Json::object()) : Json();
  const Json desktop = deep_link.is_object() ? deep_link.value("desktop", Json::object()) : Json();
  const Json schemes = desktop.is_object() ? desktop.value("schemes", Json::array()) : Json();
  for (const auto& scheme : schemes.is_array() ? schemes : Json::array()) {
    if (scheme == content_scheme) {
      fail(where + ".contentScheme: \"" + content_scheme + "\" is also a deep-link scheme");
    }
  }
  std::string o;
  o += "  c.names.content_scheme = " + cpp_string(content_scheme) + ";\n";
  o +=
      "  c.names.event_scheme = " + cpp_string(require_scheme(names, "eventScheme", where)) + ";\n";
  o += "  c.names.user_agent = " + cpp_string(require_name(names, "userAgent", where)) + ";\n";
  o += "  c.names.token_key_label = " + cpp_string(require_name(names, "tokenKeyLabel", where)) +
       ";\n";
  o += "  c.names.default_window_title = kDefaultWindowTitle;\n";
  return o;
}

// ---- window settings -------------------------------------------------------

double number_of(const Json& v, const std::string& where) {
  if (!v.is_number()) fail(where + ": expected a number");
  return v.get<double>();
}

std::string text_of(const Json& v, const std::string& where) {
  if (!v.is_string()) fail(where + ": expected text");
  return v.get<std::string>();
}

std::string rgba_of(const Json& v, const std::string& where) {
  // "#rrggbb", "#rrggbbaa" or [r, g, b] / [r, g, b, a].
  std::array<unsigned, 4> c = {0, 0, 0, 255};
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') fail(where + ": expected #rrggbb[aa]");
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      const std::string part = s.substr(i + 1, 2);
      if (part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        fail(where + ": invalid colour");
      }
      c[i / 2] = static_cast<unsigned>(std::stoul(part, nullptr, 16));
    }
  } else if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number_unsigned() || v[i].get<unsigned>() > 255)
        fail(where + ": colour parts are 0-255");
      c[i] = v[i].get<unsigned>();
    }
  } else {
    fail(where + ": expected a colour");
  }
  return "Rgba{" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " +
         std::to_string(c[2]) + ", " + std::to_string(c[3]) + "}";
}

std::string enum_of(const Json& v, const std::string& where,
                    const std::map<std::string, std::string>& values) {
  const std::string s = text_of(v, where);
  const auto it = values.find(s);
  if (it == values.end()) fail(where + ": unknown value \"" + s + "\"");
  return it->second;
}

// One window setting: its JSON key, its member, and how its value is written.
struct WindowSetting {
  const char* key;
  const char* member;
  std::function<std::string(const Json&, const std::string&)> emit;
};

std::string emit_bool(const Json& v, const std::string& where) {
  if (!v.is_boolean()) fail(where + ": expected true or false");
  return v.get<bool>() ? "true" : "false";
}
std::string emit_number(const Json& v, const std::string& where) {
  return cpp_double(number_of(v, where));
}
std::string emit_text(const Json& v, const std::string& where) {
  return cpp_string(text_of(v, where));
}

std::string emit_url(const Json& v, const std::string& where) {
  const std::string s = text_of(v, where);
  const bool external = s.starts_with("http://") || s.starts_with("https://");
  return std::string("WindowUrl{WindowUrl::Kind::") + (external ? "kExternal" : "kApp") + ", " +
         cpp_string(s) + "}";
}

std::string emit_prevent_overflow(const Json& v, const std::string& where) {
  if (v.is_boolean())
    return std::string("PreventOverflow(") + (v.get<bool>() ? "true" : "false") + ")";
  check_keys(v, {"width", "height"}, where);
  auto dim = [&](const char* k) {
    const Json& d = require(v, k, where);
    if (!d.is_number_unsigned() || d.get<std::uint64_t>() > 0xffffffffu)
      fail(where + ": margins are unsigned");
    return std::to_string(d.get<std::uint64_t>()) + "u";
  };
  return "PreventOverflow(LogicalSize{" + dim("width") + ", " + dim("height") + "})";
}

std::string emit_position(const Json& v, const std::string& where) {
  check_keys(v, {"x", "y"}, where);
  return "LogicalPosition{" + cpp_double(number_of(require(v, "x", where), where)) + ", " +
         cpp_double(number_of(require(v, "y", where), where)) + "}";
}

std::string emit_effects(const Json& v, const std::string& where) {
  check_keys(v, {"effects", "state", "radius", "color"}, where);
  std::string out = "[] { WindowEffects e;";
  if (v.contains("effects")) {
    if (!v["effects"].is_array()) fail(where + ".effects: expected a list");
    for (const auto& e : v["effects"])
      out += " e.effects.push_back(" + emit_text(e, where + ".effects") + ");";
  }
  if (v.contains("state") && !v["state"].is_null())
    out += " e.state = " + emit_text(v["state"], where) + ";";
  if (v.contains("radius") && !v["radius"].is_null())
    out += " e.radius = " + emit_number(v["radius"], where) + ";";
  if (v.contains("color") && !v["color"].is_null())
    out += " e.color = " + rgba_of(v["color"], where) + ";";
  return out + " return e; }()";
}

std::string emit_store_id(const Json& v, const std::string& where) {
  if (!v.is_array() || v.size() != 16) fail(where + ": expected 16 bytes");
  std::string out = "std::array<std::uint8_t, 16>{";
  for (std::size_t i = 0; i < 16; ++i) {
    if (!v[i].is_number_unsigned() || v[i].get<unsigned>() > 255) fail(where + ": bytes are 0-255");
    out += (i ? ", " : "") + std::to_string(v[i].get<unsigned>());
  }
  return out + "}";
}

const std::vector<WindowSetting>& window_settings() {
  static const std::vector<WindowSetting> table = {
      {"label", "label", emit_text},
      {"create", "create", emit_bool},
      {"url", "url", emit_url},
      {"userAgent", "user_agent", emit_text},
      {"dragDropEnabled", "drag_drop_enabled", emit_bool},
      {"center", "center", emit_bool},
      {"x", "x", emit_number},
      {"y", "y", emit_number},
      {"width", "width", emit_number},
      {"height", "height", emit_number},
      {"minWidth", "min_width", emit_number},
      {"minHeight", "min_height", emit_number},
      {"maxWidth", "max_width", emit_number},
      {"maxHeight", "max_height", emit_number},
      {"preventOverflow", "prevent_overflow", emit_prevent_overflow},
      {"resizable", "resizable", emit_bool},
      {"maximizable", "maximizable", emit_bool},
      {"minimizable", "minimizable", emit_bool},
      {"closable", "closable", emit_bool},
      {"title", "title", emit_text},
      {"fullscreen", "fullscreen", emit_bool},
      {"focus", "focus", emit_bool},
      {"focusable", "focusable", emit_bool},
      {"transparent", "transparent", emit_bool},
      {"maximized", "maximized", emit_bool},
      {"visible", "visible", emit_bool},
      {"decorations", "decorations", emit_bool},
      {"alwaysOnBottom", "always_on_bottom", emit_bool},
      {"alwaysOnTop", "always_on_top", emit_bool},
      {"visibleOnAllWorkspaces", "visible_on_all_workspaces", emit_bool},
      {"contentProtected", "content_protected", emit_bool},
      {"skipTaskbar", "skip_taskbar", emit_bool},
      {"windowClassname", "window_classname", emit_text},
      {"theme", "theme",
       [](const Json& v, const std::string& w) {
         return enum_of(v, w, {{"light", "WindowTheme::kLight"}, {"dark", "WindowTheme::kDark"}});
       }},
      {"titleBarStyle", "title_bar_style",
       [](const Json& v, const std::string& w) {
         return enum_of(v, w,
                        {{"visible", "TitleBarStyle::kVisible"},
                         {"transparent", "TitleBarStyle::kTransparent"},
                         {"overlay", "TitleBarStyle::kOverlay"}});
       }},
      {"trafficLightPosition", "traffic_light_position", emit_position},
      {"hiddenTitle", "hidden_title", emit_bool},
      {"acceptFirstMouse", "accept_first_mouse", emit_bool},
      {"tabbingIdentifier", "tabbing_identifier", emit_text},
      {"additionalBrowserArgs", "additional_browser_args", emit_text},
      {"shadow", "shadow", emit_bool},
      {"windowEffects", "window_effects", emit_effects},
      {"incognito", "incognito", emit_bool},
      {"parent", "parent", emit_text},
      {"proxyUrl", "proxy_url", emit_text},
      {"zoomHotkeysEnabled", "zoom_hotkeys_enabled", emit_bool},
      {"browserExtensionsEnabled", "browser_extensions_enabled", emit_bool},
      {"useHttpsScheme", "use_https_scheme", emit_bool},
      {"devtools", "devtools", emit_bool},
      {"backgroundColor", "background_color", rgba_of},
      {"backgroundThrottling", "background_throttling",
       [](const Json& v, const std::string& w) {
         return enum_of(v, w,
                        {{"disabled", "BackgroundThrottling::kDisabled"},
                         {"suspend", "BackgroundThrottling::kSuspend"},
                         {"throttle", "BackgroundThrottling::kThrottle"}});
       }},
      {"javascriptDisabled", "javascript_disabled", emit_bool},
      {"allowLinkPreview", "allow_link_preview", emit_bool},
      {"disableInputAccessoryView", "disable_input_accessory_view", emit_bool},
      {"dataDirectory", "data_directory", emit_text},
      {"dataStoreIdentifier", "data_store_identifier", emit_store_id},
      {"scrollBarStyle", "scroll_bar_style",
       [](const Json& v, const std::string& w) {
         return enum_of(v, w,
                        {{"default", "ScrollBarStyle::kDefault"},
                         {"fluentOverlay", "ScrollBarStyle::kFluentOverlay"}});
       }},
  };
  return table;
}

// Statements that turn a default WindowConfig `w` into the given definition:
// one assignment per setting the definition names (null keeps the default).
std::string window_statements(const Json& window, const std::string& where) {
  std::map<std::string, const WindowSetting*> by_key;
  for (const auto& s : window_settings()) by_key.emplace(s.key, &s);
  if (!window.is_object()) fail(where + ": expected an object");
  std::string out;
  for (const auto& [key, value] : window.items()) {
    const auto it = by_key.find(key);
    if (it == by_key.end()) fail(where + ": unknown window setting \"" + key + "\"");
    if (value.is_null()) continue;
    out += "    w." + std::string(it->second->member) + " = " +
           it->second->emit(value, where + "." + key) + ";\n";
  }
  return out;
}

// ---- window icon -------------------------------------------------------------

struct Rgba32 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The first image of an ICO file, which must be PNG-compressed, as RGBA.
Rgba32 first_ico_image(const fs::path& path) {
  const std::string ico = read_file(path);
  const std::string where = path.string();
  if (ico.size() < 6 + 16 || ico[0] != 0 || ico[1] != 0 || ico[2] != 1 || ico[3] != 0) {
    fail(where + ": not an icon file");
  }
  const std::uint32_t size = le32(ico, 6 + 8);
  const std::uint32_t offset = le32(ico, 6 + 12);
  if (offset > ico.size() || size > ico.size() - offset)
    fail(where + ": first image out of bounds");
  const std::string_view png(ico.data() + offset, size);
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (!png.starts_with(std::string_view(kSignature, 8))) fail(where + ": first image is not PNG");

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    fail(where + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba32 out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    fail(where + ": " + image.message);
  }
  return out;
}

// ---- sources -------------------------------------------------------------------

std::string assets_header() {
  return R"(// Generated by `ctxgen context`. Do not edit.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vemo::generated {

inline constexpr std::uint32_t kWindowIconWidth = 32;
inline constexpr std::uint32_t kWindowIconHeight = 32;
std::span<const std::uint8_t> window_icon_rgba();
std::string_view bridge_script();
std::vector<std::string_view> facility_scripts();

}  // namespace vemo::generated
)";
}

std::string assets_source(const Rgba32& icon, const std::string& bridge,
                          const std::vector<std::string>& scripts) {
  std::string out = R"(// Generated by `ctxgen context`. Do not edit.
#include "app_context_assets.h"

namespace vemo::generated {
namespace {

// The first image of icons/icon.ico as RGBA, rows top to bottom.
alignas(16) constexpr std::uint8_t kWindowIcon[] = {
)";
  for (std::size_t i = 0; i < icon.pixels.size(); ++i) {
    if (i % 16 == 0) out += "    ";
    out += std::to_string(icon.pixels[i]) + ",";
    out += (i % 16 == 15) ? "\n" : " ";
  }
  out += "};\n\n";
  out += "// framework/scripts/" + std::string(kBridgeScriptFile) + "\n";
  out += "constexpr char kBridgeScript[] =\n    " + cpp_literal(bridge) + ";\n";
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    out += "// framework/scripts/" + std::string(kScriptFiles[i]) + "\n";
    out += "constexpr char kScript" + std::to_string(i) + "[] =\n    " + cpp_literal(scripts[i]) +
           ";\n";
  }
  out += R"(
}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return {kWindowIcon, sizeof kWindowIcon}; }

std::string_view bridge_script() { return std::string_view(kBridgeScript, sizeof kBridgeScript - 1); }

std::vector<std::string_view> facility_scripts() {
  return {
)";
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    out += "      std::string_view(kScript" + std::to_string(i) + ", sizeof kScript" +
           std::to_string(i) + " - 1),\n";
  }
  out += "  };\n}\n\n}  // namespace vemo::generated\n";
  return out;
}

std::string optional_text(const Json& obj, const char* key, const std::string& where) {
  if (!obj.contains(key) || obj.at(key).is_null()) return "std::nullopt";
  return cpp_string(text_of(obj.at(key), where + "." + key));
}

// The sections of app.json, each checked for settings it does not know.
struct ConfigSections {
  std::string identifier;
  std::string version;
  std::string product;
  const Json& package;
  const Json& names;
  const Json& app;
  const Json& windows;
  const Json& security;
  const Json& build;
  const Json& packaging;
  const Json& facilities;
};

ConfigSections checked_sections(const Json& cfg) {
  check_keys(cfg,
             {"$schema", "product", "mainBinaryName", "version", "identifier", "package", "names",
              "application", "build", "packaging", "facilities"},
             "app.json");
  const std::string identifier = require_text(cfg, "identifier", "app.json");
  if (!identifier.ends_with(".desktop")) fail("app.json.identifier: must end with \".desktop\"");
  const std::string version = require_text(cfg, "version", "app.json");
  const std::string product = require_text(cfg, "product", "app.json");

  const Json& package = require(cfg, "package", "app.json");
  check_keys(package, {"name", "authors", "description"}, "app.json.package");
  const Json& names = require(cfg, "names", "app.json");

  const Json& app = require(cfg, "application", "app.json");
  check_keys(app,
             {"windows", "security", "trayIcon", "privateWindowApis", "globalInterface",
              "linuxApplicationId"},
             "app.json.application");
  const Json& windows = require(app, "windows", "app.json.application");
  if (!windows.is_array()) fail("app.json.application.windows: expected a list");
  const Json& security = require(app, "security", "app.json.application");
  check_keys(
      security,
      {"contentSecurityPolicy", "developmentContentSecurityPolicy", "headers", "capabilities",
       "keepContentSecurityPolicyUnchanged", "assetProtocol", "pattern", "freezePrototype"},
      "app.json.application.security");
  if (security.contains("pattern") && security["pattern"] != "plain") {
    fail("app.json.application.security.pattern: only \"plain\" is supported");
  }

  const Json& build = require(cfg, "build", "app.json");
  check_keys(build, {"developmentUrl", "webFiles"}, "app.json.build");
  const Json& packaging = require(cfg, "packaging", "app.json");
  check_keys(packaging, {"installers", "icons"}, "app.json.packaging");
  const Json& facilities = require(cfg, "facilities", "app.json");
  if (!facilities.is_object()) fail("app.json.facilities: expected an object");
  return {identifier, version,  product, package,   names,     app,
          windows,    security, build,   packaging, facilities};
}

// The texts that the functions of the generated source read.
std::string constants_source(const ConfigSections& parts) {
  std::string o;
  o += "constexpr char kAuthors[] = " +
       cpp_literal(require_text(parts.package, "authors", "app.json.package")) + ";\n";
  o += "constexpr char kDescription[] = " +
       cpp_literal(require_text(parts.package, "description", "app.json.package")) + ";\n";
  o += "constexpr char kPackageName[] = " +
       cpp_literal(require_text(parts.package, "name", "app.json.package")) + ";\n";
  o += "constexpr char kVersionText[] = " + cpp_literal(parts.version) + ";\n";
  o += "constexpr char kDefaultWindowTitle[] = " +
       cpp_literal(require_name(parts.names, "defaultWindowTitle", "app.json.names")) + ";\n";
  const std::string development_url =
      parts.build.contains("developmentUrl")
          ? cpp_literal(text_of(parts.build["developmentUrl"], "app.json.build.developmentUrl"))
          : std::string("\"\"");
  o += "constexpr char kDevelopmentUrl[] = " + development_url + ";\n\n";
  return o;
}

// How construction fails, and in test builds how a test makes it fail.
std::string failure_source(bool test_hooks) {
  std::string o;
  o +=
      R"([[noreturn]] void construction_failed(const std::string& what) { throw std::runtime_error(what); }

)";
  if (test_hooks) {
    o += R"(// Test builds only: VEMO_TEST_BREAK_CONTEXT=<step> makes that stored constant
// invalid, so tests can see construction fail the way a bad build would.
bool broken(const char* step) {
  const char* v = std::getenv("VEMO_TEST_BREAK_CONTEXT");
  return v != nullptr && std::string(v) == step;
}
)";
  } else {
    o += "constexpr bool broken(const char*) { return false; }\n";
  }
  return o;
}

// windows(): one WindowConfig per window definition.
std::string windows_source(const Json& windows) {
  std::string o;
  o += "\nstd::vector<WindowConfig> windows() {\n  std::vector<WindowConfig> list;\n";
  for (std::size_t i = 0; i < windows.size(); ++i) {
    o += "  {\n    WindowConfig w;\n    w.title = kDefaultWindowTitle;\n" +
         window_statements(windows[i], "app.json.application.windows[" + std::to_string(i) + "]") +
         "    list.push_back(std::move(w));\n  }\n";
  }
  o += "  return list;\n}\n\n";
  return o;
}

// Statements that fill c.app.security of the generated configuration().
std::string security_statements(const Json& security) {
  std::string o;
  o += "  c.app.security.content_security_policy = " +
       optional_text(security, "contentSecurityPolicy", "security") + ";\n";
  o += "  c.app.security.development_content_security_policy = " +
       optional_text(security, "developmentContentSecurityPolicy", "security") + ";\n";
  if (security.contains("headers") && !security["headers"].is_null()) {
    o += "  c.app.security.headers = " + cpp_json(security["headers"]) + ";\n";
  }
  if (security.contains("capabilities")) {
    for (const auto& cap : security["capabilities"]) {
      o += "  c.app.security.capabilities.push_back(" + emit_text(cap, "security.capabilities") +
           ");\n";
    }
  }
  if (security.contains("keepContentSecurityPolicyUnchanged")) {
    o += "  c.app.security.keep_content_security_policy_unchanged = " +
         emit_bool(security["keepContentSecurityPolicyUnchanged"], "security") + ";\n";
  }
  if (security.contains("assetProtocol")) {
    const Json& asset = security["assetProtocol"];
    check_keys(asset, {"enabled", "scope"}, "security.assetProtocol");
    if (asset.contains("enabled")) {
      o += "  c.app.security.asset_protocol.enabled = " +
           emit_bool(asset["enabled"], "assetProtocol") + ";\n";
    }
    if (asset.contains("scope")) {
      for (const auto& s : asset["scope"]) {
        o += "  c.app.security.asset_protocol.scope.push_back(" +
             emit_text(s, "assetProtocol.scope") + ");\n";
      }
    }
  }
  if (security.contains("freezePrototype")) {
    o += "  c.app.security.freeze_prototype = " +
         emit_bool(security["freezePrototype"], "security") + ";\n";
  }
  return o;
}

// configuration(): the AppConfig that app.json describes.
std::string configuration_source(const Json& cfg, const ConfigSections& parts) {
  std::string o;
  o += "AppConfig configuration() {\n  AppConfig c;\n";
  o += "  c.schema = " + optional_text(cfg, "$schema", "app.json") + ";\n";
  o += "  c.product_name = " + cpp_string(parts.product) + ";\n";
  o += "  c.main_binary_name = " + optional_text(cfg, "mainBinaryName", "app.json") + ";\n";
  o += "  c.version = std::string(kVersionText);\n";
  o += "  c.identifier = " + cpp_string(parts.identifier) + ";\n";
  o += names_statements(parts.names, parts.facilities);
  o += "  c.app.windows = windows();\n";
  o += security_statements(parts.security);
  if (parts.app.contains("trayIcon") && !parts.app["trayIcon"].is_null()) {
    o += "  c.app.tray_icon = " + cpp_json(parts.app["trayIcon"]) + ";\n";
  }
  for (const auto& [key, member] : std::vector<std::pair<const char*, const char*>>{
           {"privateWindowApis", "private_window_apis"},
           {"globalInterface", "global_interface"},
           {"linuxApplicationId", "linux_application_id"}}) {
    if (parts.app.contains(key))
      o += "  c.app." + std::string(member) + " = " + emit_bool(parts.app[key], key) + ";\n";
  }
  if (parts.build.contains("developmentUrl")) {
    o += R"(  {
    auto url = ParsedUrl::parse(broken("development-url") ? std::string("://") : std::string(kDevelopmentUrl));
    if (!url) construction_failed("development URL: " + url.error());
    c.build.development_url = std::move(*url);
  }
)";
  }
  o += "  c.build.web_files = " + optional_text(parts.build, "webFiles", "app.json.build") + ";\n";
  if (parts.packaging.contains("installers")) {
    o += "  c.packaging.installers = " +
         emit_text(parts.packaging["installers"], "packaging.installers") + ";\n";
  }
  for (const auto& icon : require(parts.packaging, "icons", "app.json.packaging")) {
    o += "  c.packaging.icons.push_back(" + emit_text(icon, "packaging.icons") + ");\n";
  }
  for (const auto& [name, value] : parts.facilities.items()) {
    o += "  c.facilities.emplace(" + cpp_string(name) + ", " + cpp_json(value) + ");\n";
  }
  o += "  return c;\n}\n\n";
  return o;
}

// authority(), build_app_context and app_context_entry: the same for every
// configuration.
constexpr const char* kContextSource = R"(CommandAuthority authority() {
  AuthorityTables tables = vemo::generated::authority_tables();
  if (broken("window-pattern") && !tables.granted.empty()) {
    tables.granted.begin()->second.front().window_patterns = {"[main"};
  }
  auto built = CommandAuthority::create(std::move(tables));
  if (!built) construction_failed("command authority: " + built.error());
  return std::move(*built);
}

}  // namespace

AppContext build_app_context(PackagedContent content) {
  AppContext context(configuration(), std::make_unique<PackagedContent>(std::move(content)), authority());
  context.package.name = *context.configuration.product_name;
  {
    // Parsed from a copy of the version text, released before returning.
    std::string text = broken("version") ? std::string("0.5") : std::string(kVersionText);
    auto version = SemVer::parse(text);
    if (!version) construction_failed("package version: " + version.error());
    context.package.version = std::move(*version);
  }
  context.package.authors = std::string_view(kAuthors, sizeof kAuthors - 1);
  context.package.description = std::string_view(kDescription, sizeof kDescription - 1);
  context.package.package_name = std::string_view(kPackageName, sizeof kPackageName - 1);
  context.window_icon =
      StaticImage{generated::kWindowIconWidth, generated::kWindowIconHeight, generated::window_icon_rgba()};
  context.bridge_script = generated::bridge_script();
  context.facility_scripts = generated::facility_scripts();
  return context;
}

AppContext app_context_entry(PackagedContent content) { return build_app_context(std::move(content)); }

}  // namespace vemo::context
)";

std::string config_source(const Json& cfg, bool test_hooks) {
  const ConfigSections parts = checked_sections(cfg);
  std::string o = R"(// Generated by `ctxgen context` from config/app.json. Do not edit.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "app_context_assets.h"
#include "framework/context/app_context.h"

namespace vemo::context {
namespace {

)";
  o += constants_source(parts);
  o += failure_source(test_hooks);
  o += windows_source(parts.windows);
  o += configuration_source(cfg, parts);
  o += kContextSource;
  return o;
}

std::string arg_value(const Args& args, std::size_t& i) {
  if (i + 1 >= args.size()) fail("missing value after " + args[i]);
  return args[++i];
}

}  // namespace

int run_context(const Args& args) {
  fs::path config_path, root, scripts_dir, out_dir;
  bool test_hooks = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--config")
      config_path = arg_value(args, i);
    else if (args[i] == "--root")
      root = arg_value(args, i);
    else if (args[i] == "--scripts")
      scripts_dir = arg_value(args, i);
    else if (args[i] == "--out")
      out_dir = arg_value(args, i);
    else if (args[i] == "--test-hooks")
      test_hooks = true;
    else
      fail("unknown option " + args[i]);
  }
  if (config_path.empty() || root.empty() || scripts_dir.empty() || out_dir.empty()) {
    std::fprintf(
        stderr,
        "usage: ctxgen context --config <app.json> --root <dir> --scripts <dir> --out <dir> "
        "[--test-hooks]\n");
    return 2;
  }

  Json cfg;
  try {
    cfg = Json::parse(read_file(config_path));
  } catch (const Json::parse_error& e) {
    fail(config_path.string() + ": " + e.what());
  }

  // The window icon comes from the .ico entry of the packaging icon list.
  fs::path ico;
  for (const auto& icon :
       require(require(cfg, "packaging", "app.json"), "icons", "app.json.packaging")) {
    const std::string p = text_of(icon, "app.json.packaging.icons");
    if (p.ends_with(".ico")) ico = root / p;
  }
  if (ico.empty()) fail("app.json.packaging.icons: no .ico file listed");
  const Rgba32 icon = first_ico_image(ico);
  if (icon.width != 32 || icon.height != 32) fail(ico.string() + ": first image is not 32 x 32");
  for (std::size_t i = 3; i < icon.pixels.size(); i += 4) {
    if (icon.pixels[i] != 255) fail(ico.string() + ": first image is not fully opaque");
  }

  const std::string bridge = read_file(scripts_dir / kBridgeScriptFile);
  std::vector<std::string> scripts;
  for (const char* name : kScriptFiles) scripts.push_back(read_file(scripts_dir / name));

  const std::string config_cpp = config_source(cfg, test_hooks);
  fs::create_directories(out_dir);
  write_if_changed(out_dir / "app_context_assets.h", assets_header());
  write_if_changed(out_dir / "app_context_assets.cpp", assets_source(icon, bridge, scripts));
  write_if_changed(out_dir / "app_context_gen.cpp", config_cpp);
  return 0;
}

}  // namespace ctxgen
