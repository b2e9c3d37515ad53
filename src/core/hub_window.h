// The machines-hub window: the hub agent's own page on the loopback port, and the pairing code
// that a link hands to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/shell.h"
#include "shell/app.h"
#include "shell/port_owners.h"
#include "util/clock.h"

namespace tavrin::hub {

inline constexpr std::string_view kHubWindowLabel = "machines-hub";
inline constexpr std::uint16_t kHubPagePort = 8099;
inline constexpr int kHubPageAttempts = 60;
inline constexpr std::chrono::milliseconds kHubPageTimeout{500};
inline constexpr std::chrono::milliseconds kHubPagePause{500};

// "http://127.0.0.1:8099/".
std::string hub_page_address();
// "Machines hub — <product>".
std::string hub_window_title(std::string_view product_name);

// Keeps the code as the newest link's (it replaces an older one) and brings the window forward;
// with a code waiting, its page is loaded again for it (a page loaded earlier never takes a
// code). Without a window, starts building one on the task runtime and returns at once.
void open_hub_window(platform::App& app, const std::shared_ptr<Shell>& shell,
                     std::optional<std::string> code);

// Everything the window is built from.
platform::WindowSpec hub_window_spec(platform::App& app, const std::shared_ptr<Shell>& shell,
                                     std::string title, std::string address,
                                     std::string user_agent);

// Waits for the hub page, then builds the window whether it answered or not, unless the hub was
// turned off or quit since `epoch` (Hub.epoch when the build was asked for).
void build_hub_window(platform::App& app, const std::shared_ptr<Shell>& shell, std::string title,
                      std::string address, std::string user_agent,
                      std::optional<std::uint64_t> epoch = std::nullopt);

// Up to `attempts` connections to the hub page's port, each with `timeout`, with `pause` after
// each failure: true at the first accepted one. Ends early, false, once `give_up` says so.
bool wait_for_port(std::uint16_t port, int attempts, std::chrono::milliseconds timeout,
                   std::chrono::milliseconds pause, Clock& clock = steady_clock(),
                   const std::function<bool()>& give_up = {});
// The same with the hub page's port and the fixed counts: about a minute at most.
bool wait_for_hub_page(const std::function<bool()>& give_up = {});

// Who holds the hub page's port: the supervised agent's process (with the children it started
// in its group), and the sockets it listens on. The same holder at two moments means the port
// stayed the agent's in between.
struct HubPageHolder {
  pid_t agent = 0;
  platform::Listeners listeners;
  bool operator==(const HubPageHolder&) const = default;
};
// The holder of 127.0.0.1:8099 now, when the hub runs and every socket that takes or serves a
// connection there is its agent's. Anything else that holds the port gets no code.
std::optional<HubPageHolder> hub_page_holder(platform::App& app);

// Whether the page in the hub window came from the agent: its main resource fetched from the
// network (the window keeps no cache and no service worker) after the port was the agent's,
// and the port still the agent's when the page has loaded. Every navigation to the hub page
// between two starts of a load must have found the same holder (WebKit does not say which one
// is the main frame's), so a page that an earlier holder served never counts. Main thread.
class FreshHubPage {
 public:
  // A navigation to the hub page goes on; `holder` is the port at that moment.
  void allowed(const std::optional<HubPageHolder>& holder);
  void started();
  void committed();
  // The page has loaded; `now` is the port at this moment.
  bool may_take_code(const std::optional<HubPageHolder>& now) const;

 private:
  bool asked_ = false;  // a navigation went on since the last start
  bool mixed_ = false;  // one of them found another holder, or none
  std::optional<HubPageHolder> holder_;
  std::optional<HubPageHolder> loading_;  // the load under way
  std::optional<HubPageHolder> shown_;    // the document in the window
};

// Takes the pending code, if any, and fills it into the page's code field, when the window
// shows the agent's own page, loaded fresh (`page` says); otherwise the code stays pending.
void inject_pairing_code(platform::App& app, platform::Window& window, const FreshHubPage& page);
// The script that does it; `code` has passed the pairing-link check (no quote, no backslash).
std::string pairing_code_script(std::string_view code);

}  // namespace tavrin::hub
