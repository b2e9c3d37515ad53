/*
 * Tests sign-in registration on Linux by driving register_at_sign_in and unregister_at_sign_in
 * through an XdgSignInService. TempConfigHome points XDG_CONFIG_HOME at a fresh folder, so the
 * autostart entry lands there. Each test builds it before the service, so the variable is already
 * set whenever the service reads it. The first test checks the entry's exact text, that an entry
 * already present is not rewritten, and that removing twice is harmless. The second blocks the
 * autostart folder and checks the start of the error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/hub/signin.h"
#include "hub_fakes.h"
#include "shell/linux/autostart.h"
#include "temp_home.h"

namespace tavrin::hub {
namespace {

namespace sfs = std::filesystem;

// XDG_CONFIG_HOME in a fresh folder for the life of the value.
class TempConfigHome {
 public:
  TempConfigHome() {
    std::string tmpl = (sfs::temp_directory_path() / "tavrin-config-XXXXXX").string();
    // mkdtemp fills the trailing XXXXXX in place, so the string's own buffer is passed. Failure
    // aborts, since no test can run without its folder.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
    // The old value is saved before setenv overwrites it, so the destructor can put it back.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  // The error_code overload keeps remove_all from throwing out of a destructor when the folder
  // cannot be removed.
  ~TempConfigHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    sfs::remove_all(path, ec);
  }
  // The created folder; the tests build autostart paths under it.
  std::string path;

 private:
  // Empty when the variable was unset at construction, which tells the destructor to unset it
  // rather than restore it.
  std::optional<std::string> old_;
};

TEST(HubSignInXdg, AutostartEntryStartsTheProgramWithHub) {
  TempConfigHome config;
  platform::XdgSignInService service(std::string(kSignInLabel), "Tavrin Hospital machines hub",
                                     "net.tavrin.desktop.hospital");
  // The entry's file name is the service's identifier plus .hub.desktop, inside the autostart
  // folder of the temporary config home.
  const std::string entry = config.path + "/autostart/net.tavrin.desktop.hospital.hub.desktop";
  EXPECT_EQ(service.status(), platform::SignInService::kNotRegistered);

  const auto done =
      register_at_sign_in(test::system_home(), "/ignored", "net.tavrin.desktop.hospital", &service);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "SMAppService agent registered");
  EXPECT_EQ(service.status(), platform::SignInService::kEnabled);
  // /proc/self/exe links to the running test binary, which the Exec line must start with --hub.
  const std::string exe = sfs::read_symlink("/proc/self/exe");
  EXPECT_EQ(test::read_text(entry),
            "[Desktop Entry]\nType=Application\n"
            "Name=Tavrin Hospital machines hub\nExec=\"" +
                exe +
                "\" \"--hub\"\nIcon=net.tavrin.desktop.hospital\nTerminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");
  // The entry is left alone while it is there.
  test::write_text(entry, "kept");
  // Even with another identifier, registering again succeeds and leaves the planted text
  // untouched.
  EXPECT_TRUE(register_at_sign_in(test::system_home(), "/ignored", "id", &service));
  EXPECT_EQ(test::read_text(entry), "kept");

  unregister_at_sign_in(test::system_home(), &service);
  EXPECT_FALSE(sfs::exists(entry));
  EXPECT_EQ(service.status(), platform::SignInService::kNotRegistered);
  unregister_at_sign_in(test::system_home(), &service);  // nothing there: ignored
}

TEST(HubSignInXdg, FolderThatCannotBeMadeIsTheError) {
  TempConfigHome config;
  // A plain file where the autostart folder should be makes creating that folder fail.
  test::write_text(config.path + "/autostart", "a file where the folder goes");
  platform::XdgSignInService service(std::string(kSignInLabel), "Tavrin Hospital machines hub",
                                     "net.tavrin.desktop.hospital");
  const auto done = register_at_sign_in(test::system_home(), "/ignored", "id", &service);
  ASSERT_FALSE(done);
  // rfind at position 0 only checks that the error begins with this prefix; whatever follows is
  // not fixed.
  EXPECT_EQ(done.error().rfind("The desktop did not register the hub at sign-in: ", 0), 0u)
      << done.error();
}

}  // namespace
}  // namespace tavrin::hub
