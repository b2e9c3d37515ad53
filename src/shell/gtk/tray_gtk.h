// Tray icons on GTK: a StatusNotifierItem through AppIndicator when the build has it (it falls
// back by itself to the old system tray when no host is there), else GtkStatusIcon. The menu's
// items call the app's menu-event handler with their ids, on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/tray.h"

namespace tavrin::platform {

class GtkTray;

class GtkTrayFactory final : public TrayFactory {
 public:
  enum class Backend { AppIndicator, StatusIcon };
  // AppIndicator when the build has it.
  static Backend default_backend();

  // Made on the main thread. `app` outlives the factory.
  GtkTrayFactory(App& app, MenuEventFn on_menu_event, Backend backend = default_backend());
  GtkTrayFactory(const GtkTrayFactory&) = delete;
  GtkTrayFactory& operator=(const GtkTrayFactory&) = delete;
  ~GtkTrayFactory() override;

  Result<std::shared_ptr<Tray>, std::string> build(TraySpec params) override;
  std::shared_ptr<Tray> find(std::string_view id) override;
  void remove(std::string_view id) override;

 private:
  App& app_;
  const MenuEventFn on_menu_event_;
  const Backend backend_;
  const std::thread::id main_thread_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<GtkTray>, std::less<>> trays_;
};

// What the platform shows, for tests; main thread only. Empty or null once removed.
GtkMenu* tray_menu(Tray& tray);
// The tooltip that hovering shows (a StatusNotifier host shows the indicator's title).
std::string tray_tooltip(Tray& tray);
// An indicator shows as a stand-in icon in the old system tray, for want of a host.
bool tray_fell_back(Tray& tray);
// The icon (or the indicator's stand-in) sits in an old system tray.
bool tray_embedded(Tray& tray);
bool tray_visible(Tray& tray);
// The file of the icon image handed to the tray host; empty when none was set.
std::string tray_icon_file(Tray& tray);
// An image of our own is shown.
bool tray_has_image(Tray& tray);

}  // namespace tavrin::platform
