/*
 * Checks for new releases through the updater service, offers a found one in a dialog over the
 * main window when that window is open, then installs it and restarts. check_for_updates lets one
 * check run at a time with the atomic checking flag, and reports a failed check only for manual
 * checks, after the flag is cleared. update_loop runs automatic checks after a first delay and
 * then once per interval. Automatic checks skip the version the person last declined.
 */
#include "core/updates.h"

#include <thread>

#include "core/state/shell.h"
#include "core/state/white_space.h"
#include "shell/services.h"

namespace tavrin {
namespace {

using Level = platform::MessageDialog::Level;

constexpr std::string_view kUpdateAndRestart = "Update and Restart";

std::optional<std::size_t> show(platform::App& app, const platform::MessageDialog& d) {
  return app.services().dialogs->show(d);
}

// The whole check but the error report, which waits until the check has ended.
std::optional<std::string> check_once(platform::App& app, bool manual, UpdateState& state) {
  const std::string product = app.state<Shell>().flavour.product_name;
  const std::string running = app.state<Shell>().version;
  auto updater = app.services().updater;
  // A missing updater counts as a failed check, so a manual check shows the connection dialog.
  if (!updater) return std::string("no updater");
  auto release = updater->check();
  if (!release) return release.error();
  // An empty inner optional means there is no newer release; only a manual check tells the person,
  // and automatic checks stay silent.
  if (!*release) {
    if (manual)
      show_update_dialog(
          app,
          product + " " + running + " is the latest version.\n\nআপনি সর্বশেষ সংস্করণ ব্যবহার করছেন।",
          "You\u2019re up to date", Level::Info);
    return std::nullopt;
  }
  const platform::Release& r = **release;
  // Automatic checks skip the version last declined; a manual check offers it again.
  if (!manual && state.declined_version.get() == r.version) return std::nullopt;

  std::string notes;
  // Notes that are only white space are left out; otherwise they follow the first line after a
  // blank line.
  if (r.notes && !text::trim(*r.notes).empty()) notes = "\n\n" + *r.notes;
  platform::MessageDialog offer = dialog_for_main(app);
  offer.level = Level::Info;
  offer.title = "A new version is available";
  offer.buttons = {std::string(kUpdateAndRestart), "Later"};
  offer.message = product + " " + r.version + " is available \u2014 you have " + running + "." +
                  notes +
                  "\n\nThe app restarts to finish; the portal keeps your sign-in."
                  "\n\nনতুন সংস্করণ এসেছে। আপডেট শেষ করতে অ্যাপটি আবার চালু হবে।";
  const auto answer = show(app, offer);
  // Only the first button, Update and Restart, accepts. Later, closing the dialog or a failed show
  // all record the version as declined.
  if (answer != std::optional<std::size_t>(0)) {
    state.declined_version.set(r.version);
    return std::nullopt;
  }
  // When the install succeeds, restart either ends the process or, off the main thread, returns
  // only if refused. Either way the check ends without an error.
  if (auto installed = updater->download_and_install(r); installed) {
    app.restart();
    return std::nullopt;
  }
  // A failed install is reported here rather than as a check error, so the caller shows no second
  // dialog.
  show_update_dialog(app,
                     product + " " + running +
                         " keeps working. Please try again later.\n\nআপডেট ইনস্টল করা যায়নি। "
                         "বর্তমান সংস্করণটি চালু থাকবে; পরে আবার চেষ্টা করুন।",
                     "The update was not installed", Level::Warning);
  return std::nullopt;
}

}  // namespace

void sleep_blocking(std::chrono::seconds d) { std::this_thread::sleep_for(d); }

platform::MessageDialog dialog_for_main(platform::App& app) {
  platform::MessageDialog d;
  // The dialog is attached to the main window only while a window labelled main exists; otherwise
  // it has no parent.
  if (app.window("main")) d.parent_label = "main";
  return d;
}

void show_update_dialog(platform::App& app, std::string message, std::string title,
                        platform::MessageDialog::Level level) {
  platform::MessageDialog d = dialog_for_main(app);
  d.message = std::move(message);
  d.title = std::move(title);
  d.level = level;
  (void)show(app, d);
}

void check_for_updates(platform::App& app, bool manual) {
  UpdateState& state = app.state<UpdateState>();
  // exchange returns the old value, so a call made while a check runs returns at once, with no
  // dialog even when manual.
  if (state.checking.exchange(true)) return;
  const std::optional<std::string> error = check_once(app, manual, state);
  // The flag is cleared before the error dialog, so a new check can start while that dialog is
  // still up.
  state.checking.exchange(false);
  if (error && manual)
    show_update_dialog(app,
                       "Check your internet connection and try again.\n\nআপডেট যাচাই করা যায়নি। "
                       "ইন্টারনেট সংযোগ দেখে আবার চেষ্টা করুন।",
                       "Couldn\u2019t check for updates", Level::Warning);
}

void manual_update_check(platform::App& app) { check_for_updates(app, true); }

void update_loop(platform::App& app, std::optional<int> rounds) {
  const Sleeper sleep = app.state<UpdateState>().sleep;
  // A pause the runtime refuses means the program is ending; going on would spin.
  const auto pause = [&](std::chrono::seconds d) {
    // run_blocking gives no value when the runtime refuses the job; otherwise the sleeper from
    // UpdateState has run through the runtime.
    return app.tasks().run_blocking([&] { sleep(d); }).has_value();
  };
  if (!pause(kFirstUpdateCheck)) return;
  for (int round = 0; !rounds || round < *rounds; ++round) {
    check_for_updates(app, false);
    // With rounds set, the last round ends without a final pause, so rounds 2 gives check, pause,
    // check.
    if (rounds && round + 1 == *rounds) break;
    if (!pause(kUpdateInterval)) return;
  }
}

}  // namespace tavrin
