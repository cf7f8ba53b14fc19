/* A notification service that has hung, for the notification test: owns
 * org.freedesktop.Notifications on the session bus, prints "owned" once it
 * does, then takes every call and answers none of them, printing
 * "call <method>" for each. */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

/* Introspection data for the one interface served: Notify takes eight arguments and returns a u,
   GetCapabilities and GetServerInformation only return values, and CloseNotification takes a u.
   main parses it, and on_bus registers its first interface. */
static const char kXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

/* Every invocation received so far. Keeping them without ever returning a value on them means no
   reply is sent, so each caller waits until its own timeout. */
static GPtrArray* held;

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* iface, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection; (void)sender; (void)path; (void)iface; (void)params; (void)data;
  g_ptr_array_add(held, invocation);
  printf("call %s\n", method);
  /* Flushed because standard output is fully buffered when piped; without it the test would not
     see the line until much later. */
  fflush(stdout);
}

/* Only method calls are handled; the interface declares no properties, so there are no get or set
   handlers. */
static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = (GDBusNodeInfo*)data;
  /* Passes no user data, so on_call receives NULL as data and works only through the global array. */
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                    info->interfaces[0], &kVtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* c, const gchar* name, gpointer data) {
  (void)c; (void)name; (void)data;
  /* GIO runs the bus-acquired handler before this one, so by the time the test reads "owned" the
     object is already registered. */
  printf("owned\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection* c, const gchar* name, gpointer data) {
  (void)c; (void)data;
  /* With no owner flags, another process holding the name means the name is not granted, and a
     failed bus connection also lands here; exiting with 1 makes the test fail at once. */
  fprintf(stderr, "cannot own %s\n", name);
  exit(1);
}

int main(void) {
  held = g_ptr_array_new();
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, info, NULL);
  /* Runs until the process is killed or on_lost exits. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
