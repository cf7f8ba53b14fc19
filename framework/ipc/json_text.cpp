#include "framework/ipc/json_text.h"

#include <nlohmann/json.hpp>

#include "framework/base/json_string.h"
#include "framework/base/utf8_text.h"

namespace vemo::ipc {

std::string dump_json(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (is_valid_utf8(text)) {
      std::string out;
      append_json_string(out, text);
      return out;
    }
  }
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vemo::ipc
