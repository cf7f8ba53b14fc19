// Test support for the host and for the application's start-up: the
// application context of the build, and page calls with their one reply.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/context/app_context.h"
#include "packaged_content_table.h"

namespace vemo::host::testing {

using ipc::Json;

// The context the build generates from config/, made once per test binary.
inline const context::AppContext& app_context() {
  static const context::AppContext built =
      context::build_app_context(context::PackagedContent(generated::content_table()));
  return built;
}

// The message a page sends for one call.
inline std::string call(const std::string& key, const Json& args = Json::object()) {
  return Json{{"cmd", key}, {"args", args}}.dump();
}

inline Json reply_of(const std::vector<std::string>& replies) {
  EXPECT_EQ(replies.size(), 1u) << "every call gets exactly one reply";
  return replies.empty() ? Json() : Json::parse(replies.front());
}

}  // namespace vemo::host::testing
