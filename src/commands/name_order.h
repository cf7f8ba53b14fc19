// The order of folder listings: by the full Unicode lower-case form of each
// name, compared as UTF-8 bytes. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vemo::app::local {

// The whole name lower-cased with the full mapping (one character may become
// several; a capital sigma becomes final where Final_Sigma holds), as UTF-8.
// `name` must be valid UTF-8.
std::string name_sort_key(std::string_view name);

}  // namespace vemo::app::local
