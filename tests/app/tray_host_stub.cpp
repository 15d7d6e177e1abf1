// A minimal tray host for the desktop smoke test: owns the status-notifier watcher's name on the
// session bus given by DBUS_SESSION_BUS_ADDRESS and accepts every item that registers, as a
// desktop's panel does. Prints "ready" once the name is owned and "registered SERVICE" for each
// item; runs until it is ended.

#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GPtrArray* g_items = nullptr;
GDBusNodeInfo* g_info = nullptr;
GMainLoop* g_loop = nullptr;

void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item may name only its object path: the service is then its sender.
    gchar* item = service && service[0] == '/' ? g_strconcat(sender, service, nullptr)
                                               : g_strdup(service ? service : sender);
    g_ptr_array_add(g_items, item);
    std::printf("registered %s\n", item);
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), nullptr);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                 GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
    return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0)
    return g_variant_new_int32(0);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < g_items->len; ++i)
    g_variant_builder_add(&list, "s", static_cast<const gchar*>(g_items->pdata[i]));
  return g_variant_builder_end(&list);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  GError* error = nullptr;
  if (!g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", g_info->interfaces[0],
                                         &kVtable, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "cannot register the watcher: %s\n", error->message);
    g_clear_error(&error);
  }
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar* name, gpointer) {
  std::fprintf(stderr, "cannot own %s\n", name);
  g_main_loop_quit(g_loop);
}

} // namespace

int main() {
  g_items = g_ptr_array_new_with_free_func(g_free);
  g_info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_loop = g_main_loop_new(nullptr, FALSE);
  // The object is registered when the bus connects, before the name is owned.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, nullptr, nullptr);
  g_main_loop_run(g_loop);
  return 1;
}
