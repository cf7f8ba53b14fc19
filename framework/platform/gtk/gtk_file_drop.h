// File drags from outside the program over a window's own web view, in the
// GTK platform. Main thread only.
#pragma once

#include "framework/platform/gtk/compat.h"

namespace vemo::platform {

class GtkPlatform;

// Takes file drags from outside the program over `view` (drags that start in
// the page itself stay with the web view) and reports them to the platform.
void attach_file_drop(GtkPlatform& platform, WebKitWebView* view);

}  // namespace vemo::platform
