// Percent-decoding of the request paths of content serving.
#pragma once

#include <string>
#include <string_view>

namespace vemo::context {

// Each "%" followed by two hexadecimal digits becomes that byte; any other "%"
// stays, and "+" stays "+". The result may hold any byte, NUL included.
std::string percent_decode(std::string_view text);

}  // namespace vemo::context
