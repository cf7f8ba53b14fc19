// Test support for command tables: one entry run on the test's own thread,
// with its answer handed back as a value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// The same for bodies that may answer later from another thread: waits up to
// `limit` for the answer; none by then is an error saying so.
inline Result<Json> await_entry(const CommandTable& table, std::string_view name,
                                Json args = Json::object(),
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : table) {
    if (candidate.name == name) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return make_error("the table holds no entry " + std::string(name));
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<Json>> answer;
  };
  auto slot = std::make_shared<Slot>();
  {
    CommandCall call;
    call.name = std::string(name);
    call.args = std::move(args);
    call.window_label = "main";
    call.webview_label = "main";
    call.reply = Reply([slot](bool ok, Json value) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (ok) {
        slot->answer.emplace(std::move(value));
      } else {
        slot->answer.emplace(
            make_error(value.is_string() ? value.get<std::string>() : value.dump()));
      }
      slot->done.notify_all();
    });
    run_entry(*entry, call);
  }
  std::unique_lock<std::mutex> lock(slot->mutex);
  if (!slot->done.wait_for(lock, limit, [&] { return slot->answer.has_value(); })) {
    return make_error("no answer from " + std::string(name) + " in time");
  }
  return std::move(*slot->answer);
}

}  // namespace vemo::ipc::table_testing
