// Run events in the order the loop gives them: exit requests with and without a code, their
// refusal, the last window closing, reopening, and the exit event.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace tavrin::test {
namespace {

using platform::App;
using platform::RunEvent;
using VoidResult = Result<void, std::string>;
using Events = std::vector<std::string>;

// Every test here that builds a window uses this spec. The label "main" is what the closing test
// looks up after the close and what the two-window test builds a second time to show that a label
// already in use is refused. The visible flag lets the closing test cover a hidden window and a
// shown one.
platform::WindowSpec main_spec(bool visible) {
  platform::WindowSpec params;
  params.label = "main";
  params.url = "about:blank";
  params.title = "Main";
  params.inner_size = {640, 480};
  params.visible = visible;
  return params;
}

// The exit comes from a worker task, not the main thread. The callback still sees the request with
// its code, then the exit event, and run returns that code with no restart.
TEST(GtkRunEvents, ExitWithACodeIsRequestedThenEnds) {
  Harness h;
  h.builder().setup([](App& app) -> VoidResult {
    app.tasks().spawn([&app] { app.exit(5); });
    return Ok{};
  });
  Events events;
  const auto end = h.run([&](App&, RunEvent& e) { events.push_back(describe(e)); });
  EXPECT_EQ(events, (Events{"exit-requested 5", "exit"}));
  EXPECT_EQ(end.code, 5);
  EXPECT_FALSE(end.restart);
}

// kill, a logout and a closed terminal end the program the normal way: an exit request that
// carries a code, so nothing refuses it, then the exit event that stops what the program runs.
TEST(GtkRunEvents, EndSignalsAreANormalExit) {
  // Each signal gets its own harness and run. The expected events show the signal's request
  // carries code 0, so the callback's refusal of codeless requests never fires, and the run ends
  // with 0.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Harness h;
    h.builder().setup([sig](App& app) -> VoidResult {
      app.tasks().spawn([sig] { ::kill(::getpid(), sig); });
      return Ok{};
    });
    Events events;
    const auto end = h.run([&](App&, RunEvent& e) {
      events.push_back(describe(e));
      // A request without a code is refused, as while the hub runs.
      if (!e.exit_code()) e.prevent_exit();
    });
    EXPECT_EQ(events, (Events{"exit-requested 0", "exit"}));
    EXPECT_EQ(end.code, 0);
    EXPECT_FALSE(end.restart);
  }
}

// Here exit(5) is called inside setup, before the loop runs, and the request still reaches the
// callback once the loop starts.
TEST(GtkRunEvents, ARefusedRequestKeepsTheLoopRunning) {
  Harness h;
  h.builder().setup([](App& app) -> VoidResult {
    app.exit(5);
    return Ok{};
  });
  Events events;
  const auto end = h.run([&](App& app, RunEvent& e) {
    events.push_back(describe(e));
    // Only 5 is refused, so the later exit(6) goes through and sets the final code. The "still
    // running" entry between the two requests shows that the refusal kept the loop alive.
    if (e.exit_code() == 5) {
      e.prevent_exit();
      // Only a loop that still runs delivers this.
      app.post_to_main([&app, &events] {
        events.push_back("still running");
        app.exit(6);
      });
    }
  });
  EXPECT_EQ(events, (Events{"exit-requested 5", "still running", "exit-requested 6", "exit"}));
  EXPECT_EQ(end.code, 6);
}

// This runs four times: a hidden or a shown window, each refused or not. Closing the only window
// fires its window event first, then an exit request with no code.
TEST(GtkRunEvents, TheLastWindowClosingAsksWithoutACode) {
  for (const bool visible : {false, true}) {
    for (const bool refuse : {false, true}) {
      SCOPED_TRACE(std::string(visible ? "shown" : "hidden") + (refuse ? ", refused" : ""));
      Harness h;
      Events events;
      h.builder().setup([&](App& app) -> VoidResult {
        const auto built = app.build_window(main_spec(visible));
        if (!built) return unexpected(built.error());
        EXPECT_TRUE((*built)
                        ->on_window_event(
                            [&](const platform::WindowEvent&) { events.push_back("destroyed"); })
                        .has_value());
        app.tasks().spawn([window = *built] { EXPECT_TRUE(window->close().has_value()); });
        return Ok{};
      });
      const auto end = h.run([&](App& app, RunEvent& e) {
        events.push_back(describe(e));
        // The refusal applies only to a codeless ExitRequested. By then the window has already
        // left the app's table. The exit(3) that follows asks again with a code, which this check
        // lets through.
        if (refuse && !e.exit_code() && e.kind() == RunEvent::Kind::ExitRequested) {
          e.prevent_exit();
          EXPECT_EQ(app.window("main"), nullptr);
          EXPECT_TRUE(app.window_labels().empty());
          app.exit(3);
        }
      });
      const Events expected =
          refuse ? Events{"destroyed", "exit-requested none", "exit-requested 3", "exit"}
                 : Events{"destroyed", "exit-requested none", "exit"};
      EXPECT_EQ(events, expected);
      // A codeless request that nobody refuses ends the run with code 0.
      EXPECT_EQ(end.code, refuse ? 3 : 0);
    }
  }
}

TEST(GtkRunEvents, ClosingOneOfTwoWindowsAsksNothing) {
  Harness h;
  Events events;
  h.builder().setup([&](App& app) -> VoidResult {
    auto params = main_spec(false);
    const auto first = app.build_window(params);
    params.label = "portal-1";
    const auto second = app.build_window(params);
    params.label = "main";
    const auto again = app.build_window(params);
    // Labels are unique: a second "main" fails while the first still exists. The labels are listed
    // as "main", "portal-1".
    EXPECT_FALSE(again.has_value());
    if (!first || !second) return unexpected("no windows");
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "portal-1"}));
    app.tasks().spawn([&app, w = *second] {
      EXPECT_TRUE(w->close().has_value());
      EXPECT_FALSE(w->title().has_value());  // a closed window's calls fail
      // The close completes on the main thread, so the worker polls there until "portal-1" is
      // gone. The expected events then hold no codeless request, which shows that one of two
      // windows closing asks nothing.
      EXPECT_TRUE(eventually_on_main(app, [&] { return app.window("portal-1") == nullptr; }));
      app.post_to_main([&app] { app.exit(0); });
    });
    return Ok{};
  });
  h.run([&](App&, RunEvent& e) { events.push_back(describe(e)); });
  EXPECT_EQ(events, (Events{"exit-requested 0", "exit"}));
}

TEST(GtkRunEvents, ActivateWhileRunningIsAReopen) {
  Harness h;
  h.builder().setup([&](App& app) -> VoidResult {
    // Activating the GApplication while it already runs reaches the callback as Reopen. The
    // callback exits on that event, which gives the three expected events.
    app.post_to_main([&h] { g_application_activate(G_APPLICATION(h.app()->gtk_application())); });
    return Ok{};
  });
  Events events;
  h.run([&](App& app, RunEvent& e) {
    events.push_back(describe(e));
    if (e.kind() == RunEvent::Kind::Reopen) app.exit(0);
  });
  EXPECT_EQ(events, (Events{"reopen", "exit-requested 0", "exit"}));
}

TEST(GtkRunEvents, WindowsAreGoneWhenTheLoopEnds) {
  Harness h;
  std::shared_ptr<platform::Window> kept;
  h.builder().setup([&](App& app) -> VoidResult {
    auto built = app.build_window(main_spec(true));
    if (!built) return unexpected(built.error());
    kept = *built;
    EXPECT_EQ(kept->title().value(), "Main");
    EXPECT_TRUE(kept->set_title("Renamed").has_value());
    EXPECT_EQ(kept->title().value(), "Renamed");
    app.exit(0);
    return Ok{};
  });
  std::vector<std::string> labels_at_exit{"?"};
  h.run([&](App& app, RunEvent& e) {
    // labels_at_exit starts as {"?"}, so if no Exit event ever came the empty check below would
    // fail.
    if (e.kind() == RunEvent::Kind::Exit) labels_at_exit = app.window_labels();
  });
  EXPECT_TRUE(labels_at_exit.empty());
  ASSERT_NE(kept, nullptr);
  // The shared_ptr keeps the object alive past the loop, but its calls fail once the windows are
  // gone.
  EXPECT_FALSE(kept->url().has_value());
}

}  // namespace
}  // namespace tavrin::test
