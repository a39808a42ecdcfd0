/* A stand-in status-notifier watcher on the session bus, as a desktop's tray
 * host has one: it takes org.kde.StatusNotifierWatcher, says that a host is
 * there, and prints "ready" once the name is its own, then
 * "item <bus name> <object path>" for each item that registers. Ends on
 * SIGTERM or when its standard input closes. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>

/* GDBus uses this description to check calls before they reach the handlers, so a member added
   here needs its case in on_call or on_get. */
static const char introspection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

/* File-level because the D-Bus, signal and input callbacks share them; all run on the main loop's
   thread. */
static GMainLoop *loop;
static GPtrArray *items;

/* Handles both methods. Registering a host needs no record here, so it is only acknowledged. */
static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *interface,
                    const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)path;
  (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") == 0) {
    /* The & in the format borrows the string from parameters: it must not be freed or kept past
       this call. */
    const gchar *service = NULL;
    g_variant_get(parameters, "(&s)", &service);
    /* An item names either its bus name or its object path on the sender. */
    const gchar *name = service[0] == '/' ? sender : service;
    /* With sender :1.42, the argument "/Tray" gives :1.42 and /Tray; the argument
       "org.example.Item" gives that name and /StatusNotifierItem. */
    const gchar *object = service[0] == '/' ? service : "/StatusNotifierItem";
    /* The array owns the entry from the next line on and frees it at exit. Registering the same
       item twice adds it twice. */
    gchar *entry = g_strdup_printf("%s%s", name, object);
    g_ptr_array_add(items, entry);
    printf("item %s %s\n", name, object);
    /* Output to a pipe is buffered in blocks, so without the flush the reader would not see the
       line in time. */
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", entry), NULL);
  }
  /* Every call gets a reply, or the caller would wait until its timeout. This also gives up the
     invocation, so it must come last. */
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant *on_get(GDBusConnection *bus, const gchar *sender, const gchar *path, const gchar *interface,
                        const gchar *property, GError **error, gpointer data) {
  (void)bus;
  (void)sender;
  (void)path;
  (void)interface;
  (void)error;
  (void)data;
  if (strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* What is left is the list of registered items. The explicit type makes an empty list valid too. */
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; i++) g_variant_builder_add(&list, "s", g_ptr_array_index(items, i));
  return g_variant_builder_end(&list);
}

/* No setter, since every property is read-only. */
static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

/* Runs once the bus is connected but before the name is requested, so the object is already there
   when clients see the name. */
static void on_bus(GDBusConnection *bus, const gchar *name, gpointer info) {
  (void)name;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", ((GDBusNodeInfo *)info)->interfaces[0], &vtable,
                                    NULL, NULL, NULL);
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus;
  (void)name;
  (void)data;
  printf("ready\n");
  fflush(stdout);
}

/* Called when another process holds or takes the name, and also when no bus connection could be
   made. */
static void on_name_lost(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus;
  (void)name;
  (void)data;
  fprintf(stderr, "sni_watcher: the watcher name is not ours\n");
  g_main_loop_quit(loop);
}

static gboolean on_end(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

/* Closing the input ends the program, and so does any data written to it. */
static gboolean on_input(gint fd, GIOCondition condition, gpointer data) {
  (void)fd;
  (void)condition;
  return on_end(data);
}

int main(void) {
  GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(introspection, NULL);
  items = g_ptr_array_new_with_free_func(g_free);
  loop = g_main_loop_new(NULL, FALSE);
  g_unix_signal_add(SIGTERM, on_end, NULL);
  /* End of file may be reported as readable or as a hang-up, depending on what the input is; both
     are watched. */
  g_unix_fd_add(0, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               on_bus, on_name, on_name_lost, info, NULL);
  g_main_loop_run(loop);
  /* The name is given up before the items and the interface description that its callbacks use are
     released. */
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_ptr_array_unref(items);
  g_dbus_node_info_unref(info);
  return 0;
}
