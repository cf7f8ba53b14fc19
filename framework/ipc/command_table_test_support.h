// Test support for command tables: one entry run on the test's own thread,
// with its answer handed back as a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/ipc/command_table.h"

namespace vemo::ipc::table_testing {

// The answer of the entry `name` of `table` (its first, as a runner keeps) to
// `args`, decoded and run on this thread whatever the entry's place: the
// value, or the rejection text. Only for bodies that answer inside the call;
// a name the table does not hold is an error saying so.
inline Result<Json> call_entry(const CommandTable& table, std::string_view name,
                               Json args = Json::object(), bool bytes_payload = false) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : table) {
    if (candidate.name == name) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return make_error("the table holds no entry " + std::string(name));
  std::optional<Result<Json>> answer;
  {
    CommandCall call;
    call.name = std::string(name);
    call.args = std::move(args);
    call.bytes_payload = bytes_payload;
    call.window_label = "main";
    call.webview_label = "main";
    call.reply = Reply([&answer](bool ok, Json value) {
      if (ok) {
        answer.emplace(std::move(value));
      } else {
        answer.emplace(make_error(value.is_string() ? value.get<std::string>() : value.dump()));
      }
    });
    run_entry(*entry, call);
  }  // a reply left pending rejects here, so there is always an answer
  return std::move(*answer);
}

}  // namespace vemo::ipc::table_testing
