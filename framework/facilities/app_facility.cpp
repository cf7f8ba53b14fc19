#include "framework/facilities/app_facility.h"
#include <nlohmann/json.hpp>

namespace vemo::facilities {

bool AppFacility::handle(const std::string& command, ipc::CommandCall& call) {
  if (command == "version") {
    call.reply.resolve(identity_.version);
  } else if (command == "name") {
    call.reply.resolve(identity_.name);
  } else if (command == "framework_version") {
    call.reply.resolve(identity_.framework_version);
  } else if (command == "identifier") {
    call.reply.resolve(identity_.identifier);
  } else if (command == "bundle_type" || command == "register_listener" ||
             command == "remove_listener") {
    call.reply.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace vemo::facilities
