// Differences of GTK 3 and WebKitGTK versions and of windowing systems, in one place.
#pragma once

#include <algorithm>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macros collide with ordinary names of ours.
#undef Status
#undef None
#undef Bool
#undef Success
#endif

namespace vemo::platform::gtk_compat {

// A timestamp the window manager accepts for raising a window: the X server's
// time where we run on X11 (a zero timestamp is refused by focus-stealing
// prevention), the current time elsewhere.
inline guint32 present_time(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    return gdk_x11_get_server_time(gdk_window);
  }
#else
  (void)window;
#endif
  return GDK_CURRENT_TIME;
}

// What the window manager's frame (title bar, borders) adds to a mapped
// window's width and height, as the manager announces it on X11
// (_NET_FRAME_EXTENTS); nothing where it says nothing. The announced extents
// are read rather than the difference of the frame's and the window's sizes:
// while the manager applies a size of its own (the minimum size it has just
// grown the window to) the frame already has the new size and GDK still the
// old one, and their difference is not the frame.
inline std::pair<int, int> frame_extents(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !gtk_widget_get_mapped(window)) return {0, 0};
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_WINDOW(gdk_window)) {
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    std::pair<int, int> extra{0, 0};
    // Four 32-bit items, asked for in bytes; they come as longs, as Xlib
    // hands them over.
    if (gdk_property_get(gdk_window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                         gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format,
                         &length, &data) &&
        format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
      const long* sides = reinterpret_cast<const long*>(data);  // left, right, top, bottom
      const auto side = [](long v) { return static_cast<int>(std::clamp(v, 0L, 10000L)); };
      extra = {side(sides[0]) + side(sides[1]), side(sides[2]) + side(sides[3])};
    }
    g_free(data);
    return extra;
  }
#endif
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  return {std::max(0, frame.width - gdk_window_get_width(gdk_window)),
          std::max(0, frame.height - gdk_window_get_height(gdk_window))};
}

// Calls a fixed function body with named arguments in the top frame's script
// world `world`, and `done` on the main thread when the call has run (or
// failed); finish it there with finish_call(). Takes ownership of
// `arguments`, floating or not.
inline void call_function_then(WebKitWebView* view, const char* body, GVariant* arguments,
                               const char* world, GAsyncReadyCallback done, gpointer data) {
  g_variant_ref_sink(arguments);
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, world, nullptr, nullptr,
                                                 done, data);
#else
  webkit_web_view_run_async_javascript_function_in_world(view, body, arguments, world, nullptr,
                                                         done, data);
#endif
  g_variant_unref(arguments);
}

// Ends a call_function_then(); the result is dropped.
inline void finish_call(GObject* view, GAsyncResult* result) {
  GError* error = nullptr;
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
#else
  WebKitJavascriptResult* value =
      webkit_web_view_run_javascript_in_world_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) webkit_javascript_result_unref(value);
#endif
  if (error != nullptr) g_error_free(error);
}

// Runs script in the top frame's world `world` (null: the page's own).
inline void evaluate(WebKitWebView* view, const char* script, const char* world = nullptr) {
#if WEBKIT_CHECK_VERSION(2, 40, 0)
  webkit_web_view_evaluate_javascript(view, script, -1, world, nullptr, nullptr, nullptr, nullptr);
#else
  if (world != nullptr) {
    webkit_web_view_run_javascript_in_world(view, script, world, nullptr, nullptr, nullptr);
  } else {
    webkit_web_view_run_javascript(view, script, nullptr, nullptr, nullptr);
  }
#endif
}

}  // namespace vemo::platform::gtk_compat
