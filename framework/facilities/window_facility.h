// The window facility: what the page may do to the window that holds it.
// Every command acts on the calling window (the label the bridge took from
// the sending web view); no argument can name another window.
//
// Thread-safety: the commands run on the main thread, as the platform requires.
#pragma once

#include <string>
#include <string_view>

#include "framework/facilities/facility.h"
#include "framework/platform/platform.h"

namespace vemo::facilities {

class WindowFacility : public Facility {
 public:
  explicit WindowFacility(platform::Platform& platform) : platform_(platform) {}
  std::string_view name() const override { return "window"; }
  // set_size {value:{width,height}}, set_min_size {value:{width,height}|null},
  // center, set_focus -> null; title, is_visible, is_minimized, is_focused,
  // is_maximized, inner_size, outer_size, inner_position, outer_position,
  // scale_factor -> the window's state.
  ipc::CommandTable commands() override;

 private:
  platform::Platform& platform_;
};

}  // namespace vemo::facilities
