/*
 * Registers the hub to start at sign-in through the sign-in service when one is given, or else by
 * writing a launch-agent property list under HOME's Library/LaunchAgents. Unregistering undoes
 * both. The property list runs the executable with --hub at load and starts it again after an exit
 * that is not successful.
 */
#include "core/hub/signin.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <utility>

#include "core/hub/app_paths.h"
#include "core/hub/lines.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace tavrin::hub {
namespace {

constexpr std::string_view kRegistered = "SMAppService agent registered";
constexpr std::string_view kWaiting = "waiting for approval in Login Items";

// HOME as text; an empty or relative one would put the file under the working folder.
std::optional<std::string> home_folder(const platform::HomeFolders& folders) {
  auto home = folders.home_variable();
  if (!home || (*home)[0] != '/' || !is_valid_utf8(*home)) return std::nullopt;
  return home;
}

std::string launch_agents_folder(const std::string& home) {
  return fs::join(fs::join(home, "Library"), "LaunchAgents");
}

Result<std::string, std::string> register_with_service(platform::SignInService& service) {
  const int status = service.status();
  // When the entry is already enabled or waiting for approval, registering again is skipped and
  // that state is reported.
  if (status == platform::SignInService::kEnabled) return std::string(kRegistered);
  if (status == platform::SignInService::kRequiresApproval) return std::string(kWaiting);
  if (auto registered = service.register_service(); !registered)
    return unexpected("The desktop did not register the hub at sign-in: " + registered.error());
  // The status is read again after registering, since registration can leave the entry waiting for
  // approval; only in that case is the Login Items pane opened for the person.
  if (service.status() == platform::SignInService::kRequiresApproval) {
    service.open_login_items_settings();
    return std::string(kWaiting);
  }
  return std::string(kRegistered);
}

Result<std::string, std::string> write_launch_agent(const platform::HomeFolders& folders,
                                                    std::string_view exe,
                                                    std::string_view identifier) {
  const auto home = home_folder(folders);
  if (!home) return unexpected("no home folder");
  const std::string folder = launch_agents_folder(*home);
  if (auto made = fs::create_dir_all(folder, 0777); !made) return unexpected(made.error());
  const std::string path = fs::join(folder, std::string(kSignInLabel) + ".plist");
  // The executable path is made valid UTF-8 with replacement characters, since the property list
  // declares UTF-8.
  const std::string text = launch_agent_plist(kSignInLabel, utf8_with_replacement(exe), identifier);
  if (auto written = fs::write_file(path, text); !written) return unexpected(written.error());
  // The outcome names the file, as in "LaunchAgent HOME/Library/LaunchAgents/<label>.plist" with
  // HOME expanded.
  return "LaunchAgent " + path;
}

}  // namespace

std::string sign_in_service_name() { return std::string(kSignInLabel) + ".plist"; }

std::string plist_escape(std::string_view text) {
  // Ampersands go first, so the "&" of each later entity is not escaped again: "a<b&c" gives
  // "a&lt;b&amp;c", not "a&amp;lt;b&amp;c".
  constexpr std::array<std::pair<char, std::string_view>, 3> kSteps = {
      {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}};
  std::string out(text);
  for (const auto& [from, to] : kSteps) {
    std::string next;
    for (const char c : out) {
      if (c == from) {
        next += to;
      } else {
        next += c;
      }
    }
    out = std::move(next);
  }
  return out;
}

std::string launch_agent_plist(std::string_view label, std::string_view exe,
                               std::string_view identifier) {
  // The label is used as given, so it must not contain "&", "<" or ">".
  const std::string l(label), e = plist_escape(exe), id = plist_escape(identifier);
  // KeepAlive with SuccessfulExit false restarts the hub only after an unsuccessful exit, and
  // LimitLoadToSessionType Aqua loads it only in graphical sign-in sessions.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "  <key>Label</key>\n"
         "  <string>" +
         l +
         "</string>\n"
         "  <key>ProgramArguments</key>\n"
         "  <array>\n"
         "    <string>" +
         e +
         "</string>\n"
         "    <string>--hub</string>\n"
         "  </array>\n"
         "  <key>AssociatedBundleIdentifiers</key>\n"
         "  <array>\n"
         "    <string>" +
         id +
         "</string>\n"
         "  </array>\n"
         "  <key>RunAtLoad</key>\n"
         "  <true/>\n"
         "  <key>KeepAlive</key>\n"
         "  <dict>\n"
         "    <key>SuccessfulExit</key>\n"
         "    <false/>\n"
         "  </dict>\n"
         "  <key>ProcessType</key>\n"
         "  <string>Interactive</string>\n"
         "  <key>LimitLoadToSessionType</key>\n"
         "  <string>Aqua</string>\n"
         "</dict>\n"
         "</plist>\n";
}

// Builds the same path that write_launch_agent writes, so unregistering deletes exactly that file.
std::optional<std::string> launch_agent_path(const platform::HomeFolders& folders) {
  const auto home = home_folder(folders);
  if (!home) return std::nullopt;
  return fs::join(launch_agents_folder(*home), std::string(kSignInLabel) + ".plist");
}

Result<std::string, std::string> register_at_sign_in(const platform::HomeFolders& home,
                                                     std::string_view exe,
                                                     std::string_view identifier,
                                                     platform::SignInService* service) {
  // A service, when present, is used alone; the property list is written only when the service
  // pointer is null.
  if (service != nullptr) return register_with_service(*service);
  return write_launch_agent(home, exe, identifier);
}

// Both results are dropped, and the shared pointers keep the home folders and the service alive
// for the whole call.
void register_at_sign_in_thread(std::shared_ptr<const platform::HomeFolders> home, std::string exe,
                                std::string identifier,
                                std::shared_ptr<platform::SignInService> service) {
  (void)register_at_sign_in(*home, exe, identifier, service.get());
}

void unregister_at_sign_in(const platform::HomeFolders& home, platform::SignInService* service) {
  // Both removals run regardless, so a launch-agent file written earlier without a service is also
  // deleted when a service is present.
  if (service != nullptr) (void)service->unregister_service();
  if (const auto path = launch_agent_path(home)) (void)::unlink(path->c_str());
}

}  // namespace tavrin::hub
