// The fixed application configuration of a build: identity, the content-security policy of the
// built-in pages, the page table, the updater settings and the command permissions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/state/config.h"
#include "core/state/pages.h"
#include "util/result.h"

namespace tavrin {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the two-line minisign public key file
  std::string install_mode;
};

// A grant of the program's own commands to windows, for the built-in pages only.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct AppConfig {
  BuildIdentity identity;
  std::string csp;       // the seven directives
  std::string page_csp;  // sent with the HTML pages: csp with the script hashes in script-src
  std::vector<std::string> script_hashes;
  UpdaterSettings updater;
  std::vector<std::string> app_permissions;  // the manifest "__app-acl__"
  std::vector<Capability> capabilities;
  const pages::PageTable* pages = nullptr;

  // A page command reaches the dispatcher only when a capability allows it for the calling
  // window, and the caller is a built-in page in the window's main frame.
  bool command_allowed(std::string_view command, std::string_view window_label,
                       bool builtin_main_frame) const;
};

// The commands of the program's own manifest.
inline constexpr std::string_view kDeskCommands[] = {"desk_secret_delete", "desk_secret_fetch",
                                                     "desk_secret_store"};

std::string content_security_policy(std::string_view network_domain);
Result<AppConfig> build_app_config(const BuildIdentity& identity);

}  // namespace tavrin
