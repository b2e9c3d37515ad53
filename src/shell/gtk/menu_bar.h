// The application's menu bar on GtkApplication: a GMenu model whose items are actions of the
// application, so that GTK shows it in every application window and binds its accelerators.
// Separators become sections of the model.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/gtk/about.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/menu.h"
#include "util/result.h"

namespace tavrin::platform {

// The GTK accelerator for an accelerator text: "CmdOrCtrl+P" gives "<Control>p",
// "CmdOrCtrl+=" gives "<Control>equal".
Result<std::string, std::string> gtk_accelerator(std::string_view accelerator);

// The application action (without the "app." prefix) behind the program's item `id`, and
// behind a predefined item; empty for the roles that have no counterpart here (Services, Hide,
// Hide Others, Show All), which the menu leaves out.
std::string item_action_name(std::string_view id);
std::string role_action_name(MenuItemSpec::Role role);

class AppMenuBar final : public MenuBar {
 public:
  // `quit`: the platform's quit, called on the main thread. `app` outlives the menu bar.
  AppMenuBar(App& app, GtkApplication* application, MenuEventFn on_menu_event,
             std::function<void()> quit);
  AppMenuBar(const AppMenuBar&) = delete;
  AppMenuBar& operator=(const AppMenuBar&) = delete;
  ~AppMenuBar() override;

  // Replaces an earlier menu bar; a failure leaves the earlier one in place.
  Result<std::vector<std::pair<std::string, std::shared_ptr<MenuItem>>>, std::string> set_menu_bar(
      const std::vector<MenuItemSpec>& submenus, const About& about) override;

  // Main thread; null while none is open.
  GtkAboutDialog* about_dialog() const { return about_window_.dialog(); }

 private:
  Result<std::vector<std::pair<std::string, std::shared_ptr<MenuItem>>>, std::string> set_here(
      const std::vector<MenuItemSpec>& submenus, const About& about);
  void remove_actions(GtkApplication* application);
  static void on_item(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_check(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_role(GSimpleAction* action, GVariant* parameter, gpointer self);
  void perform(MenuItemSpec::Role role);
  void item_activated(GSimpleAction* action);

  App& app_;
  GWeakRef application_;  // the application may go first when the app is torn down
  const MenuEventFn on_menu_event_;
  const std::function<void()> quit_;
  // Main thread.
  std::vector<GObjectPtr<GSimpleAction>> actions_;  // added to the application
  About about_;
  AboutWindow about_window_;
};

}  // namespace tavrin::platform
