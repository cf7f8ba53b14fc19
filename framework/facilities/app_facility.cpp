#include "framework/facilities/app_facility.h"
#include <nlohmann/json.hpp>

namespace vemo::facilities {

ipc::CommandTable AppFacility::commands() {
  auto text = [this](std::string AppIdentity::*field) -> ipc::CommandBody {
    return
        [this, field](ipc::CommandCall& call, ipc::Args&) { call.reply.resolve(identity_.*field); };
  };
  const ipc::CommandBody none = [](ipc::CommandCall& call, ipc::Args&) {
    call.reply.resolve(nullptr);
  };
  return {
      {.name = "version", .args = {}, .body = text(&AppIdentity::version)},
      {.name = "name", .args = {}, .body = text(&AppIdentity::name)},
      {.name = "framework_version", .args = {}, .body = text(&AppIdentity::framework_version)},
      {.name = "identifier", .args = {}, .body = text(&AppIdentity::identifier)},
      {.name = "bundle_type", .args = {}, .body = none},
      {.name = "register_listener", .args = {}, .body = none},
      {.name = "remove_listener", .args = {}, .body = none},
  };
}

}  // namespace vemo::facilities
