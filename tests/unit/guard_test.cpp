/*
 * Tests the navigation guard, which decides for each navigation or new-window request in a portal,
 * document or hub window whether it loads, opens a document or portal window, goes to the system
 * opener, or is refused. GuardTest builds a hospital shell with one allowed origin, one frame
 * source, one document host and the machines hub enabled, registers it with FakeApp, and swaps the
 * opener for a lambda that records addresses. Tests call on_navigation, navigation_handler and
 * on_new_window, then check the verdicts, the recorded addresses, the window specs FakeApp was
 * asked to build, files under the temporary home and the exit code.
 */
#include "core/navigation_guard.h"
#include "core/settings_folder.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/windows.h"
#include "fake_app.h"
#include "temp_home.h"
#include "util/fs.h"

namespace tavrin {
namespace {

// A hospital launch on the network portal, with a spy in place of the system's opener.
struct GuardTest : ::testing::Test {
  void SetUp() override {
    shell->identifier = "net.tavrin.desktop.hospital";
    shell->flavour.product_name = "Tavrin Hospital";
    shell->portal_origin = "https://hospital.tavrin.net";
    // Origins are stored parsed, so a match compares scheme, host and port: the explicit port 443
    // matches, while 8443 does not.
    shell->policy.allowed_origins = {url::parse("https://hospital.tavrin.net")->origin()};
    // A frame source is a full address; in PortalWindowRules it still matches when a query is
    // added.
    shell->policy.frame_sources = {*url::parse("https://www.openstreetmap.org/export/embed.html")};
    shell->policy.document_hosts = {"store-a.tavrin.net"};
    shell->policy.document_path_prefix = "/storage/v1/object/";
    shell->policy.machines_hub = true;
    // The opener may run on another thread, so each append happens under the mutex that
    // opened_urls also takes.
    shell->opener = [this](const std::string& u) {
      std::lock_guard lock(mutex);
      opened.push_back(u);
    };
    app.manage(shell);
  }
  // A navigation the person started, unless told otherwise.
  bool nav(const std::string& address, WindowKind kind = WindowKind::Portal,
           std::string_view label = "main", Initiator who = Initiator::Person) {
    // Defaults to the main portal window and a person-started navigation; an unparsable address
    // fails the expectation and returns false.
    const auto u = url::parse(address);
    EXPECT_TRUE(u) << address;
    return u && on_navigation(app, shell, label, *u, kind, who);
  }
  std::vector<std::string> opened_urls() {
    // Hands back a copy taken under the lock, so callers compare it without racing the opener.
    std::lock_guard lock(mutex);
    return opened;
  }

  // Declared first, so it is built before, and torn down after, the app and shell that may write
  // under it.
  test::TempHome home;
  test::FakeApp app;
  std::shared_ptr<Shell> shell = std::make_shared<Shell>();
  std::mutex mutex;
  std::vector<std::string> opened;
};

TEST_F(GuardTest, PortalWindowRules) {
  struct Case {
    std::string url;
    bool loads;
  };
  // In-origin pages, the default port, portal blobs, the app page, the frame source and about
  // pages load; another port or host loads nothing and goes to the opener; ftp, javascript, file
  // and data are refused silently.
  const Case cases[] = {
      {"https://hospital.tavrin.net/patients?x=1", true},
      {"https://hospital.tavrin.net:443/", true},
      {"blob:https://hospital.tavrin.net/77aa", true},
      {"tavrin-app://localhost/index.html?portal=x", true},
      {"https://www.openstreetmap.org/export/embed.html?bbox=1", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"https://hospital.tavrin.net:8443/", false},
      {"https://evil.example/", false},
      {"ftp://hospital.tavrin.net/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
  };
  for (const Case& k : cases) EXPECT_EQ(nav(k.url), k.loads) << k.url;
  // Outside links of the five schemes went to the system; the rest were refused quietly.
  EXPECT_EQ(opened_urls(), (std::vector<std::string>{"https://hospital.tavrin.net:8443/",
                                                     "https://evil.example/"}));
}

// Frames, timers, refreshes and scripts reach nothing outside: only the person's own click or
// key hands an address to the system.
TEST_F(GuardTest, OnlyThePersonOpensOutside) {
  // Every window kind gets a page-started outside web, mail or phone address; each is refused and
  // none reaches the opener.
  for (const WindowKind kind : {WindowKind::Portal, WindowKind::Document, WindowKind::HubWindow}) {
    for (const char* address : {"https://evil.example/", "mailto:a@b.example", "tel:+880"})
      EXPECT_FALSE(nav(address, kind, "main", Initiator::Page)) << address;
  }
  EXPECT_TRUE(opened_urls().empty());
  EXPECT_TRUE(nav("https://hospital.tavrin.net/", WindowKind::Portal, "main", Initiator::Page))
      << "the portal's own pages load as before";

  // The handler reads the gesture off the request.
  const auto handler = navigation_handler(app, shell, "main", WindowKind::Portal);
  test::FakeWindow window("main");
  // parsed stays empty when the address fails to parse.
  const auto request = [](const std::string& address, bool gesture) {
    platform::NavigationRequest r;
    r.url = address;
    if (auto u = url::parse(address)) r.parsed = std::move(*u);
    r.is_user_gesture = gesture;
    return r;
  };
  EXPECT_EQ(handler(window, request("https://evil.example/a", false)),
            platform::NavigationVerdict::Ignore);
  EXPECT_TRUE(opened_urls().empty());
  EXPECT_EQ(handler(window, request("https://evil.example/b", true)),
            platform::NavigationVerdict::Ignore);
  EXPECT_EQ(opened_urls(), std::vector<std::string>{"https://evil.example/b"});

  // Pop-ups the same way.
  EXPECT_FALSE(on_new_window(app, shell, {"https://evil.example/c", {}, {}, false}));
  EXPECT_FALSE(on_new_window(app, shell, {"https://evil.example/d", {}, {}, true}));
  EXPECT_EQ(opened_urls(),
            (std::vector<std::string>{"https://evil.example/b", "https://evil.example/d"}));
}

TEST(OutsideAddress, MailLinksLoseTheirAttachments) {
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:a@b.example?attach=/etc/passwd", "mailto:a@b.example"},
      {"mailto:a@b.example?subject=Hi&ATTACHMENT=%2Fetc%2Fpasswd&body=x",
       "mailto:a@b.example?subject=Hi&body=x"},
      {"mailto:a@b.example?%61ttach=x&attach", "mailto:a@b.example"},
      {"mailto:a@b.example?subject=attach%3Dx", "mailto:a@b.example?subject=attach%3Dx"},
      {"mailto:a@b.example?attachments=1", "mailto:a@b.example?attachments=1"},
      {"https://x.example/?attach=1", "https://x.example/?attach=1"},
      {"mailto:support@tavrin.net", "mailto:support@tavrin.net"},
  };
  // For mailto only, parameters whose decoded name is attach or attachment, in any case, are
  // dropped, even when valueless. A match inside another value and longer names such as
  // attachments are kept; when nothing is left, the question mark goes too. Other schemes pass
  // through.
  for (const auto& [in, out] : cases) EXPECT_EQ(outside_address(*url::parse(in)), out) << in;
}

TEST_F(GuardTest, DocumentLinksOpenTheirOwnWindow) {
  // A document address in the portal is not loaded there; a document window is built on the task
  // queue instead, so wait_idle must run before the specs are read.
  EXPECT_FALSE(nav("https://store-a.tavrin.net/storage/v1/object/sign/a.pdf?token=t"));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  const auto specs = app.built_specs();
  ASSERT_EQ(specs.size(), 1u);
  // Window labels are numbered from a counter kept per shell; this is the first window made.
  EXPECT_EQ(specs[0].label, "document-1");
  // The title is an em dash between Document and the flavour's product name.
  EXPECT_EQ(specs[0].title, "Document \u2014 Tavrin Hospital");
  EXPECT_EQ(specs[0].url, "https://store-a.tavrin.net/storage/v1/object/sign/a.pdf?token=t");
  EXPECT_EQ(specs[0].inner_size.width, 1000);
  EXPECT_EQ(specs[0].min_inner_size->height, 360);
  // Document windows get no page-load or title hooks, but keep the navigation, new-window and
  // download guards.
  EXPECT_FALSE(specs[0].on_page_load);
  EXPECT_FALSE(specs[0].on_page_title);
  EXPECT_TRUE(specs[0].on_navigation && specs[0].on_new_window && specs[0].on_download);
}

// The window's handler gives one verdict: a refused `<a download>` of an in-page address is
// the download, an allowed one loads, and a refused link that asks for none is left alone.
TEST_F(GuardTest, TheHandlersVerdictSaysWhetherToLoadDownloadOrLeave) {
  using platform::NavigationVerdict;
  const struct {
    const char* url;
    WindowKind kind;
    bool asks_download;
    NavigationVerdict verdict;
  } cases[] = {
      {"blob:https://hospital.tavrin.net/77aa", WindowKind::Portal, true, NavigationVerdict::Use},
      {"data:text/csv,a", WindowKind::Portal, true, NavigationVerdict::Download},
      {"data:text/csv,a", WindowKind::Portal, false, NavigationVerdict::Ignore},
      {"blob:https://store-a.tavrin.net/1", WindowKind::Document, true,
       NavigationVerdict::Download},
      {"https://hospital.tavrin.net/", WindowKind::Document, false, NavigationVerdict::Ignore},
      {"data:text/csv,a", WindowKind::HubWindow, true, NavigationVerdict::Download},
  };
  test::FakeWindow window("main");
  for (const auto& c : cases) {
    const auto handler = navigation_handler(app, shell, "main", c.kind);
    platform::NavigationRequest request;
    request.url = c.url;
    request.parsed = url::parse(c.url).value();
    request.is_link_click = true;
    request.asks_download = c.asks_download;
    EXPECT_EQ(handler(window, request), c.verdict) << c.url;
  }
  // A request whose address failed to parse has no parsed value; it is ignored even when it asks
  // to download.
  platform::NavigationRequest unparsed;
  unparsed.url = "https://[::1";
  unparsed.asks_download = true;
  EXPECT_EQ(navigation_handler(app, shell, "main", WindowKind::Portal)(window, unparsed),
            NavigationVerdict::Ignore);
  // None of these cases hands an address to the opener.
  EXPECT_TRUE(opened_urls().empty());
}

TEST_F(GuardTest, DocumentAndHubWindowRules) {
  // A document window loads only the document host under the path prefix, plus about:blank; the
  // portal, the app page, blobs, mail links and choice links are refused, and only the mail link
  // goes to the opener.
  EXPECT_TRUE(nav("https://store-a.tavrin.net/storage/v1/object/x.pdf", WindowKind::Document));
  EXPECT_TRUE(nav("about:blank", WindowKind::Document));
  EXPECT_FALSE(nav("https://hospital.tavrin.net/", WindowKind::Document));
  EXPECT_FALSE(nav("tavrin-app://localhost/index.html", WindowKind::Document));
  EXPECT_FALSE(nav("blob:https://store-a.tavrin.net/1", WindowKind::Document));
  EXPECT_FALSE(nav("mailto:desk@hospital.example", WindowKind::Document));
  EXPECT_FALSE(nav("tavrin-backend://choose?backend=eska", WindowKind::Document));

  // The hub window loads plain http on loopback, by address or localhost, at port 8099 only;
  // another port or https goes to the opener, and a pairing link is refused without being opened.
  EXPECT_TRUE(nav("http://127.0.0.1:8099/pair?x", WindowKind::HubWindow, "machines-hub"));
  EXPECT_TRUE(nav("http://localhost:8099/", WindowKind::HubWindow, "machines-hub"));
  EXPECT_TRUE(nav("about:blank", WindowKind::HubWindow, "machines-hub"));
  EXPECT_FALSE(nav("http://127.0.0.1:8098/", WindowKind::HubWindow, "machines-hub"));
  EXPECT_FALSE(nav("https://127.0.0.1:8099/", WindowKind::HubWindow, "machines-hub"));
  EXPECT_FALSE(
      nav("tavrin-hub://pair?code=QRV-AAAA-BBBB-CCCC", WindowKind::HubWindow, "machines-hub"));
  EXPECT_EQ(opened_urls(),
            (std::vector<std::string>{"mailto:desk@hospital.example", "http://127.0.0.1:8098/",
                                      "https://127.0.0.1:8099/"}));
}

TEST_F(GuardTest, OwnServerMark) {
  const std::string page = "tavrin-app://localhost/index.html?portal=";
  // The app page's portal parameter is percent-encoded, so the guard decodes it before any
  // comparison.
  EXPECT_TRUE(nav(page + "https%3A%2F%2Fanything&name=x"));             // no mark: loads
  // own=1 is refused while the shell is not on an on-premises backend, even for its own portal.
  EXPECT_FALSE(nav(page + "https%3A%2F%2Fhospital.tavrin.net&own=1"));  // not an own server
  // Moves the shell to an on-premises server on a non-default port, so the decoded portal must
  // match including the port.
  shell->backend = BackendKind::OnPremises;
  shell->portal_origin = "https://his.example:8443";
  EXPECT_TRUE(nav(page + "https%3A%2F%2Fhis.example%3A8443&own=1"));
  EXPECT_TRUE(nav(page + "https%3A%2F%2Fhis.example%3A8443&own=0"));
  // own=1 is refused when the portal differs, when portal is missing, or when portal appears
  // twice.
  EXPECT_FALSE(nav(page + "https%3A%2F%2Fother.example&own=1"));
  EXPECT_FALSE(nav("tavrin-app://localhost/index.html?own=1"));
  EXPECT_FALSE(nav(page + "https%3A%2F%2Fhis.example%3A8443&portal=x&own=1"));
}

TEST_F(GuardTest, ChoiceLinkParsing) {
  struct Case {
    std::string url;
    std::optional<BackendKind> want;
  };
  // Only host choose, an empty or slash path, a single backend parameter of network or eska, and
  // no fragment parse; on_premises cannot be chosen by this link.
  const Case cases[] = {
      {"tavrin-backend://choose?backend=network", BackendKind::Network},
      {"tavrin-backend://choose/?backend=eska", BackendKind::Eska},
      {"tavrin-backend://choose?backend=on_premises", std::nullopt},
      {"tavrin-backend://choose?backend=eska&x=1", std::nullopt},
      {"tavrin-backend://choose?backend=eska#f", std::nullopt},
      {"tavrin-backend://CHOOSE?backend=eska", std::nullopt},
      {"tavrin-backend://choose/x?backend=eska", std::nullopt},
      {"tavrin-backend://choose", std::nullopt},
      {"tavrin-hub://choose?backend=eska", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(parse_choice_link(*url::parse(k.url)), k.want) << k.url;
}

TEST_F(GuardTest, ChoiceLinkIsStoredOnlyInMainWhileAsking) {
  const std::string link = "tavrin-backend://choose?backend=eska";
  // The choice lands in backend.json inside the settings folder derived from the home and the
  // shell's identifier.
  const std::string file =
      *settings_folder(test::system_home(), shell->identifier) + "/backend.json";
  // Not asking: refused, nothing written.
  EXPECT_FALSE(nav(link));
  EXPECT_FALSE(fs::read_file(file));
  // Both asking flags are set; even so, a choice from a window other than main is refused and
  // writes nothing.
  shell->asking = true;
  shell->policy.choosing = true;
  EXPECT_FALSE(nav(link, WindowKind::Portal, "portal-1"));
  EXPECT_FALSE(fs::read_file(file));
  EXPECT_FALSE(app.exit_code());
  // From main the choice is written as version-1 JSON and the app exits with the restart code,
  // while the navigation itself still returns false.
  EXPECT_FALSE(nav(link));
  EXPECT_EQ(*fs::read_file(file), "{\"version\":1,\"backend\":\"eska\"}\n");
  EXPECT_EQ(app.exit_code(), platform::kRestartExitCode);
}

TEST_F(GuardTest, ChoiceLinkThatCannotBeStoredStaysOnThePage) {
  shell->asking = true;
  shell->policy.choosing = true;
  // A plain file named Library in the temporary home stops the settings folder from being made, so
  // the write fails and the app does not exit.
  ASSERT_TRUE(fs::write_file(home.path() + "/Library", "not a folder"));
  EXPECT_FALSE(nav("tavrin-backend://choose?backend=network"));
  EXPECT_FALSE(app.exit_code());
}

TEST_F(GuardTest, PairingLinkParsing) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  // The code is trimmed, with + and %20 decoding to spaces, and uppercased, while other parameters
  // are ignored. It must be the QRV prefix and three groups of four; a short or long group, a
  // fourth group, an underscore, another prefix, a repeated code, a fragment, an uppercase host or
  // no code fails.
  const Case cases[] = {
      {"tavrin-hub://pair?code=QRV-AB12-CD34-EF56", "QRV-AB12-CD34-EF56"},
      {"tavrin-hub://pair/?code=+qrv-ab12-cd34-ef56%20&x=1", "QRV-AB12-CD34-EF56"},
      {"tavrin-hub://pair?code=QRV-AB12-CD34-EF56&code=QRV-AB12-CD34-EF56", std::nullopt},
      {"tavrin-hub://pair?code=QRX-AB12-CD34-EF56", std::nullopt},
      {"tavrin-hub://pair?code=QRV-AB1-CD34-EF56", std::nullopt},
      {"tavrin-hub://pair?code=QRV-AB123-CD34-EF56", std::nullopt},
      {"tavrin-hub://pair?code=QRV-AB12-CD34-EF56-GH78", std::nullopt},
      {"tavrin-hub://pair?code=QRV-AB_2-CD34-EF56", std::nullopt},
      {"tavrin-hub://pair?code=QRV-AB12-CD34-EF56#x", std::nullopt},
      {"tavrin-hub://PAIR?code=QRV-AB12-CD34-EF56", std::nullopt},
      {"tavrin-hub://pair", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(parse_pairing_link(*url::parse(k.url)), k.want) << k.url;
}

TEST_F(GuardTest, PairingLinkWithoutAHubIsRefused) {
  // A well-formed pairing link from the portal is refused, and no window is built for it.
  EXPECT_FALSE(nav("tavrin-hub://pair?code=QRV-AB12-CD34-EF56"));
  EXPECT_TRUE(app.built_specs().empty());
}

TEST_F(GuardTest, NewWindowRule) {
  struct Case {
    std::string url;
    Decision want;
  };
  // Unlike plain navigation, the app page and about pages are blocked as new windows; portal and
  // blob addresses open portal windows, document addresses open document windows, and mail goes
  // outside.
  const Case cases[] = {
      {"https://hospital.tavrin.net/print", Decision::OpenPortalWindow},
      {"blob:https://hospital.tavrin.net/1", Decision::OpenPortalWindow},
      {"https://store-a.tavrin.net/storage/v1/object/x", Decision::OpenDocumentWindow},
      {"tavrin-app://localhost/index.html", Decision::Block},
      {"about:blank", Decision::Block},
      {"about:srcdoc", Decision::Block},
      {"mailto:a@b", Decision::OpenExternally},
      {"ftp://x/", Decision::Block},
      {"file:///x", Decision::Block},
      {"javascript:1", Decision::Block},
  };
  for (const Case& k : cases)
    EXPECT_EQ(new_window_decision(shell->policy, *url::parse(k.url)), k.want) << k.url;
}

TEST_F(GuardTest, PopupsShareTheWindowCounter) {
  // Both portal pop-ups and document windows draw labels from one counter: portal-1, portal-2,
  // then document-3.
  platform::NewWindowRequest r{"https://hospital.tavrin.net/a", std::nullopt, std::nullopt, true};
  const auto first = on_new_window(app, shell, r);
  r.size = platform::Size{500, 400};
  r.position = platform::Position{10, 20};
  const auto second = on_new_window(app, shell, r);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->label, "portal-1");
  // A portal pop-up starts at about:blank with a default size of 1200 by 820; a requested size and
  // position replace it, and the 640 minimum width stays.
  EXPECT_EQ(first->url, "about:blank");
  EXPECT_EQ(first->inner_size.width, 1200);
  EXPECT_EQ(first->inner_size.height, 820);
  EXPECT_EQ(second->label, "portal-2");
  EXPECT_EQ(second->inner_size.width, 500);
  EXPECT_EQ(second->min_inner_size->width, 640);
  EXPECT_EQ(second->position->y, 20);
  // The document pop-up returns no spec of its own; its window is built on the task queue, so
  // wait_idle comes first.
  EXPECT_FALSE(on_new_window(app, shell, {"https://store-a.tavrin.net/storage/v1/object/d"}));
  ASSERT_TRUE(app.fake_tasks().wait_idle());
  EXPECT_EQ(app.built_specs().back().label, "document-3");
  // A gesture pop-up to a phone address goes only to the opener.
  EXPECT_FALSE(on_new_window(app, shell, {"tel:+8801700000000", {}, {}, true}));
  EXPECT_EQ(opened_urls(), std::vector<std::string>{"tel:+8801700000000"});
}

TEST_F(GuardTest, OpeningOutsideIsDeduplicatedForTwoSeconds) {
  const auto u = *url::parse("https://www.tavrin.net/");
  open_externally(*shell, u);
  open_externally(*shell, u);
  // A different address is not a duplicate, so two opens are recorded and the repeat is dropped.
  open_externally(*shell, *url::parse("mailto:support@tavrin.net"));
  EXPECT_EQ(opened_urls().size(), 2u);
  // Back-dates the remembered address by 2.1 s, just past the two-second window, so the same
  // address opens again.
  shell->last_external.with([](std::optional<LastExternal>& last) {
    last = LastExternal{"https://www.tavrin.net/",
                        std::chrono::steady_clock::now() - std::chrono::milliseconds(2100)};
  });
  open_externally(*shell, u);
  EXPECT_EQ(opened_urls().size(), 3u);
}

}  // namespace
}  // namespace tavrin
