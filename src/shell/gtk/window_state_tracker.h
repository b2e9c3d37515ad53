// Keeps one window's geometry in the window-state store: restores it when the window is
// built, follows moves, resizes and state changes, and writes the file shortly after a change
// and when the window goes.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/window_state_file.h"

namespace tavrin::platform {

class WindowStateTracker {
 public:
  WindowStateTracker(std::shared_ptr<WindowStateStore> store, std::string label, GtkWindow* window);
  WindowStateTracker(const WindowStateTracker&) = delete;
  WindowStateTracker& operator=(const WindowStateTracker&) = delete;
  ~WindowStateTracker();

  // Applies the remembered geometry; call before the window is shown.
  void restore();
  // Writes a pending change now and stops following the window.
  void detach();

 private:
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_save_timer(gpointer self);
  void changed();
  void flush();
  bool on_a_monitor(const WindowGeometry& g) const;

  std::shared_ptr<WindowStateStore> store_;
  std::string label_;
  GtkWindow* window_;  // owned by GTK; null once detached
  WindowGeometry geometry_;
  bool dirty_ = false;
  guint save_timer_ = 0;
};

}  // namespace tavrin::platform
