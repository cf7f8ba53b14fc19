// A string literal of JSON text, written run by run instead of character by
// character: what the JSON library writes for a string of well-formed UTF-8
// without indentation, non-ASCII characters kept as they are. Pure function,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Appends `text`, which must be well-formed UTF-8, as a JSON string literal
// (quotes included).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vemo
