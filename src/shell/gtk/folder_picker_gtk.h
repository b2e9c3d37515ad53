// The folder picker on GTK: GtkFileChooserNative in folder mode (the desktop portal's panel
// where there is one), standing alone. The asking task waits; the main thread never does.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/folder_picker.h"
#include "shell/gtk/asked_panels.h"
#include "shell/gtk/gobject_ptr.h"

namespace tavrin::platform {

class GtkFolderPicker final : public FolderPicker {
 public:
  // Panels still open when `application` shuts down are dismissed. `app` outlives this.
  GtkFolderPicker(App& app, GtkApplication* application);
  GtkFolderPicker(const GtkFolderPicker&) = delete;
  GtkFolderPicker& operator=(const GtkFolderPicker&) = delete;
  ~GtkFolderPicker() override;

  // From a task. On the main thread or once the event loop has ended: none.
  std::optional<std::string> pick_folder(const std::string& title) override;

 private:
  class Answer;

  // Main thread.
  void open(const std::string& title, std::shared_ptr<Answer> answer);
  static void on_response(GtkNativeDialog* panel, gint response, gpointer panels);

  struct Open {
    GObjectPtr<GtkFileChooserNative> panel;
    std::shared_ptr<Answer> answer;
  };
  using Panels = AskedPanels<GtkNativeDialog, Open>;

  Panels panels_;
};

}  // namespace tavrin::platform
