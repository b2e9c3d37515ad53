// The About window of the menu bar's About item: one at a time, raised again when it is open.
#pragma once

#include <gtk/gtk.h>

#include "shell/menu.h"

namespace tavrin::platform {

class AboutWindow {
 public:
  AboutWindow() = default;
  AboutWindow(const AboutWindow&) = delete;
  AboutWindow& operator=(const AboutWindow&) = delete;
  ~AboutWindow();

  // Main thread. Shows `about` above `parent` (may be null); an open About window is raised
  // with its first contents.
  void show(const About& about, GtkWindow* parent);
  // Main thread; null while none is open.
  GtkAboutDialog* dialog() const { return dialog_; }

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);

  GtkAboutDialog* dialog_ = nullptr;  // owned by GTK's toplevel list while open
};

}  // namespace tavrin::platform
