/*
 * Writes values as JSON text and sizes that text without recursion. dump_json sends a well-formed
 * UTF-8 string through append_json_string, and any other value through the library's dump with
 * ill-formed bytes replaced. may_write_past walks the value with an explicit stack, adding a rough
 * byte count for each value, key and element.
 */
#include "framework/ipc/json_text.h"

#include <vector>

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

bool may_write_past(const Json& value, std::size_t limit) {
  std::size_t seen = 0;
  std::vector<const Json*> stack{&value};
  while (!stack.empty()) {
    const Json* at = stack.back();
    stack.pop_back();
    // Each value counts at least 4 bytes, so a lone null already passes a limit of 3.
    seen += 4;
    if (at->is_string()) seen += at->get_ref<const std::string&>().size();
    if (seen > limit) return true;
    if (at->is_object()) {
      for (auto it = at->begin(); it != at->end(); ++it) {
        seen += it.key().size() + 4;
        if (seen > limit) return true;
        stack.push_back(&it.value());
      }
    } else if (at->is_array()) {
      for (const Json& item : *at) {
        if (++seen > limit) return true;
        stack.push_back(&item);
      }
    }
  }
  return false;
}

}  // namespace vemo::ipc
