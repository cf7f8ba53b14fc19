/*
 * Turns GTK drag-and-drop signals on a web view into enter, over, leave and drop reports to the
 * platform, for drags from other programs that carry a URI list. attach_file_drop stores a
 * DropState on the view and connects four handlers that share it. The first motion asks for the
 * data, and its arrival reports enter with the paths; later motions report over. A drop asks for
 * the data again, and its arrival reports drop. Leaves are reported only after a short delay, so
 * that the leave GTK emits just before a drop is cancelled by the drop instead of being reported.
 */
#include "framework/platform/gtk/gtk_file_drop.h"

#include <memory>
#include <string>
#include <vector>

#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {
namespace {

constexpr const char* kStateKey = "vemo-file-drop";
constexpr guint kLeaveDelayMs = 60;  // GTK sends "drag-leave" right before "drag-drop"

// Per-view drag state, owned by the view's object data. inside is set from the first motion until
// a leave or drop is reported. dropping marks a drop whose data has not yet arrived. leave_source
// is the pending delayed-leave timeout, 0 when there is none. x and y hold the last pointer
// position and are sent with every report.
struct DropState {
  GtkPlatform* platform;
  bool inside = false;
  bool dropping = false;
  guint leave_source = 0;
  double x = 0, y = 0;
  // The pending timeout holds the raw widget and reads this state, so it is removed here to keep
  // it from firing after the view's data is freed.
  ~DropState() {
    if (leave_source != 0) g_source_remove(leave_source);
  }
};

DropState* state_of(GtkWidget* widget) {
  return static_cast<DropState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
}

// Only drags from other programs that carry a list of URIs are ours.
bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  // A drag with a source widget started inside this program, so it is left to the web view.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  (void)widget;
  return false;
}

void request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

void report(GtkWidget* widget, DropEvent::Kind kind, std::vector<std::string> paths = {}) {
  DropState* state = state_of(widget);
  state->platform->on_file_drag(WEBKIT_WEB_VIEW(widget),
                                DropEvent{kind, std::move(paths), state->x, state->y});
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer) {
  // Returning FALSE lets the web view's own handler take other drags; returning TRUE below stops
  // the emission before it reaches that handler.
  if (!is_file_drag(widget, context)) return FALSE;
  DropState* state = state_of(widget);
  state->x = x;
  state->y = y;
  // Motion after a leave means the pointer came back, so the pending leave is cancelled and inside
  // stays set.
  if (state->leave_source != 0) {
    g_source_remove(state->leave_source);
    state->leave_source = 0;
  }
  if (!state->inside) {
    state->inside = true;
    request_uris(widget, context, time);  // the enter event carries the paths
  } else {
    report(widget, DropEvent::Kind::kOver);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  DropState* state = state_of(widget);
  // Leaves of drags that are not ours, or that never entered here, go on to the web view.
  if (!state->inside || !is_file_drag(widget, context)) return;
  // The web view never saw this drag's motion, so it is kept from seeing its leave.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (state->leave_source != 0) g_source_remove(state->leave_source);
  // A drop inside the delay sets dropping, so the callback reports nothing; new motion removes the
  // timeout before it fires.
  state->leave_source = g_timeout_add(
      kLeaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<GtkWidget*>(data);
        DropState* s = state_of(w);
        s->leave_source = 0;
        if (s->inside && !s->dropping) {
          s->inside = false;
          report(w, DropEvent::Kind::kLeave);
        }
        return G_SOURCE_REMOVE;
      },
      widget);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!is_file_drag(widget, context)) return FALSE;
  DropState* state = state_of(widget);
  state->x = x;
  state->y = y;
  // Makes the coming data arrival report a drop instead of an enter.
  state->dropping = true;
  request_uris(widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
             guint time, gpointer) {
  if (!is_file_drag(widget, context)) return;
  // Data for our drags is consumed here so the web view does not act on it as well.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  DropState* state = state_of(widget);
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // URIs that give no local file name are skipped, so paths can be empty.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  if (state->dropping) {
    state->dropping = false;
    state->inside = false;
    report(widget, DropEvent::Kind::kDrop, std::move(paths));
    // Ends the drag as a success without asking the source to delete anything, matching the copy
    // action.
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    report(widget, DropEvent::Kind::kEnter, std::move(paths));
  }
}

}  // namespace

void attach_file_drop(GtkPlatform& platform, WebKitWebView* view) {
  // The destroy notify frees the state, and with it any pending leave timeout, when the view is
  // finalized.
  g_object_set_data_full(G_OBJECT(view), kStateKey, new DropState{&platform},
                         [](gpointer data) { delete static_cast<DropState*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace vemo::platform
