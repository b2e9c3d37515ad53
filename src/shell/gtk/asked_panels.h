// The panels (dialogs, choosers) the main thread shows for tasks that wait on their answer:
// each open panel with what answers it, and the application whose shutdown closes those still
// open. Signals on a panel are connected with this object as their data, so that its end
// disconnects them.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/gtk/gobject_ptr.h"

namespace tavrin::platform {

template <class Panel, class Entry>
class AskedPanels {
 public:
  // Closes a panel still open at shutdown; whatever answers it and is left is forgotten after.
  using Close = void (*)(Panel* panel);

  // `app` outlives this; the application may go first when the app is torn down.
  AskedPanels(App& app, GtkApplication* application, Close close) : app_(app), close_(close) {
    g_weak_ref_init(&application_, application);
    g_signal_connect(application, "shutdown", G_CALLBACK(&on_shutdown), this);
  }
  AskedPanels(const AskedPanels&) = delete;
  AskedPanels& operator=(const AskedPanels&) = delete;
  ~AskedPanels() {
    if (const auto application = adopt(static_cast<GtkApplication*>(g_weak_ref_get(&application_))))
      g_signal_handlers_disconnect_by_data(application.get(), this);
    g_weak_ref_clear(&application_);
    for (const auto& [panel, entry] : open_) g_signal_handlers_disconnect_by_data(panel, this);
  }

  App& app() const { return app_; }

  // From a task: hands `answer` to `open` on the main thread and waits for it. On the main
  // thread (`what` names the panel in the message) or once the event loop has ended: none.
  template <class Answer, class Open>
  auto ask(const char* what, std::shared_ptr<Answer> answer, Open open) {
    using Result = decltype(answer->future().get());
    if (app_.is_main_thread()) {
      std::fprintf(stderr, "%s was asked for on the main thread; it is not shown\n", what);
      return Result{};
    }
    auto answered = answer->future();
    // Only the posted call holds the answer from here, so that a dropped call releases us.
    if (!app_.post_to_main([answer = std::move(answer), open = std::move(open)]() mutable {
          open(std::move(answer));
        }))
      return Result{};
    return answered.get();
  }

  // Main thread.
  void add(Panel* panel, Entry entry) { open_.emplace(panel, std::move(entry)); }
  Entry* find(Panel* panel) {
    const auto it = open_.find(panel);
    return it == open_.end() ? nullptr : &it->second;
  }
  // Without answering, so the answer's end says none unless it was set.
  void forget(Panel* panel) {
    const auto it = open_.find(panel);
    if (it == open_.end()) return;
    g_signal_handlers_disconnect_by_data(panel, this);
    open_.erase(it);
  }

 private:
  static void on_shutdown(GApplication*, gpointer self) {
    auto& panels = *static_cast<AskedPanels*>(self);
    std::vector<Panel*> open;
    for (const auto& [panel, entry] : panels.open_) open.push_back(panel);
    for (Panel* panel : open) {
      panels.close_(panel);
      panels.forget(panel);
    }
  }

  App& app_;
  const Close close_;
  GWeakRef application_;
  std::map<Panel*, Entry> open_;
};

}  // namespace tavrin::platform
