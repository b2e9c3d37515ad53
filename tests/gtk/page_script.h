// Asking a real window's page for values from a test's worker thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"

namespace tavrin::test {

// Runs `body` as the body of an async function in the window's page (so it may `await`) and
// gives its result as JSON ("undefined" for no value), or none when it threw or timed out.
std::optional<std::string> page_value(platform::App& app, platform::Window& window,
                                      std::string_view body,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Polls `body` until it gives `expected` (JSON text); true when it did within `timeout`.
bool page_reaches(platform::App& app, platform::Window& window, std::string_view body,
                  std::string_view expected,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A person's press: a real press and release of the first mouse button, as GTK events into the
// window's web view, at the middle of the element `selector` names (scrolled into view first).
// Unlike a script's click (and WebKit's own script calls, which count as a gesture) the shell
// sees it as input. False when there is no such element or no web view.
bool press_element(platform::App& app, platform::Window& window, std::string_view selector,
                   unsigned button = 1);
// A person's press that runs `script` in the page as the page's answer to the click (on a pad
// over the whole page, gone once pressed).
bool press_runs(platform::App& app, platform::Window& window, std::string_view script);

// A person's key: a real press and release of `keyval` (a GDK key value) into the window's web
// view, which gets the keyboard focus first. False when there is no web view.
bool press_key(platform::App& app, platform::Window& window, unsigned keyval);

}  // namespace tavrin::test
