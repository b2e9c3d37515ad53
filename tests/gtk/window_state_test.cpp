// The window-state component: the file's form, and a real window's size, place, maximized
// and full-screen state kept from one run to the next.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child.h"
#include "harness.h"
#include "shell/window_state_file.h"
#include "temp_home.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::App;
using platform::WindowGeometry;
using VoidResult = Result<void, std::string>;

// Each text is parsed. When an entry is expected, it must match, and serializing then reparsing
// must reproduce the same map. Otherwise "main" must be absent.
TEST(WindowStateFile, ReadsLenientlyAndWritesWhatItReads) {
  struct Case {
    const char* text;
    std::optional<WindowGeometry> main;
  };
  const Case cases[] = {
      {R"({"main":{"width":900,"height":650,"x":120,"y":-80,"maximized":true,"fullscreen":false}})",
       WindowGeometry{900, 650, 120, -80, true, false}},
      {R"({"main":{"width":900,"height":650}})", WindowGeometry{900, 650, {}, {}, false, false}},
      // A place needs both coordinates; flags that are not booleans are off.
      {R"({"main":{"width":900,"height":650,"x":5,"maximized":"yes"}})",
       WindowGeometry{900, 650, {}, {}, false, false}},
      {R"({"main":{"width":900,"height":650,"x":5,"y":99999}})",
       WindowGeometry{900, 650, {}, {}, false, false}},
      {R"({"main":{"width":0,"height":650}})", std::nullopt},
      {R"({"main":{"width":900.5,"height":650}})", std::nullopt},
      {R"({"main":{"width":40000,"height":650}})", std::nullopt},
      {R"({"main":{"height":650}})", std::nullopt},
      {R"({"main":[900,650]})", std::nullopt},
      {R"([{"main":{"width":900,"height":650}}])", std::nullopt},
      {R"({"main":{"width":900,"height":650})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto states = platform::parse_window_states(c.text);
    const auto it = states.find("main");
    if (!c.main) {
      EXPECT_EQ(it, states.end());
      continue;
    }
    ASSERT_NE(it, states.end());
    EXPECT_EQ(it->second, *c.main);
    EXPECT_EQ(platform::parse_window_states(platform::serialize_window_states(states)), states);
  }
}

// The file starts with an entry for another window and a 1x1 main entry. After put and save, main
// is replaced, the other entry survives without a place, and the folder holds only the one file.
TEST(WindowStateFile, StoreKeepsOtherEntriesAndReplacesTheFile) {
  TempHome home;
  const fs::path file = fs::path(home.path()) / "settings" / ".window-state.json";
  fs::create_directories(file.parent_path());
  write_file(file.string(),
             R"({"other":{"width":300,"height":200},"main":{"width":1,"height":1}})");
  platform::WindowStateStore store(file);
  store.put("main", WindowGeometry{800, 600, 10, 20, false, true});
  ASSERT_TRUE(store.save().has_value());
  const auto states = platform::parse_window_states(read_file(file.string()));
  EXPECT_EQ(states.at("main"), (WindowGeometry{800, 600, 10, 20, false, true}));
  EXPECT_EQ(states.at("other"), (WindowGeometry{300, 200, {}, {}, false, false}));
  // Exactly one directory entry means that no temporary file is left beside the saved one.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
}

// Every window starts centered at 1000x700, so any restored geometry must visibly override these
// defaults.
platform::WindowSpec spec_for(const std::string& label, bool visible) {
  platform::WindowSpec params;
  params.label = label;
  params.url = "about:blank";
  params.title = label;
  params.inner_size = {1000, 700};
  params.centered = true;
  params.visible = visible;
  return params;
}

// Passed to window_state so that only the window labelled main is stored; portal-1 is never
// written.
bool is_main(std::string_view label) { return label == "main"; }

struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
  bool mapped = false;
};

// Reads size and position as GTK reports them; mapped tells whether the window is on screen yet.
Geometry geometry_of(platform::Window& window) {
  GtkWindow* w = gtk_window_of(window);
  Geometry g;
  gtk_window_get_size(w, &g.width, &g.height);
  gtk_window_get_position(w, &g.x, &g.y);
  g.mapped = gtk_widget_get_mapped(GTK_WIDGET(w));
  return g;
}

// Each test gets a fresh TempHome, so the state file starts absent unless the test writes it.
class GtkWindowState : public ::testing::Test {
 protected:
  fs::path folder() const { return fs::path(home_.path()) / ".config" / "net.tavrin.test"; }
  fs::path file() const { return folder() / ".window-state.json"; }
  std::optional<WindowGeometry> saved(const std::string& label) const {
    const auto states = platform::parse_window_states(read_file(file().string()));
    const auto it = states.find(label);
    // A label missing from the parsed file gives nullopt.
    if (it == states.end()) return std::nullopt;
    return it->second;
  }
  TempHome home_;
};

TEST_F(GtkWindowState, SizeAndPlaceComeBackForMainOnly) {
  {
    // The inner block destroys the first harness before the file is checked, so whatever is saved
    // when that run ends is on disk.
    Harness h;
    h.builder().window_state(is_main, folder());
    h.builder().setup([](App& app) -> VoidResult {
      const auto main = app.build_window(spec_for("main", true));
      const auto other = app.build_window(spec_for("portal-1", true));
      if (!main || !other) return unexpected("no windows");
      // Waits until the window is mapped, then resizes and moves both windows on the main thread.
      app.tasks().spawn([&app, main = *main, other = *other] {
        EXPECT_TRUE(eventually_on_main(app, [&] { return geometry_of(*main).mapped; }));
        EXPECT_TRUE(app.run_on_main([&] {
                         gtk_window_resize(gtk_window_of(*main), 900, 650);
                         gtk_window_move(gtk_window_of(*main), 120, 80);
                         gtk_window_move(gtk_window_of(*other), 30, 30);
                       })
                        .has_value());
        // Waits for GTK to report the new geometry before exiting, so the state saved on exit is
        // the changed one.
        EXPECT_TRUE(eventually_on_main(app, [&] {
          const auto g = geometry_of(*main);
          return g.width == 900 && g.height == 650 && g.x == 120 && g.y == 80;
        }));
        app.exit(0);
      });
      return Ok{};
    });
    EXPECT_EQ(h.run().code, 0);
  }
  ASSERT_EQ(saved("main"), (WindowGeometry{900, 650, 120, 80, false, false}))
      << read_file(file().string());
  // portal-1 was moved too, but is_main rejects it, so it has no entry.
  EXPECT_EQ(saved("portal-1"), std::nullopt);

  Harness h;
  h.builder().window_state(is_main, folder());
  Geometry restored;
  h.builder().setup([&](App& app) -> VoidResult {
    const auto main = app.build_window(spec_for("main", true));
    if (!main) return unexpected(main.error());
    app.tasks().spawn([&app, &restored, main = *main] {
      // Mapped first, sized and placed when the window manager's configure arrives.
      EXPECT_TRUE(eventually_on_main(app, [&] {
        const Geometry g = geometry_of(*main);
        return g.mapped && g.width == 900 && g.height == 650 && g.x == 120 && g.y == 80;
      }));
      EXPECT_TRUE(app.run_on_main([&] { restored = geometry_of(*main); }).has_value());
      app.exit(0);
    });
    return Ok{};
  });
  h.run();
  EXPECT_EQ(restored.width, 900);
  EXPECT_EQ(restored.height, 650);
  EXPECT_EQ(restored.x, 120);
  EXPECT_EQ(restored.y, 80);
}

// The loop runs once for maximized and once for full screen, with a stored normal size of 700x500
// at 40,40 and the two flags set opposite to each other.
TEST_F(GtkWindowState, MaximizedAndFullScreenComeBackAndTheNormalSizeStays) {
  for (const bool fullscreen : {false, true}) {
    SCOPED_TRACE(fullscreen ? "full screen" : "maximized");
    fs::create_directories(folder());
    const WindowGeometry stored{700, 500, 40, 40, !fullscreen, fullscreen};
    write_file(file().string(), platform::serialize_window_states({{"main", stored}}));
    Harness h;
    h.builder().window_state(is_main, folder());
    bool in_state = false;
    h.builder().setup([&](App& app) -> VoidResult {
      const auto main = app.build_window(spec_for("main", true));
      if (!main) return unexpected(main.error());
      app.tasks().spawn([&, main = *main] {
        in_state = eventually_on_main(app, [&] {
          // The GdkWindow is null until the widget is realized, so the check must handle null
          // before reading the state bits.
          GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(gtk_window_of(*main)));
          const auto wanted = fullscreen ? GDK_WINDOW_STATE_FULLSCREEN : GDK_WINDOW_STATE_MAXIMIZED;
          return w != nullptr && (gdk_window_get_state(w) & wanted) != 0;
        });
        app.exit(0);
      });
      return Ok{};
    });
    h.run();
    EXPECT_TRUE(in_state);
    // After the run, the file still holds the normal size and place rather than the maximized or
    // full-screen size.
    EXPECT_EQ(saved("main"), stored);
  }
}

TEST_F(GtkWindowState, AChangeIsWrittenWhileTheWindowIsOpen) {
  Harness h;
  h.builder().window_state(is_main, folder());
  bool written = false;
  h.builder().setup([&](App& app) -> VoidResult {
    const auto main = app.build_window(spec_for("main", true));
    if (!main) return unexpected(main.error());
    app.tasks().spawn([&, main = *main] {
      EXPECT_TRUE(eventually_on_main(app, [&] { return geometry_of(*main).mapped; }));
      EXPECT_TRUE(
          app.run_on_main([&] { gtk_window_resize(gtk_window_of(*main), 777, 555); }).has_value());
      // Polls the file up to 500 times at 20 ms, about 10 s, while the window is still open, so
      // this passes only if the change is written before exit.
      for (int i = 0; i < 500 && !written; ++i) {
        const auto g = saved("main");
        written = g && g->width == 777 && g->height == 555 && !g->maximized;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      app.exit(0);
    });
    return Ok{};
  });
  h.run();
  EXPECT_TRUE(written) << read_file(file().string());
}

TEST_F(GtkWindowState, APlaceOffEveryMonitorIsNotUsed) {
  fs::create_directories(folder());
  // A place of 20000,20000 lies outside any monitor. The stored size must still apply, but that
  // place must not be used.
  write_file(file().string(),
             platform::serialize_window_states({{"main", {640, 480, 20000, 20000, false, false}}}));
  Harness h;
  h.builder().window_state(is_main, folder());
  Geometry g;
  h.builder().setup([&](App& app) -> VoidResult {
    const auto main = app.build_window(spec_for("main", true));
    if (!main) return unexpected(main.error());
    app.tasks().spawn([&, main = *main] {
      EXPECT_TRUE(eventually_on_main(app, [&] { return geometry_of(*main).mapped; }));
      EXPECT_TRUE(app.run_on_main([&] { g = geometry_of(*main); }).has_value());
      app.exit(0);
    });
    return Ok{};
  });
  h.run();
  EXPECT_EQ(g.width, 640);
  EXPECT_EQ(g.height, 480);
  EXPECT_LT(g.x, 20000);
  EXPECT_LT(g.y, 20000);
}

}  // namespace
}  // namespace tavrin::test
