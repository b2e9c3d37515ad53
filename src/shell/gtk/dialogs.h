// Message dialogs on GTK: a GtkMessageDialog with the program's buttons, modal to its window
// when it has one. The asking task waits; the main thread never does.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "shell/app.h"
#include "shell/dialog.h"
#include "shell/gtk/asked_panels.h"

namespace tavrin::platform {

class GtkDialogs final : public Dialogs {
 public:
  // Dialogs still open when `application` shuts down are dismissed. `app` outlives this.
  GtkDialogs(App& app, GtkApplication* application);
  GtkDialogs(const GtkDialogs&) = delete;
  GtkDialogs& operator=(const GtkDialogs&) = delete;
  ~GtkDialogs() override;

  // From a task. On the main thread, with more than three buttons, or once the event loop
  // has ended, nothing is shown and the answer is none.
  std::optional<std::size_t> show(const MessageDialog& dialog) override;

 private:
  class Answer;
  using Panels = AskedPanels<GtkWidget, std::shared_ptr<Answer>>;

  // Main thread.
  void open(const MessageDialog& dialog, std::shared_ptr<Answer> answer);
  static void on_response(GtkDialog* dialog, gint response, gpointer panels);
  static void on_destroy(GtkWidget* dialog, gpointer panels);

  Panels panels_;
};

}  // namespace tavrin::platform
