// Operating-system facts for pages: architecture, family, type, platform,
// kernel version, executable extension and the user's locale. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "framework/facilities/facility.h"

namespace vemo::facilities {

// The user's locale as a BCP 47 tag ("de-DE") from LC_ALL, LC_MESSAGES or
// LANG; nothing when none is set or it is the "C"/"POSIX" locale.
std::optional<std::string> user_locale_tag();

class OsFacility : public Facility {
 public:
  std::string_view name() const override { return "os"; }
  ipc::CommandTable commands() override;
};

}  // namespace vemo::facilities
