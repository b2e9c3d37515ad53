// XDG autostart entries: a program the session starts when the user signs in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/login_item.h"
#include "shell/sign_in_service.h"
#include "util/result.h"

namespace tavrin::platform {

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart; none without an absolute home.
std::optional<std::string> autostart_folder();
// The Exec line's value: each argument quoted as the desktop-entry format asks.
std::string desktop_exec(const std::vector<std::string>& argv);
std::string desktop_entry(std::string_view name, const std::vector<std::string>& argv,
                          std::string_view icon);
Result<void, std::string> write_autostart(std::string_view entry_name, std::string_view name,
                                          const std::vector<std::string>& argv,
                                          std::string_view icon);
// The Icon value for the program at `exe`: the largest icon of its install tree when it has
// one (a tree of its own lies outside the icon theme's folders), else the icon's theme name,
// the application id.
std::string autostart_icon(const std::string& exe, std::string_view identifier);
Result<void, std::string> remove_autostart(std::string_view entry_name);
bool autostart_present(std::string_view entry_name);
// The running program's path.
std::string self_exe();

// "Open at Login": <identifier>.desktop starting the program with no arguments.
class XdgLoginItem final : public LoginItem {
 public:
  XdgLoginItem(std::string identifier, std::string product_name);
  Result<bool, std::string> is_enabled() override;
  Result<void, std::string> enable() override;
  Result<void, std::string> disable() override;

 private:
  std::string identifier_;
  std::string product_name_;
};

// The machines hub at sign-in: <label>.desktop starting the program with "--hub"; enabled
// while the entry is there. Nothing here waits for the user's approval.
class XdgSignInService final : public SignInService {
 public:
  // `identifier`: the application's id, which names its icon.
  XdgSignInService(std::string label, std::string name, std::string identifier);
  int status() override;
  Result<void, std::string> register_service() override;
  Result<void, std::string> unregister_service() override;
  void open_login_items_settings() override {}

 private:
  std::string label_;
  std::string name_;
  std::string identifier_;
};

}  // namespace tavrin::platform
