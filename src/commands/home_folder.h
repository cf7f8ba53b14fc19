// Where the current user's home folder is: $HOME when it is set and not empty,
// else the home field of the user's passwd entry. Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace vemo::app::local {

std::optional<std::string> user_home_folder();

}  // namespace vemo::app::local
