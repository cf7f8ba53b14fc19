// The platform's description of a window definition of the configuration.
#pragma once

#include "framework/context/content_origin.h"
#include "framework/context/window_config.h"
#include "framework/platform/platform.h"

namespace vemo::host {

// Windows that show the packaged content get its URL under `content` and
// carry the bridge; others show their URL as it stands and carry nothing.
platform::WindowSpec window_spec(const context::WindowConfig& config,
                                 const context::ContentOrigin& content);

}  // namespace vemo::host
