/*
 * Checks the three parts of the desk guard. slot_ok accepts only "pc" or "p-" followed by three
 * lower-case UUIDs joined by dashes. desk_folder names the offline-desk folder under the home's
 * Library/Application Support/<id> without creating it, taking the home from HOME or, when that is
 * empty or unset, from the password database. desk_guard runs a caller-window check, then the slot
 * check, then the folder lookup. The tests pin which inputs pass, the error text of each failure
 * and that order, so a refused caller hides a bad slot and a bad slot hides a missing id.
 */
#include "core/desk/desk_guard.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fake_app.h"
#include "temp_home.h"

namespace tavrin::desk {
namespace {

using namespace std::string_literals;

// The app id names the folder under Application Support; the tests pass an empty id as the case no
// folder can be named for.
const std::string kId = "net.tavrin.desktop.hospital";
const std::string kUuid = "0f8a6b2c-1d3e-4f50-8a9b-c0d1e2f30415";
// Three 36-character UUIDs after "p-", joined by dashes: 2 + 3×36 + 2 = 112 bytes. The UUIDs sit
// at 2–37, 39–74 and 76–111 and the joining dashes at 38 and 75, the positions the refused cases
// below aim at.
const std::string kPersonSlot = "p-" + kUuid + "-" + kUuid + "-" + kUuid;
const std::string kDeskUrl = "tavrin-app://localhost/desk/index.html";

// The person slot with position `i` replaced by `c`.
std::string person_slot_with(std::size_t i, char c) {
  // Each such slot differs from the accepted one only in byte i, which must be below 112.
  std::string s = kPersonSlot;
  s[i] = c;
  return s;
}

TEST(DeskSlot, AcceptsThePcAndThreeLowerCaseUuids) {
  // Guards the index arithmetic that the refused cases rely on.
  ASSERT_EQ(kPersonSlot.size(), 112u);
  EXPECT_TRUE(slot_ok("pc"));
  EXPECT_TRUE(slot_ok(kPersonSlot));
  // All-zero, all-f and a run through every lower-case hex digit show that any digit is allowed in
  // any of the three UUIDs.
  EXPECT_TRUE(
      slot_ok("p-00000000-0000-0000-0000-000000000000-ffffffff-ffff-ffff-ffff-ffffffffffff-"
              "abcdef01-2345-6789-abcd-ef0123456789"));
}

TEST(DeskSlot, RefusesEveryOtherForm) {
  // One dash moved one place: the digit and the dash swap.
  auto dash_moved = [](std::size_t dash) {
    std::string s = kPersonSlot;
    // The swap keeps the length at 112, so only the shape check can refuse it.
    std::swap(s[dash], s[dash + 1]);
    return s;
  };
  // "pc\0" is three bytes, so slot_ok must weigh the whole length, not stop at the NUL. Index 10
  // is the first dash inside the first UUID (2 + 8) and 99 the last inside the third (76 + 23); 25
  // and 94 are further inner dashes. The last three entries are also 112 bytes each, for example 3
  // + 36 + 2 + 36 + 1 + 34 for the braced one, so length alone never decides.
  const std::string refused[] = {
      "",
      "PC",
      "Pc",
      "pC",
      "pc ",
      "p",
      "pc\0"s,
      person_slot_with(2, 'A'),    // upper-case digit in the first UUID
      person_slot_with(60, 'F'),   // ... in the second
      person_slot_with(111, 'E'),  // ... in the last place
      person_slot_with(5, 'g'),
      person_slot_with(0, 'P'),
      person_slot_with(1, '_'),
      person_slot_with(38, 'a'),  // the dashes between the UUIDs
      person_slot_with(75, '0'),
      person_slot_with(10, '0'),  // a dash inside the first UUID
      person_slot_with(99, 'a'),  // ... inside the third
      person_slot_with(20, '\xe9'),
      kPersonSlot.substr(0, 111),
      kPersonSlot + "0",
      kPersonSlot + "-",
      kPersonSlot.substr(0, 111) + "\xc3\xa9",  // 113 bytes
      kPersonSlot.substr(0, 110) + "\xc3\xa9",  // 112 bytes, a non-ASCII character
      dash_moved(10),
      dash_moved(2 + 23),
      dash_moved(38),
      dash_moved(75),
      dash_moved(75 + 1 + 18),
      "p-{" + kUuid + "}-" + kUuid + "-" + kUuid.substr(2),
      "p-" + kUuid + kUuid + kUuid + "--",
      "pc-" + kUuid + "-" + kUuid + "-" + kUuid.substr(1),
  };
  // Streaming the slot names the failing case in the test output.
  for (const auto& slot : refused) EXPECT_FALSE(slot_ok(slot)) << slot;
}

TEST(DeskFolder, HomeFromTheEnvironmentElseThePasswordDatabase) {
  const test::TempHome home;
  // The expected path is built from the TempHome path, so desk_folder takes its home from there
  // while it is set.
  EXPECT_EQ(desk_folder(test::system_home(), kId),
            home.path() + "/Library/Application Support/" + kId + "/offline-desk");
  // An empty id yields no folder at all.
  EXPECT_FALSE(desk_folder(test::system_home(), ""));

  // The password-database home is read directly, so the fallback can be compared against it.
  const passwd* const entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr) << "this test needs a password-database entry";
  const std::string want =
      std::string(entry->pw_dir) + "/Library/Application Support/" + kId + "/offline-desk";
  ::setenv("HOME", "", 1);
  // An empty HOME counts as absent and gives the password-database home, the same as the unset
  // HOME below.
  EXPECT_EQ(desk_folder(test::system_home(), kId), want);
  ::unsetenv("HOME");
  EXPECT_EQ(desk_folder(test::system_home(), kId), want);
  // The folder is only named, never made.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/Library"));
}

struct GuardCase {
  std::string label;
  std::string url;
  bool passes;
};

TEST(DeskGuard, OnlyTheDeskPageInTheMainWindow) {
  const test::TempHome home;
  // Only the label "main" with exactly the desk index page passes. A query or fragment, even a
  // bare "?", is allowed. Any change of label, scheme, host form (port, userinfo, IP, upper case)
  // or path (trailing or double slash, a percent-encoded letter, the folder itself) is refused.
  const GuardCase cases[] = {
      {"main", kDeskUrl, true},
      {"main", kDeskUrl + "?from=start", true},
      {"main", kDeskUrl + "#claim=abc&k=1", true},
      {"main", kDeskUrl + "?a=1#b", true},
      {"main", kDeskUrl + "?", true},
      {"portal-1", kDeskUrl, false},
      {"Main", kDeskUrl, false},
      {"main ", kDeskUrl, false},
      {"", kDeskUrl, false},
      {"main", "tavrin-app://localhost/desk/", false},  // the desk folder's own path
      {"main", "tavrin-app://localhost/desk", false},
      {"main", "tavrin-app://localhost/index.html", false},
      {"main", "tavrin-app://localhost/desk/index.htm", false},
      {"main", "tavrin-app://localhost/desk/index.html/", false},
      {"main", "tavrin-app://localhost/Desk/index.html", false},
      {"main", "tavrin-app://localhost/desk/%69ndex.html", false},
      {"main", "tavrin-app://localhost//desk/index.html", false},
      {"main", "tavrin-app://localhost:1/desk/index.html", false},
      {"main", "tavrin-app://user@localhost/desk/index.html", false},
      {"main", "tavrin-app://:pw@localhost/desk/index.html", false},
      {"main", "tavrin-app://LOCALHOST/desk/index.html", false},
      {"main", "tavrin-app://127.0.0.1/desk/index.html", false},
      {"main", "tavrin-app:/desk/index.html", false},
      {"main", "https://hospital.tavrin.net/desk/index.html", false},
      {"main", "https://localhost/desk/index.html", false},
      {"main", "file:///desk/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"main", "not a url", false},
  };
  for (const auto& c : cases) {
    test::FakeWindow window(c.label, c.url);
    // The slot and id are valid, so the window is the only input that varies.
    const auto got = desk_guard(test::system_home(), &window, "pc", kId);
    if (c.passes) {
      // ASSERT stops before *got is read when a case wrongly fails, and prints the error text.
      ASSERT_TRUE(got) << c.label << " " << c.url << ": " << got.error();
      EXPECT_EQ(*got, home.path() + "/Library/Application Support/" + kId + "/offline-desk");
    } else {
      ASSERT_FALSE(got) << c.label << " " << c.url;
      // Every refused window gives the same code, whatever the reason.
      EXPECT_EQ(got.error(), "DESK_ONLY") << c.label << " " << c.url;
    }
  }
}

TEST(DeskGuard, CallerFirstThenSlotThenFolder) {
  const test::TempHome home;
  test::FakeWindow gone("main", kDeskUrl);
  // This window's URL query fails, as for a closed window.
  gone.fail_url("the window is closed");
  test::FakeWindow portal("main", "https://hospital.tavrin.net/");
  test::FakeWindow desk("main", kDeskUrl);

  // A null window is refused as a caller.
  EXPECT_EQ(desk_guard(test::system_home(), nullptr, "pc", kId).error(), "DESK_ONLY");
  EXPECT_EQ(desk_guard(test::system_home(), &gone, "pc", kId).error(), "DESK_ONLY");
  // The URL is asked for exactly once before the refusal.
  EXPECT_EQ(gone.url_calls(), 1);
  // A bad slot or an empty id behind a non-desk window still yields DESK_ONLY, because the caller
  // is checked first.
  EXPECT_EQ(desk_guard(test::system_home(), &portal, "PC", kId).error(), "DESK_ONLY");
  EXPECT_EQ(desk_guard(test::system_home(), &portal, "pc", "").error(), "DESK_ONLY");
  // With the desk window, the bad slot wins over the empty id, so the slot is checked before the
  // folder.
  EXPECT_EQ(desk_guard(test::system_home(), &desk, "PC", kId).error(), "BAD_SLOT");
  EXPECT_EQ(desk_guard(test::system_home(), &desk, "PC", "").error(), "BAD_SLOT");
  // Only a valid caller and slot let the missing folder show, with its own error prefix.
  EXPECT_EQ(desk_guard(test::system_home(), &desk, "pc", "").error(),
            "OS_STORE_UNAVAILABLE: unknown path");
  // The person slot is accepted like "pc".
  EXPECT_TRUE(desk_guard(test::system_home(), &desk, kPersonSlot, kId));
}

}  // namespace
}  // namespace tavrin::desk
