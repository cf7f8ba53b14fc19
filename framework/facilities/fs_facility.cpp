#include "framework/facilities/fs_facility.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "framework/facilities/facility_args.h"

namespace vemo::facilities {

bool FsFacility::handle(const std::string& command, ipc::CommandCall& call) {
  static const char* const kCommands[] = {"exists",    "mkdir",          "read_dir",
                                          "read_file", "read_text_file", "read_text_file_lines",
                                          "read_text_file_lines_next", "write_text_file"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  ipc::Json path = optional_arg(call.args.get(), "path");
  call.reply.reject(path.is_string() ? "forbidden path: " + path.get<std::string>()
                                     : std::string("forbidden path: no file access is allowed"));
  return true;
}

}  // namespace vemo::facilities
