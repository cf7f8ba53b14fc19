// The page driver that every agent view runs at the start of each top-level
// document (commands/agent_browser/page_driver.js, embedded at build time).
#pragma once

#include <string_view>

namespace vemo::app {

// The script text, exactly the bytes of page_driver.js.
std::string_view agent_driver_script();

}  // namespace vemo::app
