// Message dialogs on GTK: what the dialog shows, the answer of each way to close it, and a
// waiting task released whenever nobody can answer any more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "core/hub_flows.h"
#include "harness.h"
#include "shell/gtk/dialogs.h"
#include "x11_window.h"

namespace tavrin::test {
namespace {

using platform::App;
using platform::GtkDialogs;
using platform::MessageDialog;
using Answer = std::optional<std::size_t>;
using Strings = std::vector<std::string>;
using VoidResult = Result<void, std::string>;

// The reference dynamic_cast throws std::bad_cast unless the app is the GTK implementation, so
// every test here needs a GtkApp to get at its GtkApplication.
GtkApplication* gtk_app_of(App& app) {
  return dynamic_cast<platform::GtkApp&>(app).gtk_application();
}

// The label and the title are both `label`, and a MessageDialog names its parent window by this
// label.
platform::WindowSpec window_spec(const std::string& label) {
  platform::WindowSpec params;
  params.label = label;
  params.url = "about:blank";
  params.title = label;
  params.inner_size = {500, 400};
  return params;
}

// The message mixes a dash, text that looks like markup, an ampersand and Bengali script, so a
// test can check it is shown as given. The underscore in "Later_On" is there to check mnemonic
// handling.
MessageDialog offer(std::string parent) {
  return {"A new version is available",
          "Tavrin 2.0.0 is available — you have 1.0.0.\n\n<b>notes</b> & more\n\n"
          "নতুন সংস্করণ এসেছে।",
          MessageDialog::Level::Info,
          {"Update and Restart", "Later_On"},
          std::move(parent)};
}

// Main thread: the message dialogs on screen.
std::vector<GtkMessageDialog*> open_dialogs() {
  // Must run on the main thread. Hidden dialogs are skipped, so a dialog that has been answered
  // stops counting even while GTK still lists it.
  std::vector<GtkMessageDialog*> out;
  // The list is newly made but does not reference its widgets, so only the list itself is freed
  // below.
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t != nullptr; t = t->next)
    if (GTK_IS_MESSAGE_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data)))
      out.push_back(GTK_MESSAGE_DIALOG(t->data));
  g_list_free(tops);
  return out;
}

// g_object_get hands back a new copy of the string, which g_free releases. A null property becomes
// an empty string.
std::string text_property(gpointer object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string out(value != nullptr ? value : "");
  g_free(value);
  return out;
}

// Button labels by answer index.
Strings buttons_of(GtkMessageDialog* d) {
  Strings out;
  // Walks response ids 0, 1, 2 and so on, stopping at the first id with no widget. For the offer
  // this gives two labels. The result is only whole if the buttons were added under consecutive
  // ids from 0.
  for (int i = 0;; ++i) {
    GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), i);
    if (b == nullptr) break;
    out.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
  }
  return out;
}

// Owns one GtkDialogs for each run. It is built in setup on the main thread and released only
// after the loop has returned.
class GtkMessageDialogs : public ::testing::Test {
 protected:
  // Runs the app with dialogs of the test's own; `body` runs on a worker, then the loop ends.
  void run(const std::function<void(App&, GtkDialogs&)>& body) {
    Harness h;
    // `body` is captured by reference. This holds because h.run below blocks until the loop ends.
    h.builder().setup([&](App& app) -> VoidResult {
      dialogs_ = std::make_unique<GtkDialogs>(app, gtk_app_of(app));
      app.tasks().spawn([&app, &body, this] {
        body(app, *dialogs_);
        // Ending the loop as soon as `body` returns is what lets run() return. A body that never
        // returns is stopped by the harness watchdog instead.
        app.exit(0);
      });
      return Ok{};
    });
    h.run();
    dialogs_.reset();
  }

  // Shows `d` on a thread of its own; the answer arrives in the future.
  static std::future<Answer> ask(GtkDialogs& dialogs, MessageDialog d) {
    // A real thread lets `show` block while the test keeps polling the screen. `d` is copied into
    // the thread and `dialogs` is referenced. As with any std::async future, a discarded future
    // still waits for the answer in its destructor.
    return std::async(std::launch::async, [&dialogs, d] { return dialogs.show(d); });
  }

  // Waits until `count` dialogs are open and gives the newest.
  static GtkMessageDialog* wait_for_dialogs(App& app, std::size_t count) {
    // Polls on the main thread until exactly `count` visible message dialogs exist, then takes the
    // first one in GTK's toplevel list. On a timeout, EXPECT records the failure and null comes
    // back, which callers assert on.
    GtkMessageDialog* found = nullptr;
    EXPECT_TRUE(eventually_on_main(app, [&] {
      const auto open = open_dialogs();
      if (open.size() != count) return false;
      found = open.front();
      return true;
    }));
    return found;
  }

  std::unique_ptr<GtkDialogs> dialogs_;
};

TEST_F(GtkMessageDialogs, ShowsTheTextsAndButtonsOnItsWindow) {
  run([](App& app, GtkDialogs& dialogs) {
    const auto main = app.build_window(window_spec("main"));
    ASSERT_TRUE(main.has_value());
    // The parent "main" makes the dialog transient for the window built just above.
    auto answer = ask(dialogs, offer("main"));
    GtkMessageDialog* d = wait_for_dialogs(app, 1);
    ASSERT_NE(d, nullptr);
    // The checks run inside run_on_main because GTK widgets may only be touched on the main
    // thread. has_value tells whether the closure actually ran there.
    EXPECT_TRUE(app.run_on_main([&] {
                     const MessageDialog params = offer("main");
                     EXPECT_EQ(text_property(d, "text"), params.title);
                     EXPECT_EQ(text_property(d, "secondary-text"), params.message);
                     // Starting at TRUE means a read that left the value alone could not pass for
                     // FALSE.
                     gboolean markup = TRUE;
                     g_object_get(d, "secondary-use-markup", &markup, nullptr);
                     EXPECT_FALSE(markup);
                     EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(d)), params.title);
                     GtkMessageType type{};
                     g_object_get(d, "message-type", &type, nullptr);
                     EXPECT_EQ(type, GTK_MESSAGE_INFO);
                     EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
                     EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), gtk_window_of(**main));
                     // An underscore of the program's is shown, not taken as a mnemonic.
                     EXPECT_EQ(buttons_of(d), (Strings{"Update and Restart", "Later__On"}));
                   })
                    .has_value());
    // The first button, the default one, stands rightmost once laid out.
    EXPECT_TRUE(eventually_on_main(app, [&] {
      // Before layout the allocations are not yet real sizes, so width > 1 waits for layout.
      // first.x > second.x then means response 0 sits to the right of response 1.
      GtkAllocation first{}, second{};
      gtk_widget_get_allocation(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), 0), &first);
      gtk_widget_get_allocation(gtk_dialog_get_widget_for_response(GTK_DIALOG(d), 1), &second);
      return first.width > 1 && first.x > second.x;
    }));
    EXPECT_TRUE(app.run_on_main([&] {
                     EXPECT_TRUE(gtk_widget_has_default(
                         gtk_dialog_get_widget_for_response(GTK_DIALOG(d), 0)));
                     // Response 1 is "Later_On". The future must then yield index 1.
                     gtk_dialog_response(GTK_DIALOG(d), 1);
                   })
                    .has_value());
    EXPECT_EQ(answer.get(), Answer(1));
    // Checks that answering also takes the dialog off the screen.
    EXPECT_TRUE(eventually_on_main(app, [] { return open_dialogs().empty(); }));
  });
}

TEST_F(GtkMessageDialogs, EveryWayOfClosingGivesItsAnswer) {
  struct Case {
    const char* name;
    std::function<void(GtkMessageDialog*)> close;
    Answer expected;
  };
  // The two button responses return their index. The "close" signal, which is what Escape emits,
  // window closing and outright destruction each leave no answer.
  const Case cases[] = {
      {"first button", [](auto* d) { gtk_dialog_response(GTK_DIALOG(d), 0); }, 0},
      {"second button", [](auto* d) { gtk_dialog_response(GTK_DIALOG(d), 1); }, 1},
      {"escape", [](auto* d) { g_signal_emit_by_name(d, "close"); }, std::nullopt},
      {"window closed", [](auto* d) { gtk_window_close(GTK_WINDOW(d)); }, std::nullopt},
      {"destroyed", [](auto* d) { gtk_widget_destroy(GTK_WIDGET(d)); }, std::nullopt},
  };
  run([&](App& app, GtkDialogs& dialogs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // An empty parent gives a dialog with no window.
      auto answer = ask(dialogs, offer(""));
      GtkMessageDialog* d = wait_for_dialogs(app, 1);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(app.run_on_main([&] { c.close(d); }).has_value());
      EXPECT_EQ(answer.get(), c.expected);
      // The next case waits for exactly one dialog, so this one must be gone first.
      EXPECT_TRUE(eventually_on_main(app, [] { return open_dialogs().empty(); }));
    }
  });
}

// The hub's questions answered from the keyboard, with key presses from the X server itself
// (XTEST through xdotool): Enter presses the button that has the focus from the start, which
// in the turn-off question is "Keep it on"; Escape closes the question, which counts as that
// same last button.
TEST_F(GtkMessageDialogs, TheKeysInTheHubsQuestions) {
  struct Case {
    const char* name;
    MessageDialog dialog;
    Strings buttons;
    // The response id whose button must hold the focus when the dialog opens.
    int focused;
    const char* key;
    Answer expected;
  };
  // In the turn-on question the first button has the focus, so Enter gives 0.
  const Case cases[] = {
      {"turn off, Enter", hub::turn_off_dialog(), {"Turn off", "Keep it on"}, 1, "Return", 1},
      {"turn off, Escape",
       hub::turn_off_dialog(),
       {"Turn off", "Keep it on"},
       1,
       "Escape",
       std::nullopt},
      {"turn on, Enter",
       hub::turn_on_dialog("/srv/images"),
       {"Make this PC the hub", "Choose image folder\u2026", "Cancel"},
       0,
       "Return",
       0},
  };
  run([&](App& app, GtkDialogs& dialogs) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto answer = ask(dialogs, c.dialog);
      GtkMessageDialog* d = wait_for_dialogs(app, 1);
      ASSERT_NE(d, nullptr);
      // The keyboard focus can only go to a mapped window, so the X key events wait for mapping.
      ASSERT_TRUE(eventually_on_main(app, [&] { return gtk_widget_get_mapped(GTK_WIDGET(d)); }));
      unsigned long xid = 0;
      EXPECT_TRUE(app.run_on_main([&] {
                       EXPECT_EQ(buttons_of(d), c.buttons);
                       EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(d)),
                                 gtk_dialog_get_widget_for_response(GTK_DIALOG(d), c.focused));
                       xid = x11_window_of(GTK_WINDOW(d));
                     })
                      .has_value());
      // --sync waits until the X server reports that the focus has moved. --clearmodifiers keeps
      // held modifiers from changing the key.
      ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", std::to_string(xid)}).code, 0);
      ASSERT_EQ(run_process({"xdotool", "key", "--clearmodifiers", c.key}).code, 0);
      EXPECT_EQ(answer.get(), c.expected);
      EXPECT_TRUE(eventually_on_main(app, [] { return open_dialogs().empty(); }));
    }
  });
}

// An empty button list yields GTK's single "_OK" at response 0. Its underscore is GTK's own
// mnemonic, unlike the doubled underscore of a program label. A dialog with no window is neither
// transient nor modal.
TEST_F(GtkMessageDialogs, WithoutButtonsOrWindowItIsALoneOk) {
  run([](App& app, GtkDialogs& dialogs) {
    // A window that is gone by the time the dialog is built leaves it standing alone. The
    // level picks GTK's message type.
    const struct {
      const char* parent;
      MessageDialog::Level level;
      GtkMessageType type;
    } cases[] = {{"", MessageDialog::Level::Warning, GTK_MESSAGE_WARNING},
                 {"gone", MessageDialog::Level::Warning, GTK_MESSAGE_WARNING},
                 {"", MessageDialog::Level::Error, GTK_MESSAGE_ERROR}};
    for (const auto& c : cases) {
      const char* parent = c.parent;
      SCOPED_TRACE(parent);
      auto answer =
          ask(dialogs,
              {"The update was not installed", "Tavrin 1.0.0 keeps working.", c.level, {}, parent});
      GtkMessageDialog* d = wait_for_dialogs(app, 1);
      ASSERT_NE(d, nullptr);
      EXPECT_TRUE(app.run_on_main([&] {
                       GtkMessageType type{};
                       g_object_get(d, "message-type", &type, nullptr);
                       EXPECT_EQ(type, c.type);
                       EXPECT_EQ(buttons_of(d), Strings{"_OK"});
                       EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), nullptr);
                       EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(d)));
                       gtk_dialog_response(GTK_DIALOG(d), 0);
                     })
                      .has_value());
      EXPECT_EQ(answer.get(), Answer(0));
    }
  });
}

// Both dialogs are open together. Each is answered with a different index, told apart by its
// title, so that answers crossing between the waiters would show.
TEST_F(GtkMessageDialogs, DialogsAtOnceGetTheirOwnAnswers) {
  run([](App& app, GtkDialogs& dialogs) {
    MessageDialog first = offer("");
    first.title = "first";
    MessageDialog second = offer("");
    second.title = "second";
    auto first_answer = ask(dialogs, first);
    ASSERT_NE(wait_for_dialogs(app, 1), nullptr);
    auto second_answer = ask(dialogs, second);
    // With two open, only the non-null result matters here. The loop below finds both.
    ASSERT_NE(wait_for_dialogs(app, 2), nullptr);
    EXPECT_TRUE(app.run_on_main([&] {
                     for (GtkMessageDialog* d : open_dialogs())
                       gtk_dialog_response(GTK_DIALOG(d),
                                           text_property(d, "text") == "first" ? 1 : 0);
                   })
                    .has_value());
    // The answers are read in the opposite order from the asks, so neither future depends on the
    // other.
    EXPECT_EQ(second_answer.get(), Answer(0));
    EXPECT_EQ(first_answer.get(), Answer(1));
  });
}

// GTK keeps the user from closing a window under a modal dialog; the program may still
// destroy it, as it does when the app ends.
TEST_F(GtkMessageDialogs, ItsWindowGoingDismissesIt) {
  run([](App& app, GtkDialogs& dialogs) {
    const auto main = app.build_window(window_spec("main"));
    const auto other = app.build_window(window_spec("other"));  // keeps the loop running
    ASSERT_TRUE(main.has_value() && other.has_value());
    auto answer = ask(dialogs, offer("main"));
    ASSERT_NE(wait_for_dialogs(app, 1), nullptr);
    EXPECT_TRUE(
        app.run_on_main([&] { dynamic_cast<platform::WebWindow&>(**main).destroy(); }).has_value());
    EXPECT_EQ(answer.get(), std::nullopt);
  });
}

// Three asks that must come back empty without ever showing a dialog: from the main thread inside
// setup, with four buttons, and after the loop has ended.
TEST_F(GtkMessageDialogs, NothingIsShownWhenNobodyCouldWaitForIt) {
  // 99 is a value `show` cannot leave here, so a call that never ran does not look like
  // std::nullopt.
  Answer on_main_thread = 99;
  Answer too_many = 99;
  Answer after_loop = 99;
  std::atomic<bool> shown_on_main{false};
  Harness h;
  h.builder().setup([&](App& app) -> VoidResult {
    dialogs_ = std::make_unique<GtkDialogs>(app, gtk_app_of(app));
    // Waiting here would stop the loop that shows the dialog.
    on_main_thread = dialogs_->show(offer(""));
    shown_on_main = !open_dialogs().empty();
    app.tasks().spawn([&app, this, &too_many] {
      MessageDialog d = offer("");
      d.buttons = {"1", "2", "3", "4"};
      too_many = dialogs_->show(d);
      app.exit(0);
    });
    return Ok{};
  });
  h.run([&](App&, platform::RunEvent& e) {
    if (e.kind() != platform::RunEvent::Kind::Exit) return;
    // A fresh thread keeps `show` off the main thread. Joining inside the Exit handler makes
    // `after_loop` set before h.run returns.
    std::thread([&] { after_loop = dialogs_->show(offer("")); }).join();
  });
  dialogs_.reset();
  EXPECT_EQ(on_main_thread, std::nullopt);
  EXPECT_FALSE(shown_on_main);
  EXPECT_EQ(too_many, std::nullopt);
  EXPECT_EQ(after_loop, std::nullopt);
}

TEST_F(GtkMessageDialogs, TheLoopEndingReleasesAWaitingTask) {
  std::atomic<bool> answered{false};
  Answer answer = 99;
  // Measures the whole run so a waiter held until the task runtime's teardown would break the
  // bound below.
  const auto started = std::chrono::steady_clock::now();
  Harness h;
  h.builder().setup([&](App& app) -> VoidResult {
    dialogs_ = std::make_unique<GtkDialogs>(app, gtk_app_of(app));
    // This task blocks in `show`. The other task ends the loop as soon as the dialog is up, and
    // ending the loop must release this one.
    app.tasks().spawn([&] {
      answer = dialogs_->show(offer(""));
      answered = true;
    });
    app.tasks().spawn([&] {
      ASSERT_NE(wait_for_dialogs(app, 1), nullptr);
      app.exit(0);
    });
    return Ok{};
  });
  h.run();
  dialogs_.reset();
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer, std::nullopt);
  // Not held until the task runtime gives up on it at teardown.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

}  // namespace
}  // namespace tavrin::test
