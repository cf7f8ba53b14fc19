// The application context: the one read-only record the host is assembled
// from. Built once at start-up (build_app_context, generated from config/),
// moved into the host and never changed afterwards; every member may then be
// read from any thread (the authority guards its own lookups).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/context/app_config.h"
#include "framework/context/command_authority.h"
#include "framework/context/package_info.h"
#include "framework/context/packaged_content.h"

namespace vemo::context {

// An RGBA image of static pixel data: rows top to bottom, 4 bytes per pixel.
struct StaticImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

// How page messages reach the host: only the plain kind (direct calls, no
// isolating frame, no key material).
struct MessagePatternKind {
  MessagePattern kind = MessagePattern::kPlain;
};

struct AppContext {
  AppContext(AppConfig configuration, std::unique_ptr<PackagedContent> content,
             CommandAuthority authority);
  AppContext(AppContext&&) noexcept;
  AppContext& operator=(AppContext&&) = delete;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;
  ~AppContext();

  AppConfig configuration;
  std::unique_ptr<PackagedContent> content;
  std::optional<StaticImage> window_icon;
  std::optional<std::span<const std::uint8_t>> application_icon;
  std::optional<StaticImage> tray_image;
  PackageInfo package;
  MessagePatternKind pattern;
  CommandAuthority authority;
  // The page scripts of bridge pages: the bridge first, then the facilities'.
  std::optional<std::string_view> bridge_script;
  std::optional<std::vector<std::string_view>> facility_scripts;
};

// Generated from config/ (library vemo_generated). Takes the packaged-content
// provider over (moved into `content`) and returns the finished context; throws std::runtime_error
// when a stored constant does not parse (the context thread turns that into
// the process's exit, see context_thread.h).
AppContext build_app_context(PackagedContent content);
// The body of the context thread: build_app_context, nothing added.
AppContext app_context_entry(PackagedContent content);

}  // namespace vemo::context
