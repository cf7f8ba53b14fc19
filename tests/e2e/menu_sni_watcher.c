/* A small StatusNotifierWatcher for the tray test: owns the watcher's name on
 * the session bus, accepts item registrations and prints each registered
 * item as "registered <bus name> <object path>" on standard output. Then, as
 * a tray host does, it reads the item's id and tooltip and prints them as
 * "read id=<id> tooltip=<tooltip title>" (or "read failed <why>"). */
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Describes the watcher interface: two registration methods taking a text, three read-only
   properties and two signals. Only RegisterStatusNotifierItem has an effect; property reads go to
   on_get. */
static const char kXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* One "<bus name><object path>" text per registration, in arrival order, owned by the array.
   Duplicates are not filtered. */
static GPtrArray* items;

/* Completion of the GetAll call issued from on_call for a newly registered item. */
static void on_properties(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  GError* error = NULL;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  /* A timeout after 5000 ms, an unknown name or object, or a reply of the wrong type all arrive
     here as an error. */
  if (reply == NULL) {
    printf("read failed %s\n", error->message);
    fflush(stdout);
    g_error_free(error);
    return;
  }
  /* The reply was checked against (a{sv}), so child 0 is the property dictionary. */
  GVariant* all = g_variant_get_child_value(reply, 0);
  const gchar* id = "";
  const gchar* tooltip = "";
  /* Found only when the value has exactly this type; its third member, index 2 below, is the
     title. A missing or differently typed ToolTip leaves the printed tooltip empty. */
  GVariant* tip = g_variant_lookup_value(all, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  /* "&s" borrows the text from all, so id is valid only until all is released; it stays empty when
     the key is absent. */
  g_variant_lookup(all, "Id", "&s", &id);
  if (tip != NULL) g_variant_get_child(tip, 2, "&s", &tooltip);
  printf("read id=%s tooltip=%s\n", id, tooltip);
  fflush(stdout);
  /* Released only after printing, because id and tooltip point into these values. */
  if (tip != NULL) g_variant_unref(tip);
  g_variant_unref(all);
  g_variant_unref(reply);
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                    const gchar* iface, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer data) {
  (void)path; (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = NULL;
    /* The borrowed text lives as long as params, which covers this whole call. */
    g_variant_get(params, "(&s)", &arg);
    /* The argument is either an object path (the sender is the bus name) or a bus name. */
    const gchar* name = arg[0] == '/' ? sender : arg;
    /* Example: arg "/item/1" from sender ":1.42" gives name ":1.42" and object "/item/1"; arg
       ":1.50" gives name ":1.50" and object "/StatusNotifierItem". */
    const gchar* object = arg[0] == '/' ? arg : "/StatusNotifierItem";
    /* No separator is added, so the example above stores ":1.42/item/1", the form carried by both
       the property and the signal. */
    gchar* entry = g_strdup_printf("%s%s", name, object);
    g_ptr_array_add(items, entry);
    printf("registered %s %s\n", name, object);
    fflush(stdout);
    /* A NULL destination broadcasts the signal; iface is the watcher interface name taken from the
       incoming call. */
    g_dbus_connection_emit_signal(connection, NULL, "/StatusNotifierWatcher", iface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
    /* Asynchronous, so the "read" line always comes after the "registered" line and the method
       reply below is not delayed by the item. */
    g_dbus_connection_call(connection, name, object, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                           G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL,
                           on_properties, NULL);
  }
  /* Every method, including RegisterStatusNotifierHost, gets an empty reply, which fits their lack
     of out arguments. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get(GDBusConnection* c, const gchar* s, const gchar* p, const gchar* i,
                        const gchar* property, GError** error, gpointer data) {
  (void)c; (void)s; (void)p; (void)i; (void)error; (void)data;
  /* A host is always reported as present, so items registering here behave as if a tray is shown. */
  if (strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Any other property, which by the XML can only be RegisteredStatusNotifierItems, is built from
     items in registration order. */
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (guint n = 0; n < items->len; ++n) g_variant_builder_add(&b, "s", g_ptr_array_index(items, n));
  return g_variant_builder_end(&b);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

static void on_bus(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = (GDBusNodeInfo*)data;
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                    &kVtable, NULL, NULL, NULL);
}

static void on_name(GDBusConnection* c, const gchar* name, gpointer data) {
  (void)c; (void)data;
  /* Printed once the name is owned; the test can wait for this line before starting the item. */
  printf("watcher %s\n", name);
  fflush(stdout);
}

static void on_lost(GDBusConnection* c, const gchar* name, gpointer data) {
  (void)c; (void)data;
  fprintf(stderr, "cannot own %s\n", name);
  exit(1);
}

int main(void) {
  /* g_free matches the g_strdup_printf entries, so the array owns them. */
  items = g_ptr_array_new_with_free_func(g_free);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, info, NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
