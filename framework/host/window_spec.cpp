/*
 * Builds the platform's window description from one configured window. Label, title, size and
 * flags are copied as they stand, and an app-kind URL is resolved through the content origin. Only
 * windows with an app-kind URL get the bridge.
 */
#include "framework/host/window_spec.h"

namespace vemo::host {

platform::WindowSpec window_spec(const context::WindowConfig& config,
                                 const context::ContentOrigin& content) {
  platform::WindowSpec spec;
  spec.label = config.label;
  spec.title = config.title;
  const bool packaged = config.url.kind == context::WindowUrl::Kind::kApp;
  spec.url = packaged ? content.url_of(config.url.value) : config.url.value;
  spec.size = {static_cast<int>(config.width), static_cast<int>(config.height)};
  // A minimum size is set only when either bound is configured, and the missing one becomes 0:
  // min_width 400 alone gives {400, 0}.
  if (config.min_width || config.min_height) {
    spec.min_size = platform::Size{static_cast<int>(config.min_width.value_or(0)),
                                   static_cast<int>(config.min_height.value_or(0))};
  }
  spec.center = config.center;
  spec.visible = config.visible;
  spec.decorations = config.decorations;
  // Only windows showing the packaged content carry the bridge.
  spec.bridge = packaged;
  return spec;
}

}  // namespace vemo::host
