// File drags from outside the program over a window's own web view, in the
// GTK backend. Main thread only.
#pragma once

#include "framework/platform/gtk/compat.h"

namespace vemo::platform {

class GtkWindowBackend;

// Takes file drags from outside the program over `view` (drags that start in
// the page itself stay with the web view) and reports them to the backend.
void attach_file_drop(GtkWindowBackend& backend, WebKitWebView* view);

}  // namespace vemo::platform
