// In-process runs of the real GTK application: build it, run its loop to the end, look at
// what happened.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "shell/app_builder.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/gtk/web_window.h"

namespace tavrin::test {

// A valid application id that no other run of the tests uses.
std::string unique_app_id();

// "exit", "exit-requested 5", "exit-requested none", "reopen".
std::string describe(const platform::RunEvent& event);

class Harness {
 public:
  Harness();
  platform::AppBuilder& builder() { return *builder_; }
  // What build() gets; a fresh application id, no pages and no command permissions.
  platform::AppConfig& config() { return config_; }
  // Builds the app and runs its loop; a loop still running after `limit` is ended with code 99.
  platform::LoopEnd run(platform::RunEventFn on_run_event = {},
                        std::chrono::seconds limit = std::chrono::seconds(30));
  // The GTK application while run() runs.
  platform::GtkApp* app() { return app_; }

 private:
  platform::GtkPlatform platform_;
  std::unique_ptr<platform::AppBuilder> builder_;
  platform::AppConfig config_;
  platform::GtkApp* app_ = nullptr;
};

// The GtkWindow of a shell window; main thread.
GtkWindow* gtk_window_of(platform::Window& window);

// Polls `done` (run on the main thread) from a worker until it holds or `timeout` passes.
template <class F>
bool eventually_on_main(platform::App& app, F done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  bool unreachable = false;
  const bool held = eventually(
      [&] {
        bool ok = false;
        unreachable = !app.run_on_main([&] { ok = done(); });
        return ok || unreachable;
      },
      timeout, std::chrono::milliseconds(20));
  return held && !unreachable;
}

}  // namespace tavrin::test
