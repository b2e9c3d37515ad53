/*
 * Harness builds a GTK app for one test under an application id of its own and runs its event
 * loop. A watchdog records a failure and exits with 99 when the loop is still running at the time
 * limit. Any app call made after the loop ended is reported as a failure. app_ points at the
 * running app only while run is inside the loop. describe turns a run event into text for
 * messages, and gtk_window_of reaches the GtkWindow behind a window.
 */
#include "harness.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace tavrin::test {

// Process id plus a per-process counter. For example, the third harness in process 4242 gets
// net.tavrin.test.p4242.n3, so parallel test processes and successive harnesses do not share an
// id.
std::string unique_app_id() {
  static std::atomic<int> counter{0};
  return "net.tavrin.test.p" + std::to_string(::getpid()) + ".n" + std::to_string(++counter);
}

std::string describe(const platform::RunEvent& event) {
  switch (event.kind()) {
    case platform::RunEvent::Kind::Exit:
      return "exit";
    case platform::RunEvent::Kind::Reopen:
      return "reopen";
    case platform::RunEvent::Kind::ExitRequested:
      return "exit-requested " +
             (event.exit_code() ? std::to_string(*event.exit_code()) : std::string("none"));
  }
  return "?";
}

Harness::Harness()
    : platform_({"gtk_tests"}),
      builder_(platform_.app_builder()),
      config_{unique_app_id(), "Tavrin Test", std::nullopt} {}

platform::LoopEnd Harness::run(platform::RunEventFn on_run_event, std::chrono::seconds limit) {
  auto built = builder_->build(config_);
  if (!built) {
    ADD_FAILURE() << "build failed: " << built.error();
    // A failed build records the error and returns a default LoopEnd without running anything.
    return {};
  }
  auto& app = dynamic_cast<platform::GtkApp&>(**built);
  app_ = &app;
  // A test whose flow goes on after its loop ended has lost track of the app.
  app.on_late_call([](const char* call) {
    ADD_FAILURE() << "app." << call << "() was called after the event loop had ended";
  });
  // The timeout uses the default main context. Returning G_SOURCE_REMOVE makes it fire at most
  // once.
  const guint watchdog = g_timeout_add_seconds(
      static_cast<guint>(limit.count()),
      [](gpointer a) -> gboolean {
        ADD_FAILURE() << "the event loop was still running at the time limit";
        static_cast<platform::GtkApp*>(a)->exit(99);
        return G_SOURCE_REMOVE;
      },
      &app);
  const auto end = app.run_loop(std::move(on_run_event));
  // After firing, the source has already removed itself, so it is removed here only if it still
  // exists.
  if (g_main_context_find_source_by_id(nullptr, watchdog) != nullptr) g_source_remove(watchdog);
  app_ = nullptr;
  return end;
}

// Throws std::bad_cast unless the window is a WebWindow.
GtkWindow* gtk_window_of(platform::Window& window) {
  return dynamic_cast<platform::WebWindow&>(window).gtk_window();
}

}  // namespace tavrin::test
