// The application's menu bar: submenus of the program's own items and the platform's
// predefined ones. Items activate by id through the app's menu-event handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "util/result.h"

namespace tavrin::platform {

struct About {
  std::string name;
  std::string version;
  std::string copyright;
  std::string website;
  std::string website_label;
  std::optional<Icon> icon;
};

struct MenuItemSpec {
  enum class Kind { Item, Check, Separator, Predefined, Submenu };
  enum class Role {
    None,
    About,
    Services,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    CloseWindow,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Fullscreen,
    Minimize,
    Maximize,
    BringAllToFront,
  };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  std::string accelerator;  // "CmdOrCtrl+P"; empty for none
  bool checked = false;
  bool enabled = true;
  Role role = Role::None;
  std::vector<MenuItemSpec> items;  // a submenu's items

  static MenuItemSpec item(std::string id, std::string text, std::string accelerator = {}) {
    MenuItemSpec s;
    s.id = std::move(id);
    s.text = std::move(text);
    s.accelerator = std::move(accelerator);
    return s;
  }
  static MenuItemSpec check(std::string id, std::string text, bool checked) {
    MenuItemSpec s = item(std::move(id), std::move(text));
    s.kind = Kind::Check;
    s.checked = checked;
    return s;
  }
  static MenuItemSpec separator() {
    MenuItemSpec s;
    s.kind = Kind::Separator;
    return s;
  }
  static MenuItemSpec predefined(Role role) {
    MenuItemSpec s;
    s.kind = Kind::Predefined;
    s.role = role;
    return s;
  }
  static MenuItemSpec submenu(std::string text, std::vector<MenuItemSpec> items) {
    MenuItemSpec s;
    s.kind = Kind::Submenu;
    s.text = std::move(text);
    s.items = std::move(items);
    return s;
  }
};

// A built item whose state can change.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual Result<void, std::string> set_checked(bool checked) = 0;
  virtual Result<bool, std::string> is_checked() = 0;
};

class MenuBar {
 public:
  virtual ~MenuBar() = default;
  // Builds the submenus and makes them the application's menu bar; the About item shows
  // `about`. Gives the check items by id.
  virtual Result<std::vector<std::pair<std::string, std::shared_ptr<MenuItem>>>, std::string>
  set_menu_bar(const std::vector<MenuItemSpec>& submenus, const About& about) = 0;
};

}  // namespace tavrin::platform
