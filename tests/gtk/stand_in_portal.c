// A stand-in desktop portal on the session bus, for tests of the client's
// global shortcuts under a Wayland session:
//   stand_in_portal accept    binds every shortcut asked for
//   stand_in_portal refuse    answers every bind as declined by the user
//   stand_in_portal bare      owns the portal's name, without GlobalShortcuts
// It prints "ready" once it owns the name, "session PATH" for each session,
// "bind ID=TRIGGER ..." for each bind request, and "sent" after each signal
// that a line on its standard input asks for:
//   activate ID / deactivate ID   the shortcut's Activated / Deactivated signal
// It ends when its standard input closes (or after 300 s).
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

// Answers the GlobalShortcuts calls of a client on the session bus and reports on standard output
// what it was asked, so that a test can follow along and trigger shortcuts. One main loop drives
// everything: on_call serves the D-Bus methods, on_input turns lines from standard input into
// signals, and the name callbacks report whether the portal's name was won. A bind that is
// accepted leaves its session in bound_session, and on_input sends nothing until that is set. Each
// printed line is flushed at once, as a reader on a pipe would otherwise wait for the buffer to
// fill.
static const char* introspection =
    "<node>"
    " <interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "  <method name='CreateSession'>"
    "   <arg type='a{sv}' name='options' direction='in'/>"
    "   <arg type='o' name='handle' direction='out'/>"
    "  </method>"
    "  <method name='BindShortcuts'>"
    "   <arg type='o' name='session_handle' direction='in'/>"
    "   <arg type='a(sa{sv})' name='shortcuts' direction='in'/>"
    "   <arg type='s' name='parent_window' direction='in'/>"
    "   <arg type='a{sv}' name='options' direction='in'/>"
    "   <arg type='o' name='handle' direction='out'/>"
    "  </method>"
    "  <signal name='Activated'>"
    "   <arg type='o' name='session_handle'/><arg type='s' name='shortcut_id'/>"
    "   <arg type='t' name='timestamp'/><arg type='a{sv}' name='options'/>"
    "  </signal>"
    "  <signal name='Deactivated'>"
    "   <arg type='o' name='session_handle'/><arg type='s' name='shortcut_id'/>"
    "   <arg type='t' name='timestamp'/><arg type='a{sv}' name='options'/>"
    "  </signal>"
    "  <property name='version' type='u' access='read'/>"
    " </interface>"
    "</node>";

static const char* portal_path = "/org/freedesktop/portal/desktop";
static const char* shortcuts_interface = "org.freedesktop.portal.GlobalShortcuts";

static GMainLoop* loop;
static GDBusConnection* bus;
static int refuse;
// An owned copy, replaced at each accepted bind. It stays NULL in the refuse and bare modes, so no
// shortcut signal is sent there.
static char* bound_session;  // the last session a bind answered

// The sender's unique name as the portal writes it in object paths.
static char* path_part(const char* sender) {
  // Drops the leading colon and turns dots into underscores, as object paths allow neither:
  // ":1.42" becomes "1_42". The caller frees the result.
  char* part = g_strdup(sender[0] == ':' ? sender + 1 : sender);
  for (char* c = part; *c; ++c) {
    if (*c == '.') *c = '_';
  }
  return part;
}

// Builds the handle from the caller's name and its own token, so a client can work out the path
// and subscribe before it calls. Sender ":1.42" with handle_token "abc" gives
// /org/freedesktop/portal/desktop/request/1_42/abc. The caller frees the result.
static char* object_path(const char* kind, const char* sender, GVariant* options, const char* key) {
  const char* token = "t";
  // A missing key, or a value that is not a string, leaves the default "t" in place. A token that
  // is found points into options, so options must outlive its use here.
  g_variant_lookup(options, key, "&s", &token);
  char* part = path_part(sender);
  char* path = g_strdup_printf("%s/%s/%s/%s", portal_path, kind, part, token);
  g_free(part);
  return path;
}

// Finishes a request with a Response signal sent to the caller alone. Takes over the floating
// results, so callers must not unref them. The flush blocks until the signal is written out.
static void respond(const char* sender, const char* request, guint32 code, GVariant* results) {
  g_dbus_connection_emit_signal(bus, sender, request, "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), NULL);
  g_dbus_connection_flush_sync(bus, NULL, NULL);
}

static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)path, (void)interface, (void)data;
  if (strcmp(method, "CreateSession") == 0) {
    GVariant* options = NULL;
    g_variant_get(parameters, "(@a{sv})", &options);
    char* request = object_path("request", sender, options, "handle_token");
    char* session = object_path("session", sender, options, "session_handle_token");
    // The method's reply carries only the request handle and goes out before the Response signal
    // that holds the actual outcome. This call also consumes the invocation.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    // The session handle travels as a string here, not as an object path.
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session));
    // Creating a session succeeds in the refuse mode too; only the bind is declined.
    respond(sender, request, 0, g_variant_builder_end(&results));
    printf("session %s\n", session);
    fflush(stdout);
    g_free(request);
    g_free(session);
    g_variant_unref(options);
    return;
  }
  // BindShortcuts
  const char* session = NULL;
  GVariant* shortcuts = NULL;
  GVariant* options = NULL;
  // With "&o" the session is borrowed from parameters, while each "@" gives a new reference that
  // is released at the end. The NULL skips the parent window.
  g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, NULL, &options);
  char* request = object_path("request", sender, options, "handle_token");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request));

  GString* line = g_string_new("bind");
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = NULL;
  GVariant* details = NULL;
  // Unlike g_variant_iter_loop, this call hands over a new reference to details each round, hence
  // the unref at the end of the body.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &details)) {
    // A shortcut without a preferred trigger is still listed, with nothing after the equals sign.
    // The text is borrowed from details and has to be used before the unref.
    const char* trigger = "";
    g_variant_lookup(details, "preferred_trigger", "&s", &trigger);
    g_string_append_printf(line, " %s=%s", id, trigger);
    GVariantBuilder answer;
    g_variant_builder_init(&answer, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&answer, "{sv}", "trigger_description", g_variant_new_string(trigger));
    // Adding the inner builder by address ends it and takes its contents, so answer needs no
    // clearing.
    g_variant_builder_add(&bound, "(sa{sv})", id, &answer);
    g_variant_unref(details);
  }
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (refuse) {
    // The collected shortcuts are not sent when refusing, so the builder has to be cleared to free
    // them; the other branch frees it by ending it.
    g_variant_builder_clear(&bound);
  } else {
    g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
    g_free(bound_session);
    // The session text belongs to the call's parameters, so it is copied to last beyond this call.
    bound_session = g_strdup(session);
  }
  // Printed before the response goes out, the reverse of the order for a session. For one shortcut
  // "mute" with trigger "CTRL+m" the line reads "bind mute=CTRL+m".
  printf("%s\n", line->str);
  fflush(stdout);
  // Code 1 with empty results tells the client that the user declined; code 0 carries the bound
  // shortcuts.
  respond(sender, request, refuse ? 1 : 0, g_variant_builder_end(&results));
  g_string_free(line, TRUE);
  g_free(request);
  g_variant_unref(shortcuts);
  g_variant_unref(options);
}

static GVariant* on_get(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* property, GError** error, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)property, (void)error, (void)data;
  return g_variant_new_uint32(1);
}

// There is no setter, as the interface's one property is read-only.
static const GDBusInterfaceVTable vtable = {on_call, on_get, NULL, {0}};

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  gchar* text = NULL;
  // End of input and read errors both end the loop, and removing the source keeps it from firing
  // again on a closed pipe.
  if (g_io_channel_read_line(channel, &text, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  g_strstrip(text);
  char signal[32] = "";
  char id[128] = "";
  // The widths leave room for the closing zero in both buffers. A line with fewer than two words,
  // or one that comes before an accepted bind, is dropped without a "sent".
  if (sscanf(text, "%31s %127s", signal, id) == 2 && bound_session) {
    const char* name = strcmp(signal, "activate") == 0 ? "Activated" : "Deactivated";
    g_dbus_connection_emit_signal(bus, NULL, portal_path, shortcuts_interface, name,
                                  g_variant_new("(ost@a{sv})", bound_session, id, (guint64)g_get_monotonic_time(),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), NULL, 0)),
                                  NULL);
    // Flushed before "sent" is printed, so a test that reads the line knows that the signal has
    // left this process.
    g_dbus_connection_flush_sync(bus, NULL, NULL);
    printf("sent\n");
    fflush(stdout);
  }
  g_free(text);
  return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

// Also called when the name could not be had in the first place. The process then ends with code
// 0, so "name lost" in the output is what tells this case apart.
static void on_name_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("name lost\n");
  fflush(stdout);
  g_main_loop_quit(loop);
}

static gboolean on_time_limit(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  // strcmp gives zero on a match, so the chain is true only when the argument equals none of the
  // three modes.
  if (argc != 2 || (strcmp(argv[1], "accept") && strcmp(argv[1], "refuse") && strcmp(argv[1], "bare"))) {
    fprintf(stderr, "usage: stand_in_portal accept|refuse|bare\n");
    return 2;
  }
  refuse = strcmp(argv[1], "refuse") == 0;
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the interface in place. In the bare mode the name alone is owned.
  if (strcmp(argv[1], "bare") != 0) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, NULL);
    g_dbus_connection_register_object(bus, portal_path, node->interfaces[0], &vtable, NULL, NULL, NULL);
    // The registration holds its own reference to the interface description, so the node can go.
    g_dbus_node_info_unref(node);
  }
  loop = g_main_loop_new(NULL, FALSE);
  // Without queueing, a name that already has an owner is reported as lost at once instead of
  // leaving the process waiting for its turn.
  g_bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name,
                               on_name_lost, NULL, NULL);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, NULL);
  g_timeout_add_seconds(300, on_time_limit, NULL);
  g_main_loop_run(loop);
  g_io_channel_unref(input);
  return 0;
}
