/*
 * Brings `main` forward: nothing without it, else show, optional un-minimise, then focus, each
 * result ignored.
 */
#include "src/main_window.h"

namespace vemo::app {

void show_main_window(platform::Platform& platform, Unminimize unminimize) {
  if (!platform.has_window(kMainWindow)) return;
  (void)platform.show(kMainWindow);
  if (unminimize == Unminimize::kYes) (void)platform.unminimize(kMainWindow);
  (void)platform.focus(kMainWindow);
}

}  // namespace vemo::app
