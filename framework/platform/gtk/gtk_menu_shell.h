// Turns menu descriptions into GTK menu widgets (the application menu bar's).
// Not for other layers.
#pragma once

#include <string>
#include <vector>

#include "framework/platform/gtk/gtk_platform.h"
#include "framework/platform/menu_model.h"

namespace vemo::platform {

// The key value and modifiers of an accelerator text; keyval 0 when GTK
// cannot bind it.
struct GtkAccel {
  guint keyval = 0;
  GdkModifierType mods = GdkModifierType(0);
};
GtkAccel gtk_accel_of(const std::string& text);

// Appends `items` to `shell`. Custom items report their id to the platform;
// standard items act on the window `window_label` (its focused web view for
// the edit commands). With `accel` the accelerators are bound in that group,
// without it they are only shown beside the items. Items of kinds this
// platform has no use for (Services, Hide, Hide Others, Show All) are left
// out, and separators never stand first, last or twice in a row.
void fill_menu_shell(GtkPlatform& platform, GtkMenuShell* shell, const std::vector<MenuItem>& items,
                     GtkAccelGroup* accel, const std::string& window_label);

}  // namespace vemo::platform
