/*
 * Builds the app's configuration from the build identity and decides which commands a window may
 * call. build_app_config checks the version, builds the content security policy and a page policy
 * that also lists each page's script hash, and copies the updater settings. It adds an allow- and
 * a deny- permission for each desk command, then accepts a capability only when every grant is one
 * of those permissions. command_allowed answers only for a built-in main frame and lets any
 * matching deny win.
 */
#include "core/state/app_config.h"

#include <algorithm>

#include "build_values.h"
#include "util/semver.h"

namespace tavrin {
namespace {

// Strips the prefix and turns dashes into underscores; for example, "allow-open-file" with
// "allow-" gives "open_file".
std::string permission_command(std::string_view permission, std::string_view prefix) {
  std::string cmd(permission.substr(prefix.size()));
  std::replace(cmd.begin(), cmd.end(), '-', '_');
  return cmd;
}

bool grants(const Capability& cap, std::string_view prefix, std::string_view command) {
  return std::any_of(cap.permissions.begin(), cap.permissions.end(), [&](const std::string& p) {
    // The prefix is checked first, so permission_command never strips a prefix the permission
    // lacks.
    return p.compare(0, prefix.size(), prefix) == 0 && permission_command(p, prefix) == command;
  });
}

}  // namespace

std::string content_security_policy(std::string_view network_domain) {
  return "base-uri 'none'; connect-src https://*." + std::string(network_domain) +
         "; default-src 'none'; form-action 'none'; img-src 'self'; script-src 'self'; "
         "style-src 'self'";
}

bool AppConfig::command_allowed(std::string_view command, std::string_view window_label,
                                bool builtin_main_frame) const {
  // Anything outside a built-in main frame is refused before any capability is read.
  if (!builtin_main_frame) return false;
  bool allowed = false;
  for (const Capability& cap : capabilities) {
    // Only capabilities that list this window label count.
    if (std::find(cap.windows.begin(), cap.windows.end(), window_label) == cap.windows.end())
      continue;
    // A deny in any matching capability refuses at once, even after an earlier capability allowed
    // the command.
    if (grants(cap, "deny-", command)) return false;
    allowed = allowed || grants(cap, "allow-", command);
  }
  return allowed;
}

Result<AppConfig> build_app_config(const BuildIdentity& identity) {
  if (auto v = Version::parse(identity.version); !v)
    return unexpected("the version " + std::string(identity.version) +
                      " is not a semantic version: " + v.error());
  AppConfig c;
  c.identity = identity;
  c.pages = &pages::page_table();
  c.csp = content_security_policy(build::kNetworkDomain);
  std::string hashes;
  for (const pages::Page& p : c.pages->pages) {
    if (p.script_hash.empty()) continue;
    c.script_hashes.emplace_back(p.script_hash);
    hashes += " " + std::string(p.script_hash);
  }
  c.page_csp = c.csp;
  const std::string self = "script-src 'self'";
  // The hashes go right after "script-src 'self'", which csp always contains; for example, hashes
  // " h1 h2" give "script-src 'self' h1 h2; style-src 'self'".
  c.page_csp.insert(c.page_csp.find(self) + self.size(), hashes);
  if (!identity.update_endpoint.empty())
    c.updater.endpoints = {std::string(identity.update_endpoint)};
  c.updater.pubkey = identity.updater_pubkey;
  c.updater.install_mode = identity.install_mode;
  // Each desk command yields both "allow-" and "deny-" forms with dashes; for example, open_file
  // gives allow-open-file and deny-open-file.
  for (const std::string_view cmd : kDeskCommands) {
    std::string dashed(cmd);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    c.app_permissions.push_back("allow-" + dashed);
  }
  for (const std::string_view cmd : kDeskCommands) {
    std::string dashed(cmd);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    c.app_permissions.push_back("deny-" + dashed);
  }
  // With no capability name, no capability is built, so command_allowed refuses every command.
  if (!identity.capability_name.empty()) {
    Capability cap{std::string(identity.capability_name), {}, {}};
    for (const auto w : identity.capability_windows) cap.windows.emplace_back(w);
    for (const auto p : identity.capability_grants) {
      if (std::find(c.app_permissions.begin(), c.app_permissions.end(), p) ==
          c.app_permissions.end())
        return unexpected("the capability " + cap.identifier + " names an unknown permission " +
                          std::string(p));
      cap.permissions.emplace_back(p);
    }
    c.capabilities.push_back(std::move(cap));
  }
  return c;
}

}  // namespace tavrin
