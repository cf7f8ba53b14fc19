/*
 * Registers eight file command names for the fs facility. They all share one body that rejects
 * every call, so the table holds no state and no file is touched.
 */
#include "framework/facilities/fs_facility.h"

#include <nlohmann/json.hpp>

#include "framework/base/text_excerpt.h"

namespace vemo::facilities {

ipc::CommandTable FsFacility::commands() {
  // The page names any path it likes, or none: each is refused alike.
  const ipc::CommandBody refuse = [](ipc::CommandCall& call, ipc::Args& args) {
    const ipc::Json& path = args.any("path");
    // A string path is quoted through excerpt in the rejection. Any other value, or a missing
    // path, gets the fixed text.
    call.reply.reject(path.is_string()
                          ? "forbidden path: " + excerpt(path.get_ref<const std::string&>())
                          : std::string("forbidden path: no file access is allowed"));
  };
  ipc::CommandTable table;
  for (const char* name :
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write_text_file"}) {
    table.push_back({.name = name, .args = {{"path", ipc::ArgKind::kOptionalAny}}, .body = refuse});
  }
  return table;
}

}  // namespace vemo::facilities
