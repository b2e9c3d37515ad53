// Tray icons on the real GTK shell: the menu, its texts and activation by id, setters from
// workers, removal; and the hub's icon with its poller.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "core/hub/hub_record.h"
#include "core/hub/hub_tray.h"
#include "core_shell.h"
#include "harness.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/tray_gtk.h"
#include "temp_folder.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;
using platform::App;
using platform::GtkTrayFactory;
using VoidResult = Result<void, std::string>;

struct Row {
  std::string text;  // "---" for a separator
  bool sensitive;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << '"' << row.text << '"' << (row.sensitive ? " on" : " off");
}

std::vector<Row> rows(GtkMenu* menu) {
  std::vector<Row> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    GtkWidget* w = GTK_WIDGET(c->data);
    const bool separator = GTK_IS_SEPARATOR_MENU_ITEM(w);
    const gchar* label = separator ? nullptr : gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    if (separator) {
      out.push_back({"---", false});
    } else {
      out.push_back({label ? label : "", gtk_widget_get_sensitive(w) != 0});
    }
  }
  g_list_free(children);
  return out;
}

GtkMenuItem* nth_item(GtkMenu* menu, unsigned n) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* item = GTK_MENU_ITEM(g_list_nth_data(children, n));
  g_list_free(children);
  return item;
}

std::string read_prefix(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  return head;
}

platform::Icon red_icon() {
  platform::Icon icon{16, 16, {}};
  for (int i = 0; i < 16 * 16; ++i) icon.rgba.insert(icon.rgba.end(), {255, 0, 0, 255});
  return icon;
}

platform::TraySpec spec_with(std::optional<platform::Icon> icon) {
  platform::TraySpec params;
  params.id = "t";
  params.tooltip = "tip";
  params.icon = std::move(icon);
  params.menu = {platform::TrayItemSpec::item("status", "Status", false),
                 platform::TrayItemSpec::separator_line(),
                 platform::TrayItemSpec::item("go", "Go_now")};
  return params;
}

class GtkTrayTest : public testing::TestWithParam<GtkTrayFactory::Backend> {};

TEST_P(GtkTrayTest, MenuTextsActivationAndRemoval) {
  Harness h;
  std::mutex mutex;
  std::vector<std::string> activated;  // "<id> main" or "<id> worker"
  std::shared_ptr<GtkTrayFactory> trays;
  h.builder().setup([&](App& app) -> VoidResult {
    trays = std::make_shared<GtkTrayFactory>(
        app,
        [&](App& a, std::string_view id) {
          const std::lock_guard lock(mutex);
          activated.push_back(std::string(id) + (a.is_main_thread() ? " main" : " worker"));
        },
        GetParam());
    app.tasks().spawn([&] {
      // Built and changed from a worker; looked at on the main thread.
      auto tray = trays->build(spec_with(red_icon()));
      ASSERT_TRUE(tray) << tray.error();
      const auto again = trays->build(spec_with(std::nullopt));
      EXPECT_FALSE(again);
      EXPECT_EQ(trays->find("t"), *tray);
      EXPECT_EQ(trays->find("other"), nullptr);
      std::string icon_file;
      ASSERT_TRUE(app.run_on_main([&] {
        GtkMenu* menu = platform::tray_menu(**tray);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(rows(menu),
                  (std::vector<Row>{{"Status", false}, {"---", false}, {"Go_now", true}}));
        EXPECT_EQ(platform::tray_tooltip(**tray), "tip");
        EXPECT_TRUE(platform::tray_visible(**tray));
        EXPECT_TRUE(platform::tray_has_image(**tray));
        icon_file = platform::tray_icon_file(**tray);
        // A disabled item sends nothing; an enabled one its id, on the main thread.
        gtk_menu_item_activate(nth_item(menu, 0));
        gtk_menu_item_activate(nth_item(menu, 2));
      }));
      if (GetParam() == GtkTrayFactory::Backend::AppIndicator && !icon_file.empty()) {
        EXPECT_EQ(read_prefix(icon_file), "\x89PNG");
      }
      EXPECT_TRUE((*tray)->item("status")->set_text("Now: fine"));
      EXPECT_TRUE((*tray)->set_tooltip("Now: fine"));
      EXPECT_EQ((*tray)->item("missing"), nullptr);
      ASSERT_TRUE(app.run_on_main([&] {
        EXPECT_EQ(rows(platform::tray_menu(**tray))[0], (Row{"Now: fine", false}));
        EXPECT_EQ(platform::tray_tooltip(**tray), "Now: fine");
      }));

      trays->remove("t");
      trays->remove("t");
      EXPECT_EQ(trays->find("t"), nullptr);
      EXPECT_FALSE((*tray)->item("status")->set_text("late"));
      EXPECT_FALSE((*tray)->set_tooltip("late"));
      ASSERT_TRUE(app.run_on_main([&] {
        EXPECT_EQ(platform::tray_menu(**tray), nullptr);
        EXPECT_FALSE(platform::tray_visible(**tray));
      }));
      if (!icon_file.empty()) {
        EXPECT_FALSE(std::filesystem::exists(icon_file));
      }
      EXPECT_TRUE(trays->build(spec_with(std::nullopt))) << "the id is free again";
      trays->remove("t");
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_EQ(activated, (std::vector<std::string>{"go main"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, GtkTrayTest,
                         testing::Values(GtkTrayFactory::default_backend(),
                                         GtkTrayFactory::Backend::StatusIcon),
                         [](const auto& info) {
                           return info.param == GtkTrayFactory::Backend::AppIndicator
                                      ? std::string("AppIndicator")
                                      : std::string("StatusIcon");
                         });

// With no StatusNotifier host the indicator stands in as an icon of the old system tray; the
// tooltip is what hovering it shows, set at build and by every later setting.
TEST(GtkTray, TheStandInIconOfAPlainTrayShowsTheTooltip) {
  if (GtkTrayFactory::default_backend() != GtkTrayFactory::Backend::AppIndicator)
    GTEST_SKIP() << "built without AppIndicator";
  Harness h;
  std::shared_ptr<GtkTrayFactory> trays;
  bool fell_back = false;
  h.builder().setup([&](App& app) -> VoidResult {
    trays = std::make_shared<GtkTrayFactory>(app, [](App&, std::string_view) {});
    app.tasks().spawn([&] {
      auto tray = trays->build(spec_with(std::nullopt));
      ASSERT_TRUE(tray) << tray.error();
      fell_back = eventually_on_main(
          app, [&] { return platform::tray_fell_back(**tray); }, 10s);
      if (fell_back) {
        ASSERT_TRUE(app.run_on_main([&] { EXPECT_EQ(platform::tray_tooltip(**tray), "tip"); }));
        EXPECT_TRUE((*tray)->set_tooltip("Machines hub: stopped"));
        ASSERT_TRUE(app.run_on_main(
            [&] { EXPECT_EQ(platform::tray_tooltip(**tray), "Machines hub: stopped"); }));
      }
      trays->remove("t");
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  if (!fell_back) GTEST_SKIP() << "a StatusNotifier host is there: no stand-in icon";
}

// A plain system tray of its own on the tests' display, for as long as it lives.
struct PlainTray {
  PlainTray() {
    if (const platform::GCharPtr path(g_find_program_in_path("trayer")); path)
      process = start_process({path.get(), "--edge", "top", "--align", "right"});
  }
  PlainTray(const PlainTray&) = delete;
  PlainTray& operator=(const PlainTray&) = delete;
  ~PlainTray() {
    if (process.pid <= 0) return;
    ::kill(process.pid, SIGTERM);
    (void)wait_process(process, 5s);
  }
  Process process;
};

// The stand-in icon going into a plain tray, and a window built after it, print no GTK critical
// or warning (main.cpp fails the test on any).
TEST(GtkTray, TheStandInIconGoesIntoAPlainTrayAndLaterWindowsCleanly) {
  if (GtkTrayFactory::default_backend() != GtkTrayFactory::Backend::AppIndicator)
    GTEST_SKIP() << "built without AppIndicator";
  PlainTray plain;
  ASSERT_GT(plain.process.pid, 0) << "trayer is missing: run scripts/setup.sh";
  Harness h;
  std::shared_ptr<GtkTrayFactory> trays;
  bool fell_back = false;
  h.builder().setup([&](App& app) -> VoidResult {
    trays = std::make_shared<GtkTrayFactory>(app, [](App&, std::string_view) {});
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      auto tray = trays->build(spec_with(red_icon()));
      ASSERT_TRUE(tray) << tray.error();
      fell_back = eventually_on_main(
          app, [&] { return platform::tray_fell_back(**tray); }, 10s);
      if (!fell_back) return;
      // The tray may still be starting: the icon goes in once its manager is there.
      EXPECT_TRUE(eventually_on_main(
          app, [&] { return platform::tray_embedded(**tray); }, 20s));
      EXPECT_TRUE((*tray)->set_tooltip("Machines hub: running"));
      platform::WindowSpec params;
      params.label = "later";
      params.title = "later";
      params.url = "about:blank";
      auto window = app.build_window(std::move(params));
      ASSERT_TRUE(window) << window.error();
      EXPECT_TRUE(eventually_on_main(
          app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(**window))); }));
      // Time for the tray's and the window manager's answers to come in.
      std::this_thread::sleep_for(1s);
      trays->remove("t");
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  if (!fell_back) GTEST_SKIP() << "a StatusNotifier host is there: no stand-in icon";
}

TEST(GtkHubTray, OneIconWhoseLineFollowsTheHub) {
  Harness h;
  bool poller_ended = false;
  h.builder().setup([&](App& app) -> VoidResult {
    app.manage(std::make_shared<hub::Hub>(hub::Settings{}));
    EXPECT_TRUE(hub::build_hub_tray(app));  // main thread, as at launch
    // Read before the first poll can come, whatever the load.
    const auto made = app.services().trays->find("machines-hub");
    EXPECT_NE(made, nullptr);
    if (made) {
      EXPECT_EQ(rows(platform::tray_menu(*made))[0].text, "Machines hub: starting…");
      EXPECT_EQ(platform::tray_tooltip(*made), "Tavrin Hospital machines hub");
    }
    app.tasks().spawn([&, first_icon = made.get()] {
      EXPECT_TRUE(hub::build_hub_tray(app));  // a worker, as on a second launch
      const auto trays = app.services().trays;
      std::weak_ptr<platform::Tray> seen;
      {
        const auto tray = trays->find("machines-hub");
        ASSERT_NE(tray, nullptr);
        seen = tray;
        EXPECT_EQ(tray.get(), first_icon);  // the second build made no second icon
        EXPECT_TRUE(eventually_on_main(
            app,
            [&] { return rows(platform::tray_menu(*tray))[0].text == "Machines hub: stopped"; },
            8s));
        ASSERT_TRUE(app.run_on_main([&] {
          EXPECT_EQ(platform::tray_tooltip(*tray), "Machines hub: stopped");
          EXPECT_EQ(rows(platform::tray_menu(*tray)).size(), 7u);
        }));
      }
      hub::remove_hub_tray(app);
      EXPECT_EQ(trays->find("machines-hub"), nullptr);
      // The poller lets go of the icon at its next poll, within a period; it must be gone
      // before the app is.
      const auto until = std::chrono::steady_clock::now() + 15s;
      while (!seen.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      poller_ended = seen.expired();
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run().code, 0);
  EXPECT_TRUE(poller_ended);
}

// A StatusNotifier watcher, as a desktop's tray host runs it: it takes the items that register
// and says a host is there, so that an indicator shows itself over D-Bus rather than standing
// in as an icon of the old system tray.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

struct Watcher {
  std::mutex mutex;
  std::string service, path;  // the item that registered last
};

void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                  const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                  gpointer data) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* item = nullptr;
    g_variant_get(parameters, "(&s)", &item);
    auto& w = *static_cast<Watcher*>(data);
    const std::lock_guard lock(w.mutex);
    // An item names itself by its object path (on the caller's connection) or by a bus name.
    const bool by_path = item[0] == '/';
    w.service = by_path ? sender : item;
    w.path = by_path ? item : "/StatusNotifierItem";
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GError**, gpointer) {
  const std::string n(name);
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// What a host reads for the tooltip: the title, the icon's description and, when the item has
// one, its ToolTip (title and text).
std::string tooltip_seen(GDBusConnection* bus, const std::string& service,
                         const std::string& path) {
  const platform::GVariantPtr all(g_dbus_connection_call_sync(
      bus, service.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
      g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  if (!all) return "no answer";
  const platform::GVariantPtr props(g_variant_get_child_value(all.get(), 0));
  const auto text = [&](const char* key) {
    const gchar* value = nullptr;
    return g_variant_lookup(props.get(), key, "&s", &value) ? std::string(value) : "none";
  };
  std::string tip = "none";
  if (const platform::GVariantPtr t(g_variant_lookup_value(props.get(), "ToolTip", nullptr)); t) {
    const gchar *title = nullptr, *body = nullptr;
    g_variant_get(t.get(), "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &body);
    tip = std::string(title) + "/" + body;
  }
  return "title=" + text("Title") + " desc=" + text("IconAccessibleDesc") + " tooltip=" + tip;
}

// args: the file for what the host saw, at the build and after the first poll.
TAVRIN_CHILD(hub_tray_host) {
  const std::string seen_file = args.at(2);
  const platform::GObjectPtr<GDBusConnection> bus =
      platform::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return 2;
  Watcher watcher;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&watcher_call, &watcher_property, nullptr, {}};
  const guint object =
      g_dbus_connection_register_object(bus.get(), "/StatusNotifierWatcher", info->interfaces[0],
                                        &vtable, &watcher, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  if (object == 0) return 3;
  const platform::GVariantPtr owned(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
  guint32 result = 0;
  if (owned) g_variant_get(owned.get(), "(u)", &result);
  if (result != 1) return 4;

  Harness h;
  h.config().window_icon = red_icon();  // an icon the host reads by name, with its description
  h.builder().setup([&](App& app) -> VoidResult {
    app.manage(std::make_shared<hub::Hub>(hub::Settings{}));
    if (!hub::build_hub_tray(app)) return unexpected("no hub tray");
    app.tasks().spawn([&] {
      const ExitAtEnd end(app);
      const auto item = [&] {
        const std::lock_guard lock(watcher.mutex);
        return std::pair{watcher.service, watcher.path};
      };
      if (!eventually([&] { return !item().first.empty(); }, 10s)) return;
      const auto [service, path] = item();
      append_line(seen_file, tooltip_seen(bus.get(), service, path));
      // The first poll puts the status line in; the host reads it again.
      const auto tray = app.services().trays->find("machines-hub");
      if (!eventually_on_main(
              app,
              [&] { return rows(platform::tray_menu(*tray))[0].text != "Machines hub: starting…"; },
              10s))
        return;
      append_line(seen_file, tooltip_seen(bus.get(), service, path));
      hub::remove_hub_tray(app);
    });
    return Ok{};
  });
  const auto end = h.run();
  g_dbus_connection_unregister_object(bus.get(), object);
  return end.code;
}

// A desktop's StatusNotifier host shows the status line alone as the tooltip: no second line.
TEST(GtkHubTray, AStatusNotifierHostShowsTheStatusLineAloneAsTheTooltip) {
  if (GtkTrayFactory::default_backend() != GtkTrayFactory::Backend::AppIndicator)
    GTEST_SKIP() << "built without AppIndicator";
  const TempFolder dir;
  const std::string seen = (dir.path() / "seen").string();
  ChildOptions options;
  options.timeout = 60s;
  const auto r =
      run_process({"dbus-run-session", "--", self_path(), "--child=hub_tray_host", seen}, options);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(read_file(seen),
            "title=Tavrin Hospital machines hub desc= tooltip=none\n"
            "title=Machines hub: stopped desc= tooltip=none\n");
}
}  // namespace
}  // namespace tavrin::test
