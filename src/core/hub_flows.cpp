#include "core/hub_flows.h"

#include <utility>

#include "core/app_menu.h"
#include "core/hub/app_paths.h"
#include "core/hub/hub_record.h"
#include "core/hub/hub_tray.h"
#include "core/hub/signin.h"
#include "core/hub/start.h"
#include "core/hub_window.h"
#include "shell/services.h"
#include "util/fs.h"

namespace tavrin::hub {
namespace {

using Level = platform::MessageDialog::Level;

constexpr std::string_view kTurnOff = "Turn off";
constexpr std::string_view kKeepItOn = "Keep it on";
constexpr std::string_view kPorts = "11112";

platform::MessageDialog dialog(Level level, std::string_view title, std::string message,
                               std::vector<std::string> buttons = {}) {
  platform::MessageDialog d;
  d.level = level;
  d.title = std::string(title);
  d.message = std::move(message);
  d.buttons = std::move(buttons);
  return d;
}

std::optional<std::size_t> ask(platform::App& app, const platform::MessageDialog& d) {
  return app.services().dialogs->show(d);
}

std::string identifier_of(platform::App& app) {
  const auto shell = app.try_state<Shell>();
  return shell ? shell->identifier : std::string();
}

bool hub_included(platform::App& app) {
  return hub_resources_dir(app_resources_dir(app)).has_value();
}

// The folder the turn-on dialog shows: the pick so far, else the settings' image folder, else
// "images" in the hub data folder.
std::string image_folder(const platform::HomeFolders& home, const Settings& settings,
                         const std::optional<std::string>& picked) {
  if (picked) return *picked;
  if (settings.storage_dir) return *settings.storage_dir;
  return fs::join(hub_data_dir(home, settings), "images");
}

// The end of turning off and quitting: no icon, no hub window, and no program left when it
// has no main window (a hub launch at sign-in).
void take_hub_away(platform::App& app) {
  // A hub window still being built, and the code it was for, go too.
  if (const auto hub = app.try_state<Hub>()) drop_pending_hub_window(*hub);
  remove_hub_tray(app);
  if (const auto window = app.window(kHubWindowLabel)) (void)window->close();
  if (!app.window("main")) app.exit(0);
}

// Opens the turn-on question for `code`, or hands the code to the one already open: false then.
bool open_question(Hub& hub, std::optional<PairingCode> code) {
  return hub.turn_on.with([&](TurnOnQuestion& q) {
    if (code && (!q.code || q.code->serial < code->serial)) q.code = std::move(code);
    if (q.open) return false;
    q.open = true;
    return true;
  });
}

// Closes the question when its flow ends, however it ends.
struct QuestionOpen {
  explicit QuestionOpen(Hub& h) : hub(h) {}
  QuestionOpen(const QuestionOpen&) = delete;
  QuestionOpen& operator=(const QuestionOpen&) = delete;
  ~QuestionOpen() {
    hub.turn_on.with([](TurnOnQuestion& q) { q = TurnOnQuestion{}; });
  }
  Hub& hub;
};

}  // namespace

// A copy with the hub comes from the network's site: no store or package carries this program.
platform::MessageDialog hub_not_included_dialog(std::string_view domain) {
  const std::string d(domain);
  return dialog(Level::Warning, "Machines hub not included",
                "This copy of Tavrin Hospital does not include the machines hub. Install Tavrin "
                "Hospital from " +
                    d + " and try again.\n\nতাভরিন হসপিটালের এই কপিতে মেশিন হাব নেই। " + d +
                    " থেকে তাভরিন হসপিটাল ইনস্টল করে আবার চেষ্টা করুন।");
}

platform::MessageDialog turn_on_dialog(std::string_view folder) {
  return dialog(
      Level::Info, "Make this computer the machines hub?",
      "Your hospital's machines will send their results to this computer, and Tavrin Hospital "
      "will:\n\n\u2022 start a background helper (the Tavrin Orrel and its image server) whenever "
      "someone signs in here, with an icon by the clock\n\u2022 keep this computer awake\n\u2022 "
      "let the machines connect on the hospital network only (ports " +
          std::string(kPorts) +
          ", 8042, 2575, 5001\u20135050)\n\u2022 keep full-quality images on this computer, in " +
          std::string(folder) +
          "\n\nYou can turn it off from the icon by the clock.\n\nএই কম্পিউটারকে মেশিন হাব করবেন? "
          "হাসপাতালের মেশিনগুলো এই কম্পিউটারে ফলাফল পাঠাবে। কেউ সাইন ইন করলে তাভরিন হসপিটাল "
          "পেছনে একটি সহায়ক প্রোগ্রাম চালু করবে, কম্পিউটারটিকে জাগিয়ে রাখবে, শুধু হাসপাতালের "
          "নেটওয়ার্কে মেশিনগুলোকে যুক্ত হতে দেবে এবং পূর্ণ মানের ছবি এই কম্পিউটারে রাখবে।",
      {std::string(kMakeThisPcTheHub), std::string(kChooseImageFolder), "Cancel"});
}

platform::MessageDialog start_failure_dialog(std::string_view error) {
  return dialog(Level::Error, "The machines hub did not start",
                std::string(error) + "\n\nমেশিন হাব চালু হয়নি।");
}

platform::MessageDialog note_dialog(const std::vector<std::string>& notes) {
  std::string message;
  for (const auto& note : notes) message += (message.empty() ? "" : "\n\n") + note;
  return dialog(Level::Warning, "The machines hub is running, with a note", std::move(message));
}

platform::MessageDialog turn_off_dialog() {
  platform::MessageDialog d =
      dialog(Level::Warning, "Turn off the machines hub on this computer?",
             "The machines stop sending to this computer, and it no longer starts the hub "
             "when someone signs in. Images and settings stay on this computer. In the "
             "Hospital portal, make another computer the hub (Machine connections).\n\nএই "
             "কম্পিউটারে মেশিন হাব বন্ধ করবেন? ছবি ও সেটিংস এই কম্পিউটারেই থাকবে।",
             {std::string(kTurnOff), std::string(kKeepItOn)});
  // A stray Enter must not stop the machines' results reaching this PC.
  d.default_button = 1;
  return d;
}

void turn_on_hub(platform::App& app, const std::shared_ptr<Shell>& shell,
                 std::optional<PairingCode> code) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return;
  if (!open_question(*hub, std::move(code))) return;
  const QuestionOpen open{*hub};
  if (!hub_included(app)) {
    (void)ask(app, hub_not_included_dialog(website_host(shell->catalogue)));
    return;
  }
  std::optional<std::string> picked;
  for (;;) {
    const auto answer =
        ask(app, turn_on_dialog(image_folder(*app.services().home, hub_settings(*hub), picked)));
    if (answer == std::optional<std::size_t>(0)) break;
    if (answer != std::optional<std::size_t>(1)) return;  // "Cancel", or the dialog closed
    // No choice keeps the earlier pick.
    if (auto chosen = app.services().folder_picker->pick_folder(std::string(kImageFolderTitle)))
      picked = std::move(chosen);
  }
  auto enabled = app.tasks().run_blocking([&app, &picked] { return enable_hub(app, picked); });
  if (!enabled || !*enabled) {
    (void)ask(app, start_failure_dialog(enabled ? enabled->error() : enabled.error()));
    return;
  }
  (void)build_hub_tray(app);
  // The code of the newest link that reached this question; a link that came while the hub
  // was already on and went to the window straight is newer still, and stays.
  if (auto newest = hub->turn_on.with([](TurnOnQuestion& q) { return std::exchange(q.code, {}); }))
    keep_pairing_code(*hub, std::move(*newest));
  open_hub_window(app, shell, std::nullopt);
  if (!(*enabled)->empty()) (void)ask(app, note_dialog(**enabled));
}

Result<std::vector<std::string>, std::string> enable_hub(platform::App& app,
                                                         const std::optional<std::string>& picked) {
  if (!hub_included(app)) return unexpected(std::string(kHubNotIncluded));
  const auto hub = app.try_state<Hub>();
  if (!hub) return unexpected(std::string(kHubNotIncluded));
  const std::string identifier = identifier_of(app);
  hub->settings.with([&](Settings& s) {
    s.enabled = true;
    if (picked) s.storage_dir = *picked;
  });
  const platform::HomeFolders& home = *app.services().home;
  write_hub_settings(*hub, hub_settings_folder(home, identifier));
  // From here on the hub stays turned on: the next launch starts it.
  const auto exe = running_executable(app);
  if (!exe) return unexpected(exe.error());
  std::vector<std::string> notes;
  if (auto registered = register_at_sign_in(home, *exe, identifier, app.services().sign_in.get());
      !registered)
    notes.push_back(std::move(registered).error());
  if (auto started = start_hub(*hub, app); !started) return unexpected(std::move(started).error());
  return notes;
}

void turn_off_hub(platform::App& app) {
  if (ask(app, turn_off_dialog()) != std::optional<std::size_t>(0)) return;
  // Nothing asked for before the answer may open once the hub is off.
  if (const auto hub = app.try_state<Hub>()) drop_pending_hub_window(*hub);
  (void)app.tasks().run_blocking([&app] { disable_hub(app); });
  take_hub_away(app);
}

void disable_hub(platform::App& app) {
  const auto hub = app.try_state<Hub>();
  if (!hub) return;
  const platform::HomeFolders& home = *app.services().home;
  // Recorded off before the stop ends, so that a pairing link meanwhile starts nothing (it asks
  // to turn the hub on); unregistered before any start can register again.
  turn_hub_off(*hub, [&] { unregister_at_sign_in(home, app.services().sign_in.get()); });
  write_hub_settings(*hub, hub_settings_folder(home, identifier_of(app)));
}

void quit_hub(platform::App& app) {
  if (const auto hub = app.try_state<Hub>()) drop_pending_hub_window(*hub);
  (void)app.tasks().run_blocking([&app] { stop_hub_task(app); });
  take_hub_away(app);
}

}  // namespace tavrin::hub
