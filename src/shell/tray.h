// Tray icons: an icon by the clock with a tooltip and a menu whose items activate by id through
// the app's menu-event handler. Every call may come from any thread; the window shell carries it
// out on the main thread and waits for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "util/result.h"

namespace tavrin::platform {

struct TrayItemSpec {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;

  static TrayItemSpec item(std::string id, std::string text, bool enabled = true) {
    return {std::move(id), std::move(text), enabled, false};
  }
  static TrayItemSpec separator_line() { return {{}, {}, false, true}; }
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<TrayItemSpec> menu;
  bool menu_on_left_click = true;
  std::optional<Icon> icon;  // none: no icon of our own is set
};

// A built menu item whose text can change.
class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual Result<void, std::string> set_text(std::string_view text) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  // The item with this id, or null. Its setter fails once the icon has been removed.
  virtual std::shared_ptr<TrayMenuItem> item(std::string_view id) = 0;
  // Fails once the icon has been removed.
  virtual Result<void, std::string> set_tooltip(std::string_view text) = 0;
  virtual Result<void, std::string> set_icon(const Icon& icon) = 0;
};

// The app's tray icons by id, at most one per id.
class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  // Builds and shows the icon. An error when an icon with that id exists or the platform
  // cannot make it; nothing is left behind then.
  virtual Result<std::shared_ptr<Tray>, std::string> build(TraySpec params) = 0;
  virtual std::shared_ptr<Tray> find(std::string_view id) = 0;
  // Takes the icon out of the tray and drops it; nothing when there is none.
  virtual void remove(std::string_view id) = 0;
};

}  // namespace tavrin::platform
