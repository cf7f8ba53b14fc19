// The page scripts of the host itself, embedded from framework/scripts at
// build time: the bridge script runs first in every bridge page.
#pragma once

#include <string_view>

namespace vemo::app {

std::string_view bridge_script();

}  // namespace vemo::app
