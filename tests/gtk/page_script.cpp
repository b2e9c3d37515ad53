#include "page_script.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <thread>

#include "shell/gtk/web_window.h"

namespace tavrin::test {
namespace {

struct Outcome {
  std::mutex mutex;
  bool done = false;
  std::optional<std::string> json;
};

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

std::optional<std::string> page_value(shell::App& app, shell::Window& window, std::string_view body,
                                      std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<Outcome>();
  const std::string script(body);
  const auto started = app.run_on_main([&] {
    WebKitWebView* view = dynamic_cast<shell::WebWindow&>(window).web_view();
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
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const std::lock_guard lock(outcome->mutex);
      if (outcome->done) return outcome->json;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

bool page_reaches(shell::App& app, shell::Window& window, std::string_view body,
                  std::string_view expected, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (page_value(app, window, body, timeout) == std::string(expected)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace tavrin::test
