// Where the current user's home folder is: $HOME when it is set and not empty,
// else the home field of the user's passwd entry; nullopt when neither names
// one. Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace vemo::posix {

std::optional<std::string> user_home_folder();

}  // namespace vemo::posix
