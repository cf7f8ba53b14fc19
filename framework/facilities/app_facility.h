// The app facility: what the page may ask about the application itself.
//
// Thread-safety: immutable after construction; its commands run on the main thread.
#pragma once

#include <string>
#include <string_view>

#include "framework/facilities/facility.h"

namespace vemo::facilities {

struct AppIdentity {
  std::string name;               // the package name
  std::string version;            // the package version
  std::string framework_version;  // the host framework's own version
  std::string identifier;         // the reverse-domain application id
};

class AppFacility : public Facility {
 public:
  explicit AppFacility(AppIdentity identity) : identity_(std::move(identity)) {}
  std::string_view name() const override { return "app"; }
  // version, name, framework_version, identifier -> text; bundle_type -> null
  // (the program is not run from a bundle); register_listener and
  // remove_listener -> null (the facility has no events on this platform).
  ipc::CommandTable commands() override;

 private:
  AppIdentity identity_;
};

}  // namespace vemo::facilities
