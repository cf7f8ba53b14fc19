// JSON text of the values that go to pages, written fast for the value that
// carries bulk: a string of well-formed UTF-8 (program output, file text) is
// escaped run by run instead of character by character. Every other value,
// and text that is not well-formed, goes through the JSON library. Either way
// the text is byte for byte what the library writes without indentation, with
// non-ASCII characters kept as they are and ill-formed bytes replaced.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "framework/base/json_string.h"
#include "framework/ipc/json.h"

namespace vemo::ipc {

std::string dump_json(const Json& value);

// Whether the JSON text of `value` may run past `limit` bytes: true once the
// texts, keys and values seen add up to more (each counted at least a few
// bytes), so it errs long and stops walking there: a value of a million
// members costs no more to tell than one of a thousand.
bool may_write_past(const Json& value, std::size_t limit);

// Appends `text`, which must be well-formed UTF-8, as a JSON string literal
// (quotes included).
using ::vemo::append_json_string;

}  // namespace vemo::ipc
