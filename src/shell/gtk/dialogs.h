// Message dialogs on GTK: a GtkMessageDialog with the program's buttons, modal to its window
// when it has one. The asking task waits; the main thread never does.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>

#include "shell/app.h"
#include "shell/dialog.h"

namespace tavrin::shell {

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

  // Main thread.
  void open(const MessageDialog& dialog, std::shared_ptr<Answer> answer);
  static void on_response(GtkDialog* dialog, gint response, gpointer self);
  static void on_destroy(GtkWidget* dialog, gpointer self);
  static void on_shutdown(GApplication* application, gpointer self);

  App& app_;
  GWeakRef application_;  // the application may go first when the app is torn down
  std::map<GtkWidget*, std::shared_ptr<Answer>> open_;  // main thread
};

}  // namespace tavrin::shell
