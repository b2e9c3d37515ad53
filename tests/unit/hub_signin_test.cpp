/*
 * Tests how the hub is set to start at sign-in. With no service object, register_at_sign_in writes
 * a launchd property list under ~/Library/LaunchAgents, and unregister deletes it. With a
 * SignInService, the statuses it reports decide which calls are made, and no file is written. The
 * plist text is compared byte for byte, including how the executable path is escaped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/hub/signin.h"
#include "hub_fakes.h"
#include "hub_shell_fakes.h"
#include "temp_home.h"

namespace tavrin::hub {
namespace {

using platform::SignInService;
using test::FakeSignInService;
namespace sfs = std::filesystem;

// The executable line holds kExe escaped once: the literal &amp; in the path becomes &amp;amp; and
// the angle brackets become entities, while the double quotes stay as they are.
constexpr const char* kExpected =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>net.tavrin.desktop.hospital.hub</string>
  <key>ProgramArguments</key>
  <array>
    <string>/opt/Tavrin &amp;amp; Co/&lt;bin&gt;/"tavrin"</string>
    <string>--hub</string>
  </array>
  <key>AssociatedBundleIdentifiers</key>
  <array>
    <string>net.tavrin.desktop.hospital</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
  <key>KeepAlive</key>
  <dict>
    <key>SuccessfulExit</key>
    <false/>
  </dict>
  <key>ProcessType</key>
  <string>Interactive</string>
  <key>LimitLoadToSessionType</key>
  <string>Aqua</string>
</dict>
</plist>
)";

// One path holds an ampersand entity, angle brackets and quotes, so it exercises every escaping
// rule, including an existing entity being escaped again.
constexpr const char* kExe = "/opt/Tavrin &amp; Co/<bin>/\"tavrin\"";
constexpr const char* kId = "net.tavrin.desktop.hospital";

// HOME unset for the life of the value.
class NoHome {
 public:
  NoHome() {
    // HOME is remembered only if it was set; the destructor restores it in that case and otherwise
    // leaves it unset.
    if (const char* h = std::getenv("HOME")) old_ = h;
    ::unsetenv("HOME");
  }
  ~NoHome() {
    if (old_) ::setenv("HOME", old_->c_str(), 1);
  }

 private:
  std::optional<std::string> old_;
};

TEST(HubLaunchAgent, TwentyEightLinesByteExact) {
  const std::string text = launch_agent_plist(kSignInLabel, kExe, kId);
  EXPECT_EQ(text, kExpected);
  // The text ends with a newline, so 28 newline characters means 28 lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 28);
}

TEST(HubLaunchAgent, EscapesAmpersandFirstThenAngles) {
  // Ampersands are replaced before angle brackets, so the & in a newly made &lt; is not escaped a
  // second time; both kinds of quote are left alone.
  EXPECT_EQ(plist_escape("a&<b>\"c'"), "a&amp;&lt;b&gt;\"c'");
  // An entity already present in the input is treated as plain text and escaped again.
  EXPECT_EQ(plist_escape("&lt;"), "&amp;lt;");
  // The label goes in as it is.
  const std::string text = launch_agent_plist("a&b", "x", "y");
  EXPECT_NE(text.find("<string>a&b</string>"), std::string::npos);
}

TEST(HubLaunchAgent, WrittenUnderHomeWithTheExecutableAsText) {
  test::TempHome home;
  // The 0xff byte is not valid UTF-8, so the plist gets U+FFFD (EF BF BD) in its place, and the
  // 0x41 after it stays A.
  const auto done = register_at_sign_in(test::system_home(), "/opt/t\xff\x41pp", kId, nullptr);
  ASSERT_TRUE(done) << done.error();
  const std::string path =
      home.path() + "/Library/LaunchAgents/net.tavrin.desktop.hospital.hub.plist";
  // On success, the result names the mechanism used and the file's path.
  EXPECT_EQ(*done, "LaunchAgent " + path);
  EXPECT_EQ(launch_agent_path(test::system_home()), path);
  const std::string text = test::read_text(path);
  EXPECT_NE(text.find("<string>/opt/t\xEF\xBF\xBD"
                      "App</string>"),
            std::string::npos)
      << text;

  // Written again each time, replacing the file.
  ASSERT_TRUE(register_at_sign_in(test::system_home(), kExe, kId, nullptr));
  EXPECT_EQ(test::read_text(path), kExpected);

  // With no service, unregistering only removes the property list.
  unregister_at_sign_in(test::system_home(), nullptr);
  EXPECT_FALSE(sfs::exists(path));
  unregister_at_sign_in(test::system_home(), nullptr);  // a missing file is no error
}

TEST(HubLaunchAgent, NoHomeOrNoFolderIsAnError) {
  {
    NoHome none;
    // Without HOME, registration fails with this message and launch_agent_path is empty.
    const auto done = register_at_sign_in(test::system_home(), kExe, kId, nullptr);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no home folder");
    EXPECT_EQ(launch_agent_path(test::system_home()), std::nullopt);
  }
  test::TempHome home;
  // A file where the Library folder should be makes folder creation fail, and the result carries
  // the system message with its os error number.
  test::write_text(home.path() + "/Library", "a file where the folder goes");
  const auto done = register_at_sign_in(test::system_home(), kExe, kId, nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "File exists (os error 17)");

  sfs::remove(home.path() + "/Library");
  sfs::create_directories(home.path() + "/Library/LaunchAgents");
  ::chmod((home.path() + "/Library/LaunchAgents").c_str(), 0500);
  // The folder is made read-only (0500) so that writing the plist inside it fails. Permissions are
  // restored before any assertion, so a failed check cannot leave the folder locked.
  const auto refused = register_at_sign_in(test::system_home(), kExe, kId, nullptr);
  ::chmod((home.path() + "/Library/LaunchAgents").c_str(), 0700);
  // Root ignores directory permissions, so the refusal is checked only for other users.
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(os error 13)"), std::string::npos) << refused.error();
  }
}

TEST(HubSignInService, StatusDecidesWhatIsCalled) {
  test::TempHome home;
  // Each case gives the statuses the fake service returns in turn, an optional register failure,
  // the expected result text and the exact sequence of calls.
  const struct {
    const char* name;
    std::vector<int> statuses;
    std::optional<std::string> register_error;
    std::string result;
    std::vector<std::string> calls;
  } cases[] = {
      {"enabled", {SignInService::kEnabled}, {}, "SMAppService agent registered", {"status"}},
      {"waiting",
       {SignInService::kRequiresApproval},
       {},
       "waiting for approval in Login Items",
       {"status"}},
      {"registered now",
       {SignInService::kNotRegistered, SignInService::kEnabled},
       {},
       "SMAppService agent registered",
       {"status", "register", "status"}},
      {"registered, needs approval",
       {3, SignInService::kRequiresApproval},
       {},
       "waiting for approval in Login Items",
       {"status", "register", "status", "open-settings"}},
      {"refused",
       {SignInService::kNotRegistered},
       "Operation not permitted",
       "error: The desktop did not register the hub at sign-in: Operation not permitted",
       {"status", "register"}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh fake, so the recorded calls belong to that case alone.
    FakeSignInService service;
    service.answer(c.statuses);
    if (c.register_error) service.fail_register(*c.register_error);
    const auto done = register_at_sign_in(test::system_home(), kExe, kId, &service);
    // Success and failure are folded into one string, so a single comparison covers both.
    EXPECT_EQ(done ? *done : "error: " + done.error(), c.result) << c.name;
    EXPECT_EQ(service.calls(), c.calls) << c.name;
  }
  // No case that used a service touched the Library folder, so nothing was written under the home.
  EXPECT_FALSE(sfs::exists(home.path() + "/Library")) << "a service writes no property list";
}

TEST(HubSignInService, UnregisteringAlsoDeletesAnOldPropertyList) {
  test::TempHome home;
  // Registering without a service first leaves a property list from the file-based path in place
  // before the service is used.
  ASSERT_TRUE(register_at_sign_in(test::system_home(), kExe, kId, nullptr));
  FakeSignInService service;
  unregister_at_sign_in(test::system_home(), &service);  // the service refuses: ignored
  EXPECT_EQ(service.calls(), (std::vector<std::string>{"unregister"}));
  // The plist is removed even though the fake service refused to unregister.
  EXPECT_FALSE(sfs::exists(*launch_agent_path(test::system_home())));
  // The service name equals the property list's file name, which matches the file that
  // launch_agent_path points at.
  EXPECT_EQ(sign_in_service_name(), "net.tavrin.desktop.hospital.hub.plist");
}

}  // namespace
}  // namespace tavrin::hub
