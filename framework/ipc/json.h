// The JSON type of page calls, replies and events, declared without the JSON
// library's full header: headers that only pass values along include this one,
// and the files that build or read values include <nlohmann/json.hpp>.
// Objects keep their insertion order, so replies keep their field order.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vemo::ipc {

using Json = nlohmann::ordered_json;

}  // namespace vemo::ipc
