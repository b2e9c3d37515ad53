// The shared state of the process and the navigation policy it holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/state/app_config.h"
#include "core/state/backend.h"
#include "core/state/config.h"
#include "core/state/flavour.h"
#include "core/state/pending_downloads.h"
#include "url/url.h"
#include "util/guarded.h"

namespace tavrin {

namespace platform {
class MenuItem;
}  // namespace platform

struct NavigationPolicy {
  std::vector<url::Origin> allowed_origins;
  std::vector<url::Url> frame_sources;
  std::vector<std::string> document_hosts;  // lower case
  std::string document_path_prefix;
  bool machines_hub = false;
  bool choosing = false;
};

struct LastExternal {
  std::string url;
  std::chrono::steady_clock::time_point at;
};

// One per process, created by start-up and shared with every handler and task. Only
// window_counter and the Guarded fields change after start-up.
struct Shell {
  Flavour flavour;
  Catalogue catalogue;
  NavigationPolicy policy;
  std::string portal_origin;
  std::string start_path;
  std::string version;
  std::string identifier;
  std::atomic<std::uint64_t> window_counter{0};
  Guarded<PendingDownloads> downloads;
  Guarded<double> zoom{1.0};
  Guarded<std::optional<LastExternal>> last_external;
  Guarded<std::shared_ptr<platform::MenuItem>> autostart_item;
  bool qa = false;
  bool hub_launch = false;
  bool asking = false;
  BackendKind backend = BackendKind::Network;
  // How long a desk command waits for the keychain: a locked keyring's prompt that nobody
  // answers must not hold the desk for ever.
  std::chrono::milliseconds keychain_wait{std::chrono::seconds(120)};
  // Hands a URL to the system's default handler (the desktop service's, set at start-up);
  // tests spy on it.
  std::function<void(const std::string& url)> opener;
};

Result<NavigationPolicy> build_policy(const Flavour& flavour, const Catalogue& catalogue,
                                      const PortalTarget& target, bool asking);
Result<std::vector<url::Url>> parse_frame_sources(const std::vector<std::string>& sources);
bool is_main_window(std::string_view label);
std::string route_key(const url::Url& url);
// True when the flavour has the machines hub and an argument is exactly "--hub".
bool hub_launch_requested(const Flavour& flavour, const std::vector<std::string>& args);

}  // namespace tavrin
