// The menu bar on GtkApplication: the model GTK shows, the actions and accelerators behind it,
// check items, menus refused whole, and the predefined items at work on real windows.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "core/app_menu.h"
#include "harness.h"
#include "menu_window_manager.h"
#include "shell/desktop.h"
#include "shell/dialog.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/services.h"
#include "x11_window.h"

namespace tavrin::test {
namespace {

using platform::App;
using platform::AppMenuBar;
using M = platform::MenuItemSpec;
using R = M::Role;
using Strings = std::vector<std::string>;
using VoidResult = Result<void, std::string>;

// Each pair maps the program's accelerator text to the string GTK parses, and the second loop
// lists texts that must be refused. Punctuation keys come out under their keysym names, so
// "CmdOrCtrl+=" becomes "<Primary>equal", and in "CmdOrCtrl++" the last plus is the key, not a
// separator.
TEST(GtkMenuAccelerator, MapsTheProgramsShortcutsToGtkOnes) {
  // CmdOrCtrl and CommandOrControl both become <Primary>, while a plain "ctrl" becomes <Control>.
  // Modifier words are matched whatever their case, and the order they were written in is kept, as
  // "Alt+Shift+F11" shows.
  const std::pair<const char*, const char*> good[] = {
      {"CmdOrCtrl+P", "<Primary>p"},
      {"CmdOrCtrl+R", "<Primary>r"},
      {"CmdOrCtrl+0", "<Primary>0"},
      {"CmdOrCtrl+=", "<Primary>equal"},
      {"CmdOrCtrl+-", "<Primary>minus"},
      {"CmdOrCtrl++", "<Primary>plus"},
      {"CmdOrCtrl+Plus", "<Primary>plus"},
      {"ctrl+shift+z", "<Control><Shift>z"},
      {"Alt+Shift+F11", "<Alt><Shift>F11"},
      {"CommandOrControl+PageDown", "<Primary>Page_Down"},
      {"F5", "F5"},
  };
  for (const auto& [text, gtk] : good) {
    // Tags every failure inside this iteration with the input text, so a failing row can be told
    // from the others.
    SCOPED_TRACE(text);
    const auto mapped = platform::gtk_accelerator(text);
    // An unmapped text stops the whole test here and prints the mapper's error, before *mapped
    // could be read.
    ASSERT_TRUE(mapped.has_value()) << mapped.error();
    EXPECT_EQ(*mapped, gtk);
  }
  // Refused are: the empty text, a modifier with no key, a lone or leading plus, an unknown
  // modifier, an unknown or two-letter key name, function keys outside the accepted range or with
  // a leading zero, and a non-ASCII letter.
  for (const char* text : {"", "CmdOrCtrl+", "++", "+P", "Hyper+P", "CmdOrCtrl+Banana",
                           "CmdOrCtrl+PP", "F0", "F25", "F05", "CmdOrCtrl+ü"}) {
    SCOPED_TRACE(text);
    // Only the refusal itself is checked here; what the error text says is not.
    EXPECT_FALSE(platform::gtk_accelerator(text).has_value());
  }
}

// The program's own menu bar, under a name with a mnemonic character and with a disabled item
// besides.
std::vector<M> program_menu(bool open_at_login) {
  // The product name holds an underscore so that the menu test can check it is escaped rather than
  // read as a mnemonic: it shows as "Tavrin__Test".
  Shell shell;
  shell.flavour.product_name = "Tavrin_Test";
  shell.catalogue.support_url = "mailto:support@tavrin.net";
  shell.catalogue.website_url = "https://www.tavrin.net/";
  // open_at_login becomes the starting mark of the "Open at Login" check item, which the
  // check-item tests read back as the action's state.
  std::vector<M> bar = app_menu_items(shell, open_at_login);
  bar.back().items.pop_back();  // Help keeps the support item only
  // A disabled item with id "hub-status" becomes the action "menu.hub-status". The tests check
  // that this action is reported as disabled and that activating it never reaches the handler.
  M status = M::item("hub-status", "Hub: stopped");
  status.enabled = false;
  bar.back().items.push_back(std::move(status));
  return bar;
}

platform::About about_info() {
  platform::Icon icon{2, 2, std::vector<unsigned char>(16, 0x80)};
  return {"Tavrin_Test",    "1.2.3", "© 2025 Tavrin", "https://www.tavrin.net/",
          "www.tavrin.net", icon};
}

// about:blank needs no page load. visible=false is used only by the bring-all-to-front test, for a
// window that must stay hidden.
platform::WindowSpec window_spec(const std::string& label, bool visible = true) {
  platform::WindowSpec params;
  params.label = label;
  params.url = "about:blank";
  params.title = label;
  params.inner_size = {400, 300};
  params.visible = visible;
  return params;
}

// Asks for the attribute as type "s". If it is missing or of another type, the result is an empty
// string, so callers cannot tell missing from empty; describe_menu relies on this to leave out an
// absent accel. The string GLib hands back is newly allocated, hence the g_free.
std::string string_attribute(GMenuModel* model, int index, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return {};
  std::string out(value);
  g_free(value);
  return out;
}

// "label = action [shown accel]" per item, "--" between sections.
Strings describe_menu(GMenuModel* menu) {
  Strings out;
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    // g_menu_model_get_item_link hands over a reference, which is why its result goes through
    // platform::adopt rather than being used bare.
    const auto section = platform::adopt(g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION));
    // Each submenu is expected to hold only section links. An item that is not one is reported as
    // "not a section", so the comparison fails visibly instead of dropping it.
    if (!section) {
      out.push_back("not a section");
      continue;
    }
    // "--" goes between sections and never before the first. Sections [About, Updates], [Open at
    // Login], [Quit] give About, Updates, --, Open at Login, --, Quit.
    if (s > 0) out.emplace_back("--");
    for (int i = 0; i < g_menu_model_get_n_items(section.get()); ++i) {
      std::string line = string_attribute(section.get(), i, G_MENU_ATTRIBUTE_LABEL) + " = " +
                         string_attribute(section.get(), i, G_MENU_ATTRIBUTE_ACTION);
      // "accel" is the attribute GTK shows beside the label. When it is absent the line gets no
      // bracket.
      const std::string accel = string_attribute(section.get(), i, "accel");
      if (!accel.empty()) line += " [" + accel + "]";
      out.push_back(line);
    }
  }
  return out;
}

// The full name with its "app." prefix is needed here. GTK returns a NULL-terminated array, empty
// when the action has no keys, and it is freed as a whole with g_strfreev.
Strings accels_for(GtkApplication* application, const std::string& action) {
  Strings out;
  gchar** accels = gtk_application_get_accels_for_action(application, action.c_str());
  for (gchar** a = accels; *a != nullptr; ++a) out.emplace_back(*a);
  g_strfreev(accels);
  return out;
}

// A key press as the X server would deliver it to `window`.
GdkEvent* key_press(GtkWindow* window, guint keyval, GdkModifierType state) {
  // Builds the key event by hand, filling in what real keyboard input carries, so that GTK treats
  // it as it would a key from the display.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference to the event's window, so one is taken here. Without it,
  // freeing the event would release the window's own reference.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = state;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // GTK3 matches accelerators through the hardware keycode and group, so these are looked up from
  // the keymap. A keyval the keymap lacks leaves them at zero, and such an event may match
  // nothing.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) &&
      n > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  // The keyboard of the display's default seat is attached, because GTK's key handling can look at
  // the event's device.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  return event;
}

// gtk_main_do_event sends the event along the full route a real key takes, shortcuts first and
// then the focused web view, and it runs synchronously on the main thread.
void press_key(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = key_press(window, keyval, state);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Whether the window's shortcuts take the key, before the web view could see it.
bool shortcut_takes(GtkWindow* window, guint keyval, GdkModifierType state) {
  GdkEvent* event = key_press(window, keyval, state);
  const bool taken = gtk_window_activate_key(window, &event->key);
  gdk_event_free(event);
  return taken;
}

// A reference dynamic_cast throws std::bad_cast if the App is not the GTK one, instead of
// returning null.
GtkApplication* gtk_app_of(App& app) {
  return dynamic_cast<platform::GtkApp&>(app).gtk_application();
}

// Runs the app with a menu bar of the test's own; `body` runs on a worker, then the loop ends.
class GtkAppMenu : public ::testing::Test {
 protected:
  using Body = std::function<void(App&, AppMenuBar&)>;

  // The bar is created in setup, on the main thread. Its handler records each id and notes any
  // call made off the main thread, and its quit callback only counts.
  void run(const Body& body) {
    Harness h;
    h.builder().setup([&](App& app) -> VoidResult {
      bar_ = std::make_unique<AppMenuBar>(
          app, gtk_app_of(app),
          [this](App& a, std::string_view id) {
            if (!a.is_main_thread()) off_main_ = true;
            ids_.emplace_back(id);
          },
          [this] { ++quits_; });
      // body runs on a worker so that it can block in run_on_main while the loop keeps turning.
      // body and app stay alive for it because h.run() returns only after app.exit.
      app.tasks().spawn([&app, &body, this] {
        body(app, *bar_);
        app.exit(0);
      });
      return Ok{};
    });
    h.run();
    // The bar is destroyed while the Harness and its App still exist, since h lives until run
    // returns.
    bar_.reset();
  }

  // Activates an application action on the main thread, as a click or a shortcut does.
  static void activate(App& app, const std::string& action) {
    // Action names here lack the "app." prefix, as they are looked up in the application's own
    // action group. Activation happens on the main thread, and run_on_main waits for it, so its
    // effects are visible once activate returns.
    EXPECT_TRUE(app.run_on_main([&] {
                     g_action_group_activate_action(G_ACTION_GROUP(gtk_app_of(app)), action.c_str(),
                                                    nullptr);
                   })
                    .has_value());
  }

  // Returns fn's result as seen on the main thread. If run_on_main fails, the value stays T{} (0,
  // null or empty), which makes the caller's comparison fail. T must be default-constructible and
  // assignable.
  template <class T>
  static T on_main(App& app, std::function<T()> fn) {
    T value{};
    EXPECT_TRUE(app.run_on_main([&] { value = fn(); }).has_value());
    return value;
  }

  // Written only by the handler on the main thread. Workers read it through on_main, and the test
  // body reads it directly only after the loop has ended.
  Strings ids_;  // main thread
  // Atomic because it is read on the test thread after the run. It becomes true if the handler is
  // ever called off the main thread.
  std::atomic<bool> off_main_{false};
  std::atomic<int> quits_{0};
  std::unique_ptr<AppMenuBar> bar_;
};

TEST_F(GtkAppMenu, ShowsTheItemsAndHandsTheProgramsOnesToItsHandler) {
  run([&](App& app, AppMenuBar& bar) {
    // set_menu_bar is called from the worker, and its value is the list of check items as id and
    // item pairs, or the refusal text.
    const auto checks = bar.set_menu_bar(program_menu(false), about_info());
    ASSERT_TRUE(checks.has_value()) << checks.error();
    EXPECT_TRUE(
        app.run_on_main([&] {
             // An ASSERT inside the lambda returns from the lambda only, and the rest of the body
             // still runs.
             GMenuModel* model = gtk_application_get_menubar(gtk_app_of(app));
             ASSERT_NE(model, nullptr);
             Strings titles;
             for (int i = 0; i < g_menu_model_get_n_items(model); ++i)
               titles.push_back(string_attribute(model, i, G_MENU_ATTRIBUTE_LABEL));
             // The program's texts keep their underscores: they are not mnemonics.
             EXPECT_EQ(titles, (Strings{"Tavrin__Test", "File", "Edit", "View", "Window", "Help"}));
             // Describes the submenu under the i-th title, in the "label = action [accel]" form.
             const auto submenu = [&](int i) {
               return describe_menu(
                   platform::adopt(g_menu_model_get_item_link(model, i, G_MENU_LINK_SUBMENU))
                       .get());
             };
             // Services, Hide, Hide Others and Show All have no counterpart here.
             EXPECT_EQ(submenu(0), (Strings{"_About Tavrin__Test = app.role.about",
                                            "Check for Updates\u2026 = app.menu.check-updates",
                                            "--", "Open at Login = app.menu.autostart", "--",
                                            "_Quit = app.role.quit"}));
             EXPECT_EQ(submenu(1), (Strings{"Print\u2026 = app.menu.print", "--",
                                            "_Close Window = app.role.close-window"}));
             EXPECT_EQ(submenu(2), (Strings{"_Undo = app.role.undo [<Primary>z]",
                                            "_Redo = app.role.redo [<Shift><Primary>z]", "--",
                                            "Cu_t = app.role.cut [<Primary>x]",
                                            "_Copy = app.role.copy [<Primary>c]",
                                            "_Paste = app.role.paste [<Primary>v]",
                                            "Select _All = app.role.select-all [<Primary>a]"}));
             EXPECT_EQ(
                 submenu(3),
                 (Strings{"Reload = app.menu.reload", "--", "Actual Size = app.menu.zoom-reset",
                          "Zoom In = app.menu.zoom-in", "Zoom Out = app.menu.zoom-out", "--",
                          "_Full Screen = app.role.fullscreen"}));
             EXPECT_EQ(submenu(4),
                       (Strings{"Mi_nimize = app.role.minimize", "Ma_ximize = app.role.maximize",
                                "--", "_Bring All to Front = app.role.bring-all-to-front"}));

             GtkApplication* a = gtk_app_of(app);
             EXPECT_EQ(accels_for(a, "app.menu.print"), Strings{"<Primary>p"});
             // Reload carries a second key besides the one its spec names, so the lists can be
             // longer than the items' own accelerators.
             EXPECT_EQ(accels_for(a, "app.menu.reload"), (Strings{"<Primary>r", "F5"}));
             EXPECT_EQ(accels_for(a, "app.menu.zoom-reset"), Strings{"<Primary>0"});
             // The first one is the one the menu shows.
             EXPECT_EQ(accels_for(a, "app.menu.zoom-in"),
                       (Strings{"<Primary>equal", "<Primary>KP_Add", "<Primary>plus"}));
             EXPECT_EQ(accels_for(a, "app.menu.zoom-out"),
                       (Strings{"<Primary>minus", "<Primary>KP_Subtract"}));
             EXPECT_EQ(accels_for(a, "app.role.quit"), Strings{"<Primary>q"});
             EXPECT_EQ(accels_for(a, "app.role.close-window"), Strings{"<Primary>w"});
             EXPECT_EQ(accels_for(a, "app.role.fullscreen"), Strings{"F11"});
             // Editing keys stay with the web view.
             EXPECT_EQ(accels_for(a, "app.role.copy"), Strings{});
             // Support has no shortcut, and its list is empty rather than missing.
             EXPECT_EQ(accels_for(a, "app.menu.support"), Strings{});
             // The disabled item's action exists but is disabled, so GTK will not run it.
             EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(a), "menu.hub-status"));
           })
            .has_value());
    // hub-status is disabled and is dropped. role.quit goes to the quit callback, not the handler,
    // which is why quits_ ends at 1 and the ids hold four entries.
    for (const char* action : {"menu.print", "menu.zoom-in", "menu.hub-status", "menu.support",
                               "menu.check-updates", "role.quit"})
      activate(app, action);
  });
  // The disabled item does nothing; a predefined item is not the handler's.
  EXPECT_EQ(ids_, (Strings{"print", "zoom-in", "support", "check-updates"}));
  // Every activation above came through the main thread, so the handler must never have run off
  // it.
  EXPECT_FALSE(off_main_);
  EXPECT_EQ(quits_, 1);
}

TEST_F(GtkAppMenu, AShortcutPressedInAWindowReachesTheHandler) {
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    const auto window = app.build_window(window_spec("main"));
    ASSERT_TRUE(window.has_value()) << window.error();
    // Waits for the window to be mapped: key_press needs its GdkWindow, and an unmapped window
    // takes no keys.
    ASSERT_TRUE(eventually_on_main(
        app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(**window))); }));
    const std::pair<guint, const char*> keys[] = {{GDK_KEY_p, "print"},
                                                  {GDK_KEY_equal, "zoom-in"},
                                                  {GDK_KEY_minus, "zoom-out"},
                                                  {GDK_KEY_0, "zoom-reset"}};
    for (const auto& [key, id] : keys) {
      // The count is taken before each press so that the check below needs a new id from this key,
      // not one left by an earlier key.
      const std::size_t before = on_main<std::size_t>(app, [&] { return ids_.size(); });
      EXPECT_TRUE(
          app.run_on_main([&] { press_key(gtk_window_of(**window), key, GDK_CONTROL_MASK); })
              .has_value());
      EXPECT_TRUE(eventually_on_main(app, [&] { return ids_.size() > before; })) << id;
      // The newest id must be the one this key maps to; an empty list compares as "" and fails.
      EXPECT_EQ(on_main<std::string>(app, [&] { return ids_.empty() ? "" : ids_.back(); }), id);
    }
    EXPECT_TRUE(app.run_on_main([&] {
                     GtkWindow* w = gtk_window_of(**window);
                     // Ctrl+Q is taken by the quit accelerator, and shortcut_takes also activates
                     // it. This is the single call behind quits_ being 1 at the end.
                     EXPECT_TRUE(shortcut_takes(w, GDK_KEY_q, GDK_CONTROL_MASK));
                     // The editing keys are the web view's.
                     for (const guint key : {GDK_KEY_a, GDK_KEY_c, GDK_KEY_v, GDK_KEY_x, GDK_KEY_z})
                       EXPECT_FALSE(shortcut_takes(w, key, GDK_CONTROL_MASK)) << key;
                   })
                    .has_value());
  });
  // The body never activates role.quit, so the one quit comes from the Ctrl+Q that shortcut_takes
  // activated.
  EXPECT_EQ(quits_, 1);
  // The editing keys added nothing, and Ctrl+Q went to the quit callback, so only the four zoom
  // and print ids are recorded.
  EXPECT_EQ(ids_, (Strings{"print", "zoom-in", "zoom-out", "zoom-reset"}));
}

// Key presses from the X server itself (XTEST through xdotool), as a keyboard makes them.
TEST_F(GtkAppMenu, TheZoomKeysOfAGnomeProgramZoomFromTheKeyboard) {
  // Here the keys come from the X server through the real keymap, not from events built by hand.
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    const auto window = app.build_window(window_spec("main"));
    ASSERT_TRUE(window.has_value()) << window.error();
    ASSERT_TRUE(eventually_on_main(
        app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(**window))); }));
    // xdotool needs the X window id. "windowfocus --sync" returns only once the window has focus,
    // so the keys that follow reach it.
    const auto xid =
        on_main<unsigned long>(app, [&] { return x11_window_of(gtk_window_of(**window)); });
    ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", std::to_string(xid)}).code, 0);
    // Each key must land on zoom-in or zoom-out through the extra accelerators listed in the first
    // test, such as <Primary>KP_Add and <Primary>plus beside <Primary>equal.
    const std::pair<const char*, const char*> keys[] = {
        {"ctrl+shift+equal", "zoom-in"},  {"ctrl+plus", "zoom-in"},  {"ctrl+KP_Add", "zoom-in"},
        {"ctrl+KP_Subtract", "zoom-out"}, {"ctrl+equal", "zoom-in"}, {"ctrl+minus", "zoom-out"}};
    for (const auto& [key, id] : keys) {
      const std::size_t before = on_main<std::size_t>(app, [&] { return ids_.size(); });
      // --clearmodifiers makes xdotool release any modifiers held at the time and restore them
      // afterwards, so only the named ones count.
      const auto pressed = run_process({"xdotool", "key", "--clearmodifiers", key});
      ASSERT_EQ(pressed.code, 0) << key << ": " << pressed.err;
      EXPECT_TRUE(eventually_on_main(app, [&] { return ids_.size() > before; })) << key;
      EXPECT_EQ(on_main<std::string>(app, [&] { return ids_.empty() ? "" : ids_.back(); }), id)
          << key;
    }
  });
}

TEST_F(GtkAppMenu, ACheckItemFlipsOnAClickAndFollowsTheProgram) {
  run([&](App& app, AppMenuBar& bar) {
    const auto checks = bar.set_menu_bar(program_menu(true), about_info());
    ASSERT_TRUE(checks.has_value()) << checks.error();
    // program_menu(true) has exactly one check item, "Open at Login", with id "autostart".
    ASSERT_EQ(checks->size(), 1u);
    EXPECT_EQ(checks->front().first, "autostart");
    platform::MenuItem& item = *checks->front().second;
    // Reads the action's state on the main thread. GLib hands over a new reference, held by
    // GVariantPtr, and a missing state counts as unchecked.
    const auto action_state = [&] {
      return on_main<bool>(app, [&] {
        const platform::GVariantPtr s(
            g_action_group_get_action_state(G_ACTION_GROUP(gtk_app_of(app)), "menu.autostart"));
        return s && g_variant_get_boolean(s.get());
      });
    };
    EXPECT_TRUE(action_state());
    EXPECT_EQ(item.is_checked().value_or(false), true);

    // Activation flips the state and also sends "autostart" to the handler, which is the single id
    // expected at the end.
    activate(app, "menu.autostart");  // the click turns it off
    EXPECT_FALSE(action_state());
    EXPECT_EQ(item.is_checked().value_or(true), false);

    // set_checked from a worker changes the action's state without calling the handler, so ids_
    // gains nothing from it.
    ASSERT_TRUE(item.set_checked(true).has_value());  // from a worker
    EXPECT_TRUE(action_state());
    ASSERT_TRUE(item.set_checked(false).has_value());
    EXPECT_FALSE(action_state());
    EXPECT_EQ(item.is_checked().value_or(true), false);
  });
  EXPECT_EQ(ids_, Strings{"autostart"});
}

// The handler marks the item checked again while the click that unchecked it is being handled, and
// that mark must be the one left standing.
TEST_F(GtkAppMenu, TheMarkTheHandlerSetsWinsOverTheClick) {
  std::shared_ptr<platform::MenuItem> item;
  bool checked = false;
  Harness h;
  h.builder().setup([&](App& app) -> VoidResult {
    bar_ = std::make_unique<AppMenuBar>(
        app, gtk_app_of(app),
        [&](App&, std::string_view id) {
          // The program reads the state back and shows that, not the click.
          if (id == "autostart") {
            // This runs on the main thread inside the activation, where run_on_main runs inline,
            // so nothing waits on itself. item is set in setup before the worker can activate
            // anything.
            EXPECT_TRUE(item->set_checked(true).has_value());
          }
        },
        nullptr);
    // A null quit callback is accepted. The item is kept as a shared pointer so that the handler
    // and the worker can both reach it.
    auto checks = bar_->set_menu_bar(program_menu(true), about_info());
    if (!checks) return unexpected(checks.error());
    item = checks->front().second;
    app.tasks().spawn([&] {
      activate(app, "menu.autostart");
      // activate waited for the click and for the handler's set_checked on the main thread, so
      // this read sees their outcome.
      checked = item->is_checked().value_or(false);
      app.exit(0);
    });
    return Ok{};
  });
  h.run();
  EXPECT_TRUE(checked);
  // The item is released before the bar that made it.
  item.reset();
  bar_.reset();
}

// The menu bar a window shows; main thread.
GtkMenuShell* menu_bar_in(GtkWidget* widget) {
  // A depth-first search of the window's widgets that stops at the first menu bar. A widget that
  // is not a container ends its branch with null.
  if (GTK_IS_MENU_BAR(widget)) return GTK_MENU_SHELL(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  // The caller owns the list but not the widgets in it, hence g_list_free and not a free that
  // unrefs each one.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuShell* found = nullptr;
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
    found = menu_bar_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* c = children; c != nullptr; c = c->next) out.push_back(GTK_WIDGET(c->data));
  g_list_free(children);
  return out;
}

// The text a menu item shows, with its mnemonic marks; main thread.
std::string shown_label(GtkWidget* item) {
  // GTK returns NULL for an item without a label, which becomes "".
  const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return label != nullptr ? label : "";
}

// The labels of a model's menu, sections run together; main thread.
Strings model_labels(GMenuModel* menu) {
  // Joins sections without separators, to match a shown menu once its separator items are skipped.
  // An item that is not a section is skipped.
  Strings out;
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    const auto section = platform::adopt(g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION));
    for (int i = 0; section && i < g_menu_model_get_n_items(section.get()); ++i)
      out.push_back(string_attribute(section.get(), i, G_MENU_ATTRIBUTE_LABEL));
  }
  return out;
}

// The middle of a shown widget on the screen; main thread.
std::pair<int, int> screen_middle(GtkWidget* widget) {
  // Widget origin inside its toplevel, plus the toplevel's origin on the root window, plus half
  // the size. A window at (100, 50) holding a 40 by 20 widget at (10, 0) gives (130, 60).
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int left = 0;
  int above = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &left, &above);
  GtkAllocation a{};
  gtk_widget_get_allocation(widget, &a);
  return {left + x + a.width / 2, above + y + a.height / 2};
}

// A click of the X server's pointer, as a mouse makes it.
bool click_at(std::pair<int, int> at) {
  // --sync waits until the pointer has arrived before button 1 clicks. Only xdotool's exit status
  // is returned, not whether the click landed.
  return run_process({"xdotool", "mousemove", "--sync", std::to_string(at.first),
                      std::to_string(at.second), "click", "1"})
             .code == 0;
}

// Each window's menus are built when they first open: the keys work before that, and a menu
// opened later shows the items as they are then.
TEST_F(GtkAppMenu, ASecondWindowsMenusWorkWhetherOrNotTheyWereEverOpened) {
  run([&](App& app, AppMenuBar& bar) {
    const auto checks = bar.set_menu_bar(program_menu(true), about_info());
    ASSERT_TRUE(checks.has_value()) << checks.error();
    const auto first = app.build_window(window_spec("first"));
    const auto second = app.build_window(window_spec("second"));
    ASSERT_TRUE(first.has_value() && second.has_value());
    for (const auto& w : {*first, *second})
      ASSERT_TRUE(eventually_on_main(
          app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(*w))); }));
    // GTK hands out the menubar model without a reference. The pointer stays valid while the
    // application keeps this menubar, and this test sets no other one.
    GMenuModel* model =
        on_main<GMenuModel*>(app, [&] { return gtk_application_get_menubar(gtk_app_of(app)); });
    // Returns the title widgets of the menu bar found in the window, or nothing when the window
    // has none.
    const auto titles_of = [&](const std::shared_ptr<platform::Window>& w) {
      return on_main<std::vector<GtkWidget*>>(app, [&] {
        GtkMenuShell* shell = menu_bar_in(GTK_WIDGET(gtk_window_of(*w)));
        return shell != nullptr ? children_of(GTK_WIDGET(shell)) : std::vector<GtkWidget*>{};
      });
    };
    const auto titles = titles_of(*second);
    // Six titles, as in the model the first menu test describes.
    ASSERT_EQ(titles.size(), 6u);
    EXPECT_TRUE(app.run_on_main([&] {
                     for (std::size_t i = 0; i < titles.size(); ++i) {
                       // Shown labels keep their mnemonic marks, so they must equal the model's
                       // labels exactly, including the doubled underscore.
                       EXPECT_EQ(
                           shown_label(titles[i]),
                           string_attribute(model, static_cast<int>(i), G_MENU_ATTRIBUTE_LABEL));
                       // Nothing built before it opens.
                       GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[i]));
                       ASSERT_NE(menu, nullptr);
                       EXPECT_TRUE(children_of(menu).empty()) << i;
                     }
                   })
                    .has_value());

    // The keys of items never built.
    const auto xid =
        on_main<unsigned long>(app, [&] { return x11_window_of(gtk_window_of(**second)); });
    // Focus goes to the second window, whose menus have never been built, so the keys can only
    // come from the application's accelerators.
    ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", std::to_string(xid)}).code, 0);
    for (const auto& [key, id] : {std::pair{"ctrl+p", "print"}, std::pair{"F5", "reload"}}) {
      const std::size_t before = on_main<std::size_t>(app, [&] { return ids_.size(); });
      ASSERT_EQ(run_process({"xdotool", "key", "--clearmodifiers", key}).code, 0);
      EXPECT_TRUE(eventually_on_main(app, [&] { return ids_.size() > before; })) << key;
      EXPECT_EQ(on_main<std::string>(app, [&] { return ids_.empty() ? "" : ids_.back(); }), id);
    }

    // Changed while no menu of theirs was built: the mark and an item turned off.
    ASSERT_TRUE(checks->front().second->set_checked(false).has_value());
    // The action is looked up from a worker's point of view through on_main and then disabled
    // while no menu widget exists, so only a menu built later can show the change.
    GSimpleAction* print = on_main<GSimpleAction*>(app, [&] {
      return G_SIMPLE_ACTION(
          g_action_map_lookup_action(G_ACTION_MAP(gtk_app_of(app)), "menu.print"));
    });
    ASSERT_NE(print, nullptr);
    EXPECT_TRUE(app.run_on_main([&] { g_simple_action_set_enabled(print, FALSE); }).has_value());

    // Every menu of the second window, opened by a click on its title.
    for (std::size_t i = 0; i < titles.size(); ++i) {
      SCOPED_TRACE(i);
      // The submenu widget exists before its first opening; only its items are missing.
      GtkWidget* menu = on_main<GtkWidget*>(
          app, [&] { return gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[i])); });
      ASSERT_TRUE(
          click_at(on_main<std::pair<int, int>>(app, [&] { return screen_middle(titles[i]); })));
      // The submenu is compared only once it is shown, when its items have been built.
      ASSERT_TRUE(eventually_on_main(app, [&] { return gtk_widget_get_mapped(menu); }));
      EXPECT_TRUE(app.run_on_main([&] {
                       Strings shown;
                       for (GtkWidget* item : children_of(menu))
                         if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) shown.push_back(shown_label(item));
                       const auto submenu = platform::adopt(g_menu_model_get_item_link(
                           model, static_cast<int>(i), G_MENU_LINK_SUBMENU));
                       // Separator items are skipped on the shown side and section breaks are
                       // dropped on the model side, so the two lists line up item for item.
                       EXPECT_EQ(shown, model_labels(submenu.get()));
                       for (GtkWidget* item : children_of(menu)) {
                         const std::string label = shown_label(item);
                         // The mark was cleared through set_checked before any of these menus
                         // existed, so the built item must show it cleared.
                         if (label == "Open at Login") {
                           ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(item));
                           EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)));
                         }
                         // Print is off because its action was disabled, and "Hub: stopped"
                         // because its spec was; Reload below must stay on.
                         if (label == "Print\u2026" || label == "Hub: stopped") {
                           EXPECT_FALSE(gtk_widget_is_sensitive(item)) << label;
                         }
                         if (label == "Reload") {
                           EXPECT_TRUE(gtk_widget_is_sensitive(item));
                         }
                       }
                     })
                      .has_value());
      // For a person to look at: the second window's File menu, open.
      if (i == 1) {
        // A screenshot is written beside the build for inspection. Its exit status is ignored, so
        // the test does not fail without the import tool.
        const std::string folder = std::string(TAVRIN_BINARY_DIR) + "/tests/pictures";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        (void)run_process({"import", "-window", "root", folder + "/second-window-file-menu.png"});
      }
      // The open menu is closed and the test waits until it is gone, so that the next click lands
      // on a title rather than on the open menu.
      ASSERT_EQ(run_process({"xdotool", "key", "Escape"}).code, 0);
      ASSERT_TRUE(eventually_on_main(app, [&] { return !gtk_widget_get_mapped(menu); }));
    }

    // F10 opens the first menu from the keyboard.
    GtkWidget* app_menu = on_main<GtkWidget*>(
        app, [&] { return gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[0])); });
    // F10 is GTK's default key for opening the first menu of a window's menu bar.
    ASSERT_EQ(run_process({"xdotool", "key", "F10"}).code, 0);
    EXPECT_TRUE(eventually_on_main(app, [&] { return gtk_widget_get_mapped(app_menu); }));
    ASSERT_EQ(run_process({"xdotool", "key", "Escape"}).code, 0);
    ASSERT_TRUE(eventually_on_main(app, [&] { return !gtk_widget_get_mapped(app_menu); }));

    // A built menu follows its item, and its click reaches the handler.
    EXPECT_TRUE(app.run_on_main([&] { g_simple_action_set_enabled(print, TRUE); }).has_value());
    // The File menu has been built by the earlier opening, so this step checks that a built item
    // follows its action.
    GtkWidget* file = on_main<GtkWidget*>(
        app, [&] { return gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[1])); });
    ASSERT_TRUE(
        click_at(on_main<std::pair<int, int>>(app, [&] { return screen_middle(titles[1]); })));
    ASSERT_TRUE(eventually_on_main(app, [&] { return gtk_widget_get_mapped(file); }));
    // Print is the first item of File.
    GtkWidget* print_item = on_main<GtkWidget*>(app, [&] { return children_of(file).front(); });
    // The test waits because re-enabling the action reaches the built widget in the loop's own
    // time.
    EXPECT_TRUE(eventually_on_main(app, [&] { return gtk_widget_is_sensitive(print_item) != 0; }));
    const std::size_t before = on_main<std::size_t>(app, [&] { return ids_.size(); });
    ASSERT_TRUE(
        click_at(on_main<std::pair<int, int>>(app, [&] { return screen_middle(print_item); })));
    EXPECT_TRUE(eventually_on_main(app, [&] { return ids_.size() > before; }));
    EXPECT_EQ(on_main<std::string>(app, [&] { return ids_.empty() ? "" : ids_.back(); }), "print");

    // The first window's menus were never opened.
    EXPECT_TRUE(app.run_on_main([&] {
                     // The first window shares the model, but its menus stay empty because it
                     // never opened one.
                     for (GtkWidget* title : titles_of(*first))
                       EXPECT_TRUE(
                           children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(title))).empty());
                   })
                    .has_value());
  });
}

TEST_F(GtkAppMenu, ABadMenuIsRefusedAndTheOldOneStays) {
  // Each row pairs a fragment that the error must contain with a menu to refuse: a top-level item
  // that is not a submenu, an empty id, an id with a space, one id used twice, an unknown key, and
  // a predefined item with no role.
  const std::pair<const char*, std::vector<M>> bad[] = {
      {"only submenus", {M::item("print", "Print")}},
      {"has no id", {M::submenu("File", {M::item("", "Print")})}},
      {"may hold only", {M::submenu("File", {M::item("print now", "Print")})}},
      {"used twice",
       {M::submenu("File", {M::item("print", "Print")}),
        M::submenu("View", {M::check("print", "Print", false)})}},
      {"Banana", {M::submenu("File", {M::item("print", "Print", "CmdOrCtrl+Banana")})}},
      {"no role", {M::submenu("File", {M::predefined(R::None)})}},
  };
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    // The current model is kept so that each refusal can be checked to leave the same menubar in
    // place.
    GMenuModel* first =
        on_main<GMenuModel*>(app, [&] { return gtk_application_get_menubar(gtk_app_of(app)); });
    for (const auto& [why, menu] : bad) {
      SCOPED_TRACE(why);
      const auto refused = bar.set_menu_bar(menu, about_info());
      ASSERT_FALSE(refused.has_value());
      // The refusal text must name the cause, so a menu refused for the wrong reason still fails.
      EXPECT_NE(refused.error().find(why), std::string::npos) << refused.error();
      EXPECT_EQ(
          on_main<GMenuModel*>(app, [&] { return gtk_application_get_menubar(gtk_app_of(app)); }),
          first);
      // The old actions stay registered after a refusal, so the refusal really is whole.
      EXPECT_TRUE(on_main<bool>(app, [&] {
        return g_action_group_has_action(G_ACTION_GROUP(gtk_app_of(app)), "menu.zoom-in");
      }));
    }
    // A good menu replaces the old one with its actions and shortcuts.
    ASSERT_TRUE(
        bar.set_menu_bar({M::submenu("File", {M::item("print", "Print", "CmdOrCtrl+Shift+P")})},
                         about_info())
            .has_value());
    EXPECT_TRUE(app.run_on_main([&] {
                     GtkApplication* a = gtk_app_of(app);
                     EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(a), "menu.zoom-in"));
                     EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(a), "role.quit"));
                     EXPECT_EQ(accels_for(a, "app.menu.zoom-in"), Strings{});
                     EXPECT_EQ(accels_for(a, "app.menu.print"), Strings{"<Primary><Shift>p"});
                   })
                    .has_value());
    activate(app, "menu.print");
  });
  // Only print was activated, once the new menu was in place.
  EXPECT_EQ(ids_, Strings{"print"});
}

TEST_F(GtkAppMenu, AboutShowsTheAboutInformationOnce) {
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    const auto window = app.build_window(window_spec("main"));
    ASSERT_TRUE(window.has_value());
    // The second activation must reuse the dialog the first one opened, and exactly one about
    // dialog is counted below.
    activate(app, "role.about");
    activate(app, "role.about");
    EXPECT_TRUE(app.run_on_main([&] {
                     GtkAboutDialog* about = bar.about_dialog();
                     ASSERT_NE(about, nullptr);
                     EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Tavrin_Test");
                     EXPECT_STREQ(gtk_about_dialog_get_version(about), "1.2.3");
                     EXPECT_STREQ(gtk_about_dialog_get_copyright(about), "© 2025 Tavrin");
                     EXPECT_STREQ(gtk_about_dialog_get_website(about), "https://www.tavrin.net/");
                     EXPECT_STREQ(gtk_about_dialog_get_website_label(about), "www.tavrin.net");
                     GdkPixbuf* logo = gtk_about_dialog_get_logo(about);
                     ASSERT_NE(logo, nullptr);
                     EXPECT_EQ(gdk_pixbuf_get_width(logo), 2);
                     // The dialog is made transient for the window that was built, the only one
                     // open here.
                     EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(about)),
                               gtk_window_of(**window));
                     int abouts = 0;
                     GList* tops = gtk_window_list_toplevels();
                     for (GList* t = tops; t != nullptr; t = t->next)
                       if (GTK_IS_ABOUT_DIALOG(t->data)) ++abouts;
                     g_list_free(tops);
                     EXPECT_EQ(abouts, 1);
                     // The response is emitted synchronously, and the bar drops its dialog in
                     // reaction, so about_dialog() is null right after.
                     gtk_dialog_response(GTK_DIALOG(about), GTK_RESPONSE_DELETE_EVENT);
                     EXPECT_EQ(bar.about_dialog(), nullptr);
                   })
                    .has_value());
  });
}

TEST_F(GtkAppMenu, CloseWindowClosesTheActiveWindowOnly) {
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    const auto a = app.build_window(window_spec("a"));
    const auto b = app.build_window(window_spec("b"));
    ASSERT_TRUE(a.has_value() && b.has_value());
    // a is presented first and b last, each waited on until it is the active window, so b ends up
    // active.
    for (const auto& active : {*a, *b}) {
      ASSERT_TRUE(eventually_on_main(app, [&] {
        gtk_window_present(gtk_window_of(*active));
        return gtk_application_get_active_window(gtk_app_of(app)) == gtk_window_of(*active);
      }));
    }
    // Only the active window, b, closes, leaving a as the single label.
    activate(app, "role.close-window");
    EXPECT_TRUE(eventually_on_main(app, [&] { return app.window_labels() == Strings{"a"}; }));
  });
}

TEST_F(GtkAppMenu, WindowItemsAskTheWindowManagerAndToggle) {
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    std::unique_ptr<FakeWindowManager> wm;
    // The fake window manager is made and later destroyed on the main thread. It records the
    // requests the window sends.
    EXPECT_TRUE(app.run_on_main([&] { wm = std::make_unique<FakeWindowManager>(); }).has_value());
    const auto window = app.build_window(window_spec("main"));
    ASSERT_TRUE(window.has_value());
    GtkWindow* w = on_main<GtkWindow*>(app, [&] { return gtk_window_of(**window); });
    ASSERT_TRUE(eventually_on_main(app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(w)); }));
    // Polls the GdkWindow state until the flag is set or cleared, as wanted.
    const auto in_state = [&](GdkWindowState state, bool wanted) {
      return eventually_on_main(app, [&] {
        return ((gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))) & state) != 0) ==
               wanted;
      });
    };
    // Each role toggles: the first activation sets the state and the second clears it.
    activate(app, "role.fullscreen");
    EXPECT_TRUE(in_state(GDK_WINDOW_STATE_FULLSCREEN, true));
    activate(app, "role.fullscreen");
    EXPECT_TRUE(in_state(GDK_WINDOW_STATE_FULLSCREEN, false));
    activate(app, "role.maximize");
    EXPECT_TRUE(in_state(GDK_WINDOW_STATE_MAXIMIZED, true));
    activate(app, "role.maximize");
    EXPECT_TRUE(in_state(GDK_WINDOW_STATE_MAXIMIZED, false));
    activate(app, "role.minimize");
    // Mapping the window asks for a state of its own, in its own time.
    const auto asked = [&] {
      Strings out;
      for (const auto& r : wm->requests)
        if (r != "remove _NET_WM_STATE_HIDDEN") out.push_back(r);
      return out;
    };
    // Five requests are expected: two for fullscreen, two for maximize, and the iconify from
    // minimize, whose window state is not checked.
    EXPECT_TRUE(eventually_on_main(app, [&] { return asked().size() == 5; }));
    EXPECT_EQ(
        on_main<Strings>(app, asked),
        (Strings{"add _NET_WM_STATE_FULLSCREEN", "remove _NET_WM_STATE_FULLSCREEN",
                 "add _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ",
                 "remove _NET_WM_STATE_MAXIMIZED_VERT _NET_WM_STATE_MAXIMIZED_HORZ", "iconify"}));
    // Destroyed on the main thread while the loop still runs.
    EXPECT_TRUE(app.run_on_main([&] { wm.reset(); }).has_value());
  });
}

TEST_F(GtkAppMenu, BringAllToFrontLeavesHiddenWindowsAndTheActiveOneOnTop) {
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    const auto a = app.build_window(window_spec("a"));
    const auto b = app.build_window(window_spec("b"));
    const auto hidden = app.build_window(window_spec("hidden", false));
    ASSERT_TRUE(a.has_value() && b.has_value() && hidden.has_value());
    // a is presented last and so is active before the action.
    for (const auto& w : {*b, *a}) {
      ASSERT_TRUE(eventually_on_main(app, [&] {
        gtk_window_present(gtk_window_of(*w));
        return gtk_window_is_active(gtk_window_of(*w));
      }));
    }
    // The action must keep a active, leave b mapped and leave the hidden window unshown.
    activate(app, "role.bring-all-to-front");
    // Give focus changes, had there been any, time to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(app.run_on_main([&] {
                     EXPECT_TRUE(gtk_window_is_active(gtk_window_of(**a)));
                     EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(gtk_window_of(**b))));
                     EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtk_window_of(**hidden))));
                   })
                    .has_value());
  });
}

// The "ready" title marks a finished load. Textarea a holds text and textarea b starts empty.
constexpr const char* kEditPage =
    "<html><head><title>ready</title></head><body>"
    "<textarea id=a>tavrin text</textarea><textarea id=b></textarea></body></html>";

TEST_F(GtkAppMenu, EditItemsEditTheActiveWebView) {
  run([&](App& app, AppMenuBar& bar) {
    ASSERT_TRUE(bar.set_menu_bar(program_menu(false), about_info()).has_value());
    const auto window = app.build_window(window_spec("main"));
    ASSERT_TRUE(window.has_value());
    // Loading happens on the main thread. The base URI gives the page a web origin, and the cast
    // throws if the window holds no web view.
    WebKitWebView* view = on_main<WebKitWebView*>(app, [&] {
      auto* v = dynamic_cast<platform::WebWindow&>(**window).web_view();
      webkit_web_view_load_html(v, kEditPage, "http://localhost/");
      return v;
    });
    const auto title = [&] {
      return on_main<std::string>(app, [&] {
        const char* t = webkit_web_view_get_title(view);
        return std::string(t ? t : "");
      });
    };
    // Script results are not awaited; the scripts only move focus.
    const auto run_script = [&](const std::string& script) {
      EXPECT_TRUE(app.run_on_main([&] {
                       webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr);
                     })
                      .has_value());
    };
    // The value of b shows in the title after every command.
    const auto b_becomes = [&](const std::string& value) {
      // JavaScript runs asynchronously, so each poll writes b's value into the title again and
      // reads a title that may lag by a poll.
      const std::string wanted = "b:[" + value + "]";
      const bool seen = eventually_on_main(app, [&] {
        webkit_web_view_evaluate_javascript(
            view, "document.title = 'b:[' + document.getElementById('b').value + ']'", -1, nullptr,
            nullptr, nullptr, nullptr, nullptr);
        const char* t = webkit_web_view_get_title(view);
        return t != nullptr && wanted == t;
      });
      EXPECT_TRUE(seen) << "wanted " << wanted << ", title " << title();
    };
    // The page must finish loading before the focus scripts run, or they would find no textareas.
    ASSERT_TRUE(eventually_on_main(app, [&] {
      const char* t = webkit_web_view_get_title(view);
      return t != nullptr && std::string(t) == "ready";
    }));
    // Select-all and copy act on a, the focused field; paste then goes into b after the focus
    // moves.
    run_script("document.getElementById('a').focus()");
    activate(app, "role.select-all");
    activate(app, "role.copy");
    run_script("document.getElementById('b').focus()");
    activate(app, "role.paste");
    b_becomes("tavrin text");
    // Cut empties b, undo brings a's text back, and redo empties b again, all through the active
    // web view.
    activate(app, "role.select-all");
    activate(app, "role.cut");
    b_becomes("");
    activate(app, "role.undo");
    b_becomes("tavrin text");
    activate(app, "role.redo");
    b_becomes("");
  });
}

// The services as the GTK app installs them before its setup step.
TEST(GtkServices, TheAppManagesItsServicesBeforeSetup) {
  struct FakeDialogs final : platform::Dialogs {
    // Returns 7 for any dialog. Only the pointer's identity is checked, so the value is never
    // read.
    std::optional<std::size_t> show(const platform::MessageDialog&) override { return 7; }
  };
  auto fake = std::make_shared<FakeDialogs>();
  Harness h;
  // The dialogs service is set on the builder before the run, and the app must keep it while
  // filling in the services left empty.
  h.builder().services().dialogs = fake;
  bool managed = false;
  bool fake_kept = false;
  h.builder().setup([&](App& app) -> VoidResult {
    const platform::Services& services = app.services();
    // Menu bar, desktop, trays and folder picker must all be present by the time setup runs.
    managed = services.menu_bar && services.desktop && services.trays && services.folder_picker;
    fake_kept = services.dialogs == fake;
    app.exit(0);
    return Ok{};
  });
  h.run();
  EXPECT_TRUE(managed);
  EXPECT_TRUE(fake_kept);
}

TEST(GtkServices, QuitAsksToEndWithoutACode) {
  // Runs once letting the quit through and once refusing it.
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "let through");
    Harness h;
    Strings events;
    h.builder().setup([&](App& app) -> VoidResult {
      const auto bar = app.services().menu_bar;
      // The menu holds only the Quit item, and the about information is left empty.
      const auto set = bar ? bar->set_menu_bar({M::submenu("App", {M::predefined(R::Quit)})}, {})
                           : unexpected("the app has no menu bar");
      // Without a menu bar the failure is recorded and the app exits, so that the run still ends.
      if (!set) {
        ADD_FAILURE() << set.error();
        app.exit(0);
        return Ok{};
      }
      // The activation comes from a worker through run_on_main, after setup has returned and the
      // loop is running.
      app.tasks().spawn([&app] {
        EXPECT_TRUE(app.run_on_main([&] {
                         g_action_group_activate_action(G_ACTION_GROUP(gtk_app_of(app)),
                                                        "role.quit", nullptr);
                       })
                        .has_value());
      });
      return Ok{};
    });
    const auto end = h.run([&](App& app, platform::RunEvent& e) {
      events.push_back(describe(e));
      // Only the codeless request from Quit is refused. The request that app.exit(3) makes carries
      // a code and goes through; refusing it too would never end the loop.
      if (refuse && e.kind() == platform::RunEvent::Kind::ExitRequested && !e.exit_code()) {
        e.prevent_exit();
        app.exit(3);
      }
    });
    if (refuse) {
      // When refused, quit's request without a code is followed by the coded request of exit(3),
      // and the run ends with 3.
      EXPECT_EQ(events, (Strings{"exit-requested none", "exit-requested 3", "exit"}));
      EXPECT_EQ(end.code, 3);
    } else {
      // When let through, the request without a code ends the run with 0.
      EXPECT_EQ(events, (Strings{"exit-requested none", "exit"}));
      EXPECT_EQ(end.code, 0);
    }
  }
}

}  // namespace
}  // namespace tavrin::test
