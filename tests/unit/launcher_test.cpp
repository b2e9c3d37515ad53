/*
 * Checks the launcher's plain helpers, each with fixed strings. They cover the encoded query for
 * the start page, the main window's first address for each backend, how a page title is cleaned
 * for the window, what main does when a portal load fails, and the user agent string.
 */
#include "core/launcher.h"

#include <gtest/gtest.h>

#include "fake_app.h"

namespace tavrin {
namespace {

TEST(Launcher, QueryIsByteExact) {
  // Values are form-encoded: a space becomes "+" and reserved characters become %XX.
  EXPECT_EQ(launcher_query("https://hospital.tavrin.net", "Tavrin Hospital", "/",
                           LauncherMode::Start, false, false),
            "portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin+Hospital&path=%2F&mode=start");
  // In "/a b?x=1&y#f*-._~", the characters "*-._" pass as they are while "~" becomes %7E. qa=1 and
  // own=1 are appended, in that order, only when the two flags are true.
  EXPECT_EQ(launcher_query("https://his.example:8443", "Tavrin Eska Hospital", "/a b?x=1&y#f*-._~",
                           LauncherMode::Offline, true, true),
            "portal=https%3A%2F%2Fhis.example%3A8443&name=Tavrin+Eska+Hospital"
            "&path=%2Fa+b%3Fx%3D1%26y%23f*-._%7E&mode=offline&qa=1&own=1");
  // Non-ASCII text is percent-encoded byte by byte from its UTF-8 form.
  EXPECT_EQ(launcher_query("o", "হাসপাতাল", "/", LauncherMode::Start, false, false),
            "portal=o&name=%E0%A6%B9%E0%A6%BE%E0%A6%B8%E0%A6%AA%E0%A6%BE%E0%A6%A4%E0%A6%BE%E0%A6%B2"
            "&path=%2F&mode=start");
}

// The shell each case needs: the given backend, and whether it asks for a choice first.
std::unique_ptr<Shell> shell(BackendKind backend, bool asking = false) {
  auto s = std::make_unique<Shell>();
  s->flavour.product_name = "Tavrin Eska Hospital";
  s->portal_origin = "https://his.example";
  s->start_path = "/";
  s->backend = backend;
  s->asking = asking;
  return s;
}

TEST(Launcher, MainWindowAddress) {
  // The asking Network shell starts on choose.html without own=1, while the OnPremises shell
  // starts on index.html and adds own=1.
  EXPECT_EQ(main_window_address(*shell(BackendKind::Network, true)),
            "tavrin-app://localhost/choose.html?portal=https%3A%2F%2Fhis.example"
            "&name=Tavrin+Eska+Hospital&path=%2F&mode=start");
  EXPECT_EQ(main_window_address(*shell(BackendKind::OnPremises)),
            "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhis.example"
            "&name=Tavrin+Eska+Hospital&path=%2F&mode=start&own=1");
}

TEST(Launcher, PageTitleCleanUp) {
  const auto eska = shell(BackendKind::Eska);
  const std::string product = "Tavrin Eska Hospital";
  struct Case {
    std::string title, want;
  };
  const Case cases[] = {
      {"  Patients \t\n list  ", "Patients list"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"\u200B\u202E\u2066\uFEFF", product},
      {" \u3000 ", product},
      {"", product},
      {"see https://evil.example", product},
      {"a \u200B b", "a  b"},
      {"বহির্বিভাগ — রোগী", "বহির্বিভাগ — রোগী"},
      {std::string(79, 'y') + " \u200Bz", std::string(79, 'y')},
  };
  for (const Case& k : cases) EXPECT_EQ(clean_page_title(*eska, k.title), k.want) << k.title;
  // A Network shell shows the product name even for an ordinary title.
  EXPECT_EQ(clean_page_title(*shell(BackendKind::Network), "Anything"), product);
}

// A portal load that the network failed in main: the start page that was opening the portal
// stays, so its back-off goes on; any other page gives way to the start page in offline mode.
TEST(Launcher, AFailedPortalLoadInMain) {
  using Answer = platform::LoadFailedAnswer;
  using Cause = platform::LoadFailure::Cause;
  auto own = shell(BackendKind::OnPremises);
  // Only his.example is allowed, so the failure at elsewhere.example counts as outside the portal.
  own->policy.allowed_origins = {url::parse("https://his.example")->origin()};
  const std::string start =
      "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhis.example"
      "&name=Tavrin+Eska+Hospital&path=%2F&mode=start&own=1";
  // The path and query of the failed portal address, /ward?bed=2, are carried into the offline
  // start page's path parameter.
  const std::string offline_ward =
      "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhis.example"
      "&name=Tavrin+Eska+Hospital&path=%2Fward%3Fbed%3D2&mode=offline&own=1";
  struct Case {
    const char* what;
    std::string label;
    platform::LoadFailure failure;
    Answer::Kind kind;
    std::string address;
  };
  const Case cases[] = {
      {"the start page opening the portal",
       "main",
       {"https://his.example/ward?bed=2", Cause::Network, start},
       Answer::Kind::KeepShowing,
       ""},
      {"the start page in offline mode",
       "main",
       {"https://his.example/", Cause::Network,
        "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhis.example&mode=offline&own=1"},
       Answer::Kind::KeepShowing,
       ""},
      {"a portal page",
       "main",
       {"https://his.example/ward?bed=2", Cause::Network, "https://his.example/"},
       Answer::Kind::Load,
       offline_ward},
      {"the desk page",
       "main",
       {"https://his.example/ward?bed=2", Cause::Network, "tavrin-app://localhost/desk/index.html"},
       Answer::Kind::Load,
       offline_ward},
      {"the choice page",
       "main",
       {"https://his.example/ward?bed=2", Cause::Network, "tavrin-app://localhost/choose.html"},
       Answer::Kind::Load,
       offline_ward},
      {"nothing shown yet",
       "main",
       {"https://his.example/ward?bed=2", Cause::Network, ""},
       Answer::Kind::Load,
       offline_ward},
      {"a start page of another scheme",
       "main",
       {"https://his.example/ward?bed=2", Cause::Network, "https://his.example/index.html"},
       Answer::Kind::Load,
       offline_ward},
      {"a stopped load",
       "main",
       {"https://his.example/", Cause::Stopped, start},
       Answer::Kind::ErrorPage,
       ""},
      {"another failure",
       "main",
       {"https://his.example/", Cause::Other, "https://his.example/"},
       Answer::Kind::ErrorPage,
       ""},
      {"outside the portal",
       "main",
       {"https://elsewhere.example/", Cause::Network, "https://his.example/"},
       Answer::Kind::ErrorPage,
       ""},
      {"another window",
       "portal-1",
       {"https://his.example/", Cause::Network, "https://his.example/"},
       Answer::Kind::ErrorPage,
       ""},
  };
  for (const Case& c : cases) {
    // Only the window labelled "main" gets a recovery; "portal-1" gets the error page even for the
    // same failure.
    const test::FakeWindow window(c.label);
    const Answer answer = on_load_failed(*own, window, c.failure);
    EXPECT_EQ(answer.kind, c.kind) << c.what;
    EXPECT_EQ(answer.address, c.address) << c.what;
  }
}

TEST(Launcher, UserAgent) {
  // A fixed browser-like prefix with "TavrinDesktop/" and the given version appended.
  EXPECT_EQ(user_agent("1.0.0"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
            "Gecko) TavrinDesktop/1.0.0");
}

}  // namespace
}  // namespace tavrin
