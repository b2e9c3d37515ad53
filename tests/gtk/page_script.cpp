/*
 * Drives a real window's web view from a test's worker thread: a script is started on the main
 * loop and its JSON answer is handed back through a shared outcome that the worker polls.
 * page_reaches repeats that call until the answer matches. press_element asks the page where an
 * element sits, then sends GTK button events there, and press_runs first lays a full-page pad
 * whose click handler runs a script. press_key sends key events the same way, so the shell sees
 * input rather than script.
 */
#include "page_script.h"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "harness.h"
#include "shell/gtk/web_window.h"

namespace tavrin::test {
namespace {

// The longest one call to a page is waited for before it is made again.
constexpr std::chrono::milliseconds kOneCall{5000};

// Shared by the polling worker and the main-loop callback; `done` and `json` are read and written
// only under `mutex`, and an empty `json` with `done` set means the call threw or gave no JSON.
struct Outcome {
  std::mutex mutex;
  bool done = false;
  std::optional<std::string> json;
};

// Main-loop callback for the async call; it owns the heap `shared_ptr` passed as user data and
// frees it on return, so the Outcome lives on even after a caller that timed out has gone.
void finished(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Outcome>> outcome(static_cast<std::shared_ptr<Outcome>*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  std::optional<std::string> json;
  if (value != nullptr) {
    if (jsc_value_is_undefined(value)) {
      json = "undefined";
    } else if (gchar* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
    g_object_unref(value);
  }
  if (error != nullptr) g_error_free(error);
  const std::lock_guard lock((*outcome)->mutex);
  (*outcome)->json = std::move(json);
  (*outcome)->done = true;
}

}  // namespace

std::optional<std::string> page_value(platform::App& app, platform::Window& window,
                                      std::string_view body, std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<Outcome>();
  const std::string script(body);
  // The call must start on the main loop; the worker only waits for it.
  const auto started = app.run_on_main([&] {
    WebKitWebView* view = dynamic_cast<platform::WebWindow&>(window).web_view();
    if (view == nullptr) {
      outcome->done = true;
      return;
    }
    webkit_web_view_call_async_javascript_function(
        view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, &finished,
        std::make_unique<std::shared_ptr<Outcome>>(outcome).release());
  });
  if (!started) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checked every 10 ms; past the deadline the answer is dropped, though the callback may still
  // land later.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const std::lock_guard lock(outcome->mutex);
      if (outcome->done) return outcome->json;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool page_reaches(platform::App& app, platform::Window& window, std::string_view body,
                  std::string_view expected, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A call made to a page as it goes away may never be answered: the next one goes to the
    // page that came, with no wait for the lost answer past a few seconds.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Each try waits for the time left, but at least 100 ms and at most kOneCall: with 12 s left a
    // try waits 5 s, and with 30 ms or less left it still waits 100 ms.
    const auto wait = std::clamp(left, std::chrono::milliseconds(100), kOneCall);
    if (page_value(app, window, body, wait) == std::string(expected)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool press_element(platform::App& app, platform::Window& window, std::string_view selector,
                   unsigned button) {
  // The selector is quoted through JSON so that quotes inside it cannot break the script; the page
  // answers with the element's centre in viewport coordinates, or null when nothing matches.
  const auto where = page_value(
      app, window,
      "const e = document.querySelector(" + nlohmann::json(std::string(selector)).dump() +
          "); if (!e) return null; e.scrollIntoView({block: 'center', inline: 'center'});"
          " const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / "
          "2];");
  if (!where || *where == "null") return false;
  // Parsed without exceptions, so text that is not JSON becomes a discarded value and fails the
  // check below.
  const auto xy = nlohmann::json::parse(*where, nullptr, false);
  if (!xy.is_array() || xy.size() != 2) return false;
  // A window just built may have its page before it is on screen; a person presses only once it
  // is.
  auto* shown = GTK_WIDGET(dynamic_cast<platform::WebWindow&>(window).web_view());
  if (!eventually_on_main(app, [&] { return shown != nullptr && gtk_widget_get_realized(shown); }))
    return false;
  bool sent = false;
  (void)app.run_on_main([&] {
    auto* view = GTK_WIDGET(dynamic_cast<platform::WebWindow&>(window).web_view());
    if (view == nullptr || !gtk_widget_get_realized(view)) return;
    GdkWindow* target = gtk_widget_get_window(view);
    double x = xy[0].get<double>();
    double y = xy[1].get<double>();
    // A view without its own GdkWindow draws into its parent's, so the point is moved by the
    // view's allocation into that window's coordinates.
    if (!gtk_widget_get_has_window(view)) {
      GtkAllocation a;
      gtk_widget_get_allocation(view, &a);
      x += a.x;
      y += a.y;
    }
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      // The event holds its own reference, which `gdk_event_free` gives back.
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      int root_x = 0;
      int root_y = 0;
      gdk_window_get_root_coords(target, static_cast<int>(x), static_cast<int>(y), &root_x,
                                 &root_y);
      event->button.x_root = root_x;
      event->button.y_root = root_y;
      event->button.button = button;
      // Only the release carries the held button, as a real one would: button 1 gives
      // GDK_BUTTON1_MASK, and button 3 gives that mask shifted by 2, GDK_BUTTON3_MASK.
      event->button.state =
          type == GDK_BUTTON_RELEASE ? (GDK_BUTTON1_MASK << (button - 1)) : GdkModifierType(0);
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    sent = true;
  });
  return sent;
}

bool press_runs(platform::App& app, platform::Window& window, std::string_view script) {
  const auto placed =
      page_value(app, window,
                 "const pad = document.createElement('div'); pad.id = 'tavrin-press-pad';"
                 " Object.assign(pad.style, {position: 'fixed', inset: '0', zIndex: '2147483647'});"
                 " pad.addEventListener('click', () => { pad.remove(); " +
                     std::string(script) +
                     " }, {once: true}); document.documentElement.append(pad); return true;");
  return placed == "true" && press_element(app, window, "#tavrin-press-pad");
}

bool press_key(platform::App& app, platform::Window& window, unsigned keyval) {
  bool sent = false;
  (void)app.run_on_main([&] {
    auto* view = GTK_WIDGET(dynamic_cast<platform::WebWindow&>(window).web_view());
    if (view == nullptr || !gtk_widget_get_realized(view)) return;
    // The view gets the focus first, so key events sent to the toplevel reach it.
    gtk_widget_grab_focus(view);
    GdkDisplay* display = gtk_widget_get_display(view);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    const bool mapped =
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) &&
        n > 0;
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window =
          GDK_WINDOW(g_object_ref(gtk_widget_get_window(gtk_widget_get_toplevel(view))));
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = keyval;
      // With no key for `keyval` on this keymap, the event goes out with only the key value set.
      if (mapped) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
      }
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    g_free(keys);
    sent = true;
  });
  return sent;
}

}  // namespace tavrin::test
