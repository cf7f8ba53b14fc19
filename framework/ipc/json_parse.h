// Reading JSON text that comes from outside the host (page messages, files
// the host keeps) with a bound on nesting. The JSON value type copies, compares
// and writes nested values by recursion, so a value nested thousands of levels
// deep would overflow the stack wherever it is used next; such a value is
// therefore never built. The reader itself runs without recursion, whatever
// the depth of the text. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc/json.h"

namespace vemo::ipc {

// The deepest nesting of arrays and objects a value may have: `[]` is one
// level, `[[]]` two.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct ParsedJson {
  // The value read; discarded (is_discarded()) when the text is not JSON.
  // Containers nested deeper than the bound are left out of it, each with the
  // key or place that held it.
  Json value;
  // Where the first container past the bound sat: the object keys leading to
  // it from the top, nullopt for a place in an array, at most the top two
  // levels. Empty when nothing was left out.
  std::vector<std::optional<std::string>> too_deep_at;
  bool too_deep = false;
};

// Reads `text` whole. `max_depth` bounds the nesting of the whole text.
ParsedJson parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace vemo::ipc
