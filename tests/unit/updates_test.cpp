#include "core/updates.h"

#include <gtest/gtest.h>

#include "core/state/shell.h"
#include "fake_app.h"
#include "fake_services.h"

namespace tavrin {
namespace {

using Level = platform::MessageDialog::Level;

struct UpdatesTest : ::testing::Test {
  void SetUp() override {
    shell->flavour.product_name = "Tavrin Hospital";
    shell->version = "1.0.0";
    app.manage(shell);
    app.manage(state);
    app.fake_services().updater = updater;
    app.fake_services().dialogs = dialogs;
  }
  void offer(std::string version, std::optional<std::string> notes = std::nullopt) {
    updater->next_check =
        std::optional<platform::Release>(platform::Release{std::move(version), "1.0.0", notes});
  }
  test::FakeApp app;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::shared_ptr<UpdateState> state = std::make_shared<UpdateState>();
  std::shared_ptr<test::FakeUpdater> updater = std::make_shared<test::FakeUpdater>();
  std::shared_ptr<test::FakeDialogs> dialogs = std::make_shared<test::FakeDialogs>();
};

TEST_F(UpdatesTest, OfferWithNotesThenInstallAndRestart) {
  offer("1.2.0", "  Faster printing.  ");
  app.add_window("main");
  dialogs->answer_next(0);
  check_for_updates(app, false);
  const auto shown = dialogs->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "A new version is available");
  EXPECT_EQ(shown[0].message,
            "Tavrin Hospital 1.2.0 is available \u2014 you have 1.0.0.\n\n  Faster printing.  \n\n"
            "The app restarts to finish; the portal keeps your sign-in.\n\n"
            "নতুন সংস্করণ এসেছে। আপডেট শেষ করতে অ্যাপটি আবার চালু হবে।");
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Update and Restart", "Later"}));
  EXPECT_EQ(shown[0].parent_label, "main");
  EXPECT_EQ(updater->installed, std::vector<std::string>{"1.2.0"});
  EXPECT_EQ(app.exit_code(), platform::kRestartExitCode);
  EXPECT_FALSE(state->checking);
}

TEST_F(UpdatesTest, LaterSilencesOnlyAutomaticChecksOfThatVersion) {
  offer("1.2.0", " \n ");
  dialogs->answer_next(1);
  check_for_updates(app, false);
  ASSERT_EQ(dialogs->shown().size(), 1u);
  EXPECT_EQ(dialogs->shown()[0].message.find("\n\n \n"), std::string::npos);
  EXPECT_EQ(dialogs->shown()[0].parent_label, "");  // no main window: stands alone
  EXPECT_EQ(state->declined_version.get(), "1.2.0");
  check_for_updates(app, false);
  EXPECT_EQ(dialogs->shown().size(), 1u);
  check_for_updates(app, true);  // dismissed: counts as Later too
  EXPECT_EQ(dialogs->shown().size(), 2u);
  offer("1.3.0");
  check_for_updates(app, false);
  EXPECT_EQ(dialogs->shown().size(), 3u);
  EXPECT_TRUE(updater->installed.empty());
  EXPECT_EQ(state->declined_version.get(), "1.3.0");
}

TEST_F(UpdatesTest, UpToDateAndErrorsSpeakOnlyWhenAsked) {
  check_for_updates(app, false);
  EXPECT_TRUE(dialogs->shown().empty());
  check_for_updates(app, true);
  ASSERT_EQ(dialogs->shown().size(), 1u);
  EXPECT_EQ(dialogs->shown()[0].title, "You\u2019re up to date");
  EXPECT_EQ(dialogs->shown()[0].message,
            "Tavrin Hospital 1.0.0 is the latest version.\n\nআপনি সর্বশেষ সংস্করণ ব্যবহার করছেন।");
  EXPECT_EQ(dialogs->shown()[0].level, Level::Info);

  updater->next_check = unexpected("could not connect");
  check_for_updates(app, false);
  EXPECT_EQ(dialogs->shown().size(), 1u);
  check_for_updates(app, true);
  ASSERT_EQ(dialogs->shown().size(), 2u);
  EXPECT_EQ(dialogs->shown()[1].title, "Couldn\u2019t check for updates");
  EXPECT_EQ(dialogs->shown()[1].message,
            "Check your internet connection and try again.\n\nআপডেট যাচাই করা যায়নি। ইন্টারনেট "
            "সংযোগ দেখে আবার চেষ্টা করুন।");
  EXPECT_EQ(dialogs->shown()[1].level, Level::Warning);
}

TEST_F(UpdatesTest, FailedInstallKeepsTheRunningVersion) {
  offer("2.0.0");
  updater->install_result = unexpected("signature does not verify");
  dialogs->answer_next(0);
  check_for_updates(app, false);
  ASSERT_EQ(dialogs->shown().size(), 2u);
  EXPECT_EQ(dialogs->shown()[1].title, "The update was not installed");
  EXPECT_EQ(dialogs->shown()[1].message,
            "Tavrin Hospital 1.0.0 keeps working. Please try again later.\n\nআপডেট ইনস্টল করা "
            "যায়নি। বর্তমান সংস্করণটি চালু থাকবে; পরে আবার চেষ্টা করুন।");
  EXPECT_FALSE(app.exit_code());
}

TEST_F(UpdatesTest, AManualCheckDuringAnotherDoesNothing) {
  offer("1.2.0");
  dialogs->hold();
  auto first = app.tasks().spawn([&] { check_for_updates(app, false); });
  ASSERT_TRUE(dialogs->wait_shown(1));
  check_for_updates(app, true);
  EXPECT_EQ(updater->checks, 1);
  dialogs->release();
  (void)first.join();
  EXPECT_EQ(dialogs->shown().size(), 1u);
}

TEST_F(UpdatesTest, TheErrorDialogComesAfterTheCheckHasEnded) {
  updater->next_check = unexpected("offline");
  dialogs->hold();
  auto first = app.tasks().spawn([&] { check_for_updates(app, true); });
  ASSERT_TRUE(dialogs->wait_shown(1));
  EXPECT_FALSE(state->checking);  // a new check may run while the warning is open
  dialogs->release();
  (void)first.join();
}

TEST_F(UpdatesTest, LoopPausesThirtySecondsThenSixHours) {
  std::vector<std::chrono::seconds> pauses;
  state->sleep = [&](std::chrono::seconds d) { pauses.push_back(d); };
  update_loop(app, 3);
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{std::chrono::seconds(30),
                                                       std::chrono::seconds(21600),
                                                       std::chrono::seconds(21600)}));
  EXPECT_EQ(updater->checks, 3);
}

TEST_F(UpdatesTest, LoopEndsWhenTheRuntimeRefusesItsPause) {
  state->sleep = [](std::chrono::seconds) {};
  app.fake_tasks().refuse_blocking(true);
  update_loop(app);  // returns instead of checking in a tight loop
  EXPECT_EQ(updater->checks, 0);
}

}  // namespace
}  // namespace tavrin
