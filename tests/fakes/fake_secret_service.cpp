// A Secret Service on the session bus with the few calls libsecret makes to look an item up, for
// tests of a keyring whose unlock prompt nobody completes. It holds a single item, locked, that
// every search finds; each unlock asks through a new prompt, and the prompt never completes by
// itself:
//   fake-secret-service never <log>      Prompt and Dismiss are answered, Completed never comes
//   fake-secret-service dismissed <log>  Dismiss is answered with Completed(dismissed)
// Each call is appended to <log> as a line ("OpenSession plain", "Prompt /.../p1", ...).
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kName[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kCollectionPath[] = "/org/freedesktop/secrets/collection/login";
constexpr char kItemPath[] = "/org/freedesktop/secrets/collection/login/1";
constexpr char kSessionPath[] = "/org/freedesktop/secrets/session/s1";

constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window-id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed">
      <arg name="dismissed" type="b"/><arg name="result" type="v"/>
    </signal>
  </interface>
</node>)";

GDBusNodeInfo* g_node = nullptr;
bool g_dismissed_completes = false;
FILE* g_calls_log = nullptr;
int g_prompts = 0;

void note(const std::string& line) {
  if (g_calls_log == nullptr) return;
  std::fputs((line + "\n").c_str(), g_calls_log);
  std::fflush(g_calls_log);
}

GVariant* one_path(const char* path) {
  const char* paths[] = {path};
  return g_variant_new_objv(paths, 1);
}
GVariant* no_paths() { return g_variant_new_objv(nullptr, 0); }

void on_prompt_call(GDBusConnection* bus, const char*, const char* path, const char*,
                    const char* method, GVariant*, GDBusMethodInvocation* call, gpointer) {
  note(std::string(method) + " " + path);
  g_dbus_method_invocation_return_value(call, nullptr);
  if (std::strcmp(method, "Dismiss") == 0 && g_dismissed_completes) {
    g_dbus_connection_emit_signal(bus, nullptr, path, "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", TRUE, no_paths()), nullptr);
    note(std::string("Completed dismissed ") + path);
  }
}

const GDBusInterfaceVTable kPromptCalls = {on_prompt_call, nullptr, nullptr, {}};

std::string new_prompt(GDBusConnection* bus) {
  const std::string path = "/org/freedesktop/secrets/prompt/p" + std::to_string(++g_prompts);
  g_dbus_connection_register_object(
      bus, path.c_str(), g_dbus_node_info_lookup_interface(g_node, "org.freedesktop.Secret.Prompt"),
      &kPromptCalls, nullptr, nullptr, nullptr);
  return path;
}

void on_service_call(GDBusConnection* bus, const char*, const char*, const char*,
                     const char* method, GVariant* args, GDBusMethodInvocation* call, gpointer) {
  if (std::strcmp(method, "OpenSession") == 0) {
    const char* algorithm = nullptr;
    GVariant* input = nullptr;
    g_variant_get(args, "(&sv)", &algorithm, &input);
    g_variant_unref(input);
    note(std::string("OpenSession ") + algorithm);
    if (std::strcmp(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported",
                                                 "only plain");
      return;
    }
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(vo)", g_variant_new_string(""), kSessionPath));
  } else if (std::strcmp(method, "SearchItems") == 0) {
    note("SearchItems");
    g_dbus_method_invocation_return_value(
        call, g_variant_new("(@ao@ao)", no_paths(), one_path(kItemPath)));
  } else if (std::strcmp(method, "Unlock") == 0) {
    const std::string prompt = new_prompt(bus);
    note("Unlock " + prompt);
    g_dbus_method_invocation_return_value(call,
                                          g_variant_new("(@ao&o)", no_paths(), prompt.c_str()));
  } else if (std::strcmp(method, "GetSecrets") == 0) {
    note("GetSecrets");
    g_dbus_method_invocation_return_value(call, g_variant_new_parsed("(@a{o(oayays)} {},)"));
  } else if (std::strcmp(method, "ReadAlias") == 0) {
    note("ReadAlias");
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", kCollectionPath));
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
  }
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char* interface,
                      const char* name, GError**, gpointer) {
  const bool item = std::strcmp(interface, "org.freedesktop.Secret.Item") == 0;
  if (std::strcmp(name, "Collections") == 0) return one_path(kCollectionPath);
  if (std::strcmp(name, "Items") == 0) return one_path(kItemPath);
  if (std::strcmp(name, "Label") == 0) return g_variant_new_string(item ? "item" : "Login");
  if (std::strcmp(name, "Locked") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "Created") == 0 || std::strcmp(name, "Modified") == 0)
    return g_variant_new_uint64(0);
  if (std::strcmp(name, "Attributes") == 0) return g_variant_new_parsed("@a{ss} {}");
  return nullptr;
}

const GDBusInterfaceVTable kServiceCalls = {on_service_call, on_property, nullptr, {}};
const GDBusInterfaceVTable kProperties = {nullptr, on_property, nullptr, {}};

void on_bus(GDBusConnection* bus, const char*, gpointer) {
  const struct {
    const char* path;
    const char* interface;
    const GDBusInterfaceVTable* calls;
  } objects[] = {
      {kServicePath, "org.freedesktop.Secret.Service", &kServiceCalls},
      {kCollectionPath, "org.freedesktop.Secret.Collection", &kProperties},
      {kItemPath, "org.freedesktop.Secret.Item", &kProperties},
  };
  for (const auto& o : objects)
    g_dbus_connection_register_object(bus, o.path,
                                      g_dbus_node_info_lookup_interface(g_node, o.interface),
                                      o.calls, nullptr, nullptr, nullptr);
}

void on_name_lost(GDBusConnection*, const char*, gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "never") != 0 && std::strcmp(argv[1], "dismissed") != 0)) {
    std::fputs("usage: fake-secret-service never|dismissed <log>\n", stderr);
    return 2;
  }
  g_dismissed_completes = std::strcmp(argv[1], "dismissed") == 0;
  g_calls_log = std::fopen(argv[2], "a");
  g_node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kName, G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                                     nullptr, on_name_lost, loop, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(g_node);
  if (g_calls_log != nullptr) std::fclose(g_calls_log);
  return 0;
}
