// Reading named arguments of a facility call, with the "invalid args" texts
// the page receives when one does not decode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"

namespace vemo::facilities {

inline Result<std::string> string_arg(const ipc::Json& args, const char* key,
                                      const std::string& command) {
  if (!args.is_object() || !args.contains(key)) {
    return make_error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                  key, command, command, key));
  }
  const auto& v = args.at(key);
  if (!v.is_string()) {
    return make_error(fmt::format("invalid args `{}` for command `{}`: expected a string, found {}", key,
                                  command, v.type_name()));
  }
  return v.get<std::string>();
}

inline Result<int64_t> integer_arg(const ipc::Json& args, const char* key, const std::string& command) {
  if (!args.is_object() || !args.contains(key)) {
    return make_error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                  key, command, command, key));
  }
  const auto& v = args.at(key);
  if (!v.is_number_integer()) {
    return make_error(fmt::format("invalid args `{}` for command `{}`: expected an integer, found {}", key,
                                  command, v.type_name()));
  }
  return v.get<int64_t>();
}

// The argument or null when absent.
inline ipc::Json optional_arg(const ipc::Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return nullptr;
  return args.at(key);
}

// A Reply that can travel inside a copyable std::function.
using SharedReply = std::shared_ptr<ipc::Reply>;
inline SharedReply share_reply(ipc::CommandCall& call) {
  return std::make_shared<ipc::Reply>(std::move(call.reply));
}

}  // namespace vemo::facilities
