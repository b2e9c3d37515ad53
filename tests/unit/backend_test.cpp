/*
 * Checks how the backend choice is read, checked, stored and turned into a portal target.
 * read_choice parses the stored JSON line, and own_server_origin reduces an own-server address to
 * an origin. choose_target combines a flavour's edition and optional Eska target with the stored
 * answer to decide which portal opens and whether the user is asked. The settings-folder and store
 * tests create a TempHome and go through system_home(), so every file lands in a fresh HOME and
 * the folder follows that HOME.
 */
#include "core/state/backend.h"
#include "core/settings_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

#include "temp_home.h"
#include "util/fs.h"

namespace tavrin {
namespace {

// The identifier the settings folder is named after; it passes the identifier rules checked in
// SettingsFolder.
const std::string kId = "net.tavrin.desktop.hospital";

TEST(BackendChoice, ReadChoiceTable) {
  struct Case {
    std::string text;
    std::optional<BackendChoice> want;
  };
  const BackendChoice net{BackendKind::Network, {}};
  const BackendChoice eska{BackendKind::Eska, {}};
  // The rows pin the parser's rules. The version must be the integer 1; 1.0, 1e0 and "1" fail.
  // Both keys are required and backend names are lowercase. Unknown keys such as "x" are ignored.
  // Trailing text, a top-level array, a trailing comma and empty input all give no choice. With a
  // duplicate key the last value counts before the rules apply, so a version that ends as "1"
  // fails. Network and eska take no address, not even null. on_premises needs an https address,
  // kept only as its origin.
  const Case cases[] = {
      {R"({"version":1,"backend":"network"})", net},
      {"  {\"backend\":\"eska\", \"version\":1, \"x\":[{}]}\n", eska},
      {R"({"version":2,"version":1,"backend":"network"})", net},  // last duplicate counts
      {R"({"version":1,"backend":"network","backend":"eska"})", eska},
      {R"({"version":1,"backend":"network","version":"1"})", std::nullopt},
      {R"({"version":1.0,"backend":"network"})", std::nullopt},
      {R"({"version":1e0,"backend":"network"})", std::nullopt},
      {R"({"version":"1","backend":"network"})", std::nullopt},
      {R"({"backend":"network"})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"version":1,"backend":"Network"})", std::nullopt},
      {R"({"version":1,"backend":"network","address":null})", std::nullopt},
      {R"({"version":1,"backend":"eska","address":"https://own.example"})", std::nullopt},
      {R"({"version":1,"backend":"network"} x)", std::nullopt},
      {R"([{"version":1,"backend":"network"}])", std::nullopt},
      {R"({"version":1,"backend":"network",})", std::nullopt},
      {"", std::nullopt},
      {R"({"version":1,"backend":"on_premises","address":"https://own.example"})",
       BackendChoice{BackendKind::OnPremises, "https://own.example"}},
      {R"({"version":1,"backend":"on_premises","address":"https://own.example:443/"})",
       BackendChoice{BackendKind::OnPremises, "https://own.example"}},
      {R"({"version":1,"backend":"on_premises","address":"https://10.0.0.5:8443"})",
       BackendChoice{BackendKind::OnPremises, "https://10.0.0.5:8443"}},
      {R"({"version":1,"backend":"on_premises"})", std::nullopt},
      {R"({"version":1,"backend":"on_premises","address":"http://own.example"})", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(read_choice(k.text), k.want) << k.text;
}

TEST(BackendChoice, OwnServerOriginTests) {
  struct Case {
    std::string address;
    std::optional<std::string> want;
  };
  // The rows pin the origin rules. The host is lowercased, the default port 443 and a bare
  // trailing slash are dropped, and other ports are kept. It refuses ASCII or Unicode spaces at
  // either end, a missing or non-https scheme, user info, any path, and a query or fragment even
  // when empty. It also refuses tavrin.net and its subdomains in any case, while nottavrin.net
  // passes.
  const Case cases[] = {
      {"https://his.example.org", "https://his.example.org"},
      {"https://HIS.Example.org/", "https://his.example.org"},
      {"https://his.example.org:443", "https://his.example.org"},
      {"https://his.example.org:8443/", "https://his.example.org:8443"},
      {"https://192.168.1.10", "https://192.168.1.10"},
      {"https://" + std::string(192, 'a') + ".org", std::nullopt},  // 201 bytes
      {" https://his.example.org", std::nullopt},
      {"https://his.example.org\n", std::nullopt},
      {"https://his.example.org\u00A0", std::nullopt},
      {"\u3000https://his.example.org", std::nullopt},
      {"his.example.org", std::nullopt},
      {"http://his.example.org", std::nullopt},
      {"https://user@his.example.org", std::nullopt},
      {"https://:pw@his.example.org", std::nullopt},
      {"https://his.example.org/portal", std::nullopt},
      {"https://his.example.org/?", std::nullopt},
      {"https://his.example.org#", std::nullopt},
      {"https://his.example.org?a=1", std::nullopt},
      {"https://tavrin.net", std::nullopt},
      {"https://TAVRIN.NET", std::nullopt},
      {"https://hospital.tavrin.net", std::nullopt},
      {"https://a.b.Tavrin.Net:8443", std::nullopt},
      {"https://nottavrin.net", "https://nottavrin.net"},
  };
  for (const Case& k : cases) EXPECT_EQ(own_server_origin(k.address), k.want) << k.address;
  const std::string exactly200 = "https://" + std::string(188, 'a') + ".org";
  ASSERT_EQ(exactly200.size(), 200u);
  EXPECT_TRUE(own_server_origin(exactly200));
}

TEST(BackendChoice, ParseBackendName) {
  // Only the two exact lowercase names parse; on_premises is not a name this function accepts.
  EXPECT_EQ(parse_backend_name("network"), BackendKind::Network);
  EXPECT_EQ(parse_backend_name("eska"), BackendKind::Eska);
  for (const char* bad : {"on_premises", "Network", "ESKA", "", " eska"})
    EXPECT_EQ(parse_backend_name(bad), std::nullopt) << bad;
}

// The Hospital flavour with the given edition; it has an Eska target only when with_eska is set,
// and its other fields keep their defaults.
Flavour flavour(Edition edition, bool with_eska) {
  Flavour f;
  f.product_name = "Tavrin Hospital";
  f.start_url = "https://hospital.tavrin.net/";
  f.allowed_origins = {"https://hospital.tavrin.net"};
  f.edition = edition;
  if (with_eska)
    f.eska = EskaTarget{"Tavrin Eska Hospital",
                        "https://eska-hospital.tavrin.net/",
                        {"https://eska-hospital.tavrin.net"}};
  return f;
}

TEST(BackendChoice, ChooseTargetTable) {
  const BackendChoice net{BackendKind::Network, {}};
  const BackendChoice eska{BackendKind::Eska, {}};
  const BackendChoice own{BackendKind::OnPremises, "https://his.example:8443"};
  const BackendChoice bad_own{BackendKind::OnPremises, "https://x.tavrin.net"};
  const PortalTarget network{"Tavrin Hospital",
                             "https://hospital.tavrin.net/",
                             {"https://hospital.tavrin.net"},
                             BackendKind::Network};
  const PortalTarget eska_t{"Tavrin Eska Hospital",
                            "https://eska-hospital.tavrin.net/",
                            {"https://eska-hospital.tavrin.net"},
                            BackendKind::Eska};
  const PortalTarget own_eska_name{"Tavrin Eska Hospital",
                                   "https://his.example:8443/",
                                   {"https://his.example:8443"},
                                   BackendKind::OnPremises};
  const PortalTarget own_flavour_name{"Tavrin Hospital",
                                      "https://his.example:8443/",
                                      {"https://his.example:8443"},
                                      BackendKind::OnPremises};
  // The Eska edition's own portal: the flavour's name and URLs, tagged with the Eska kind.
  const PortalTarget eska_own{"Tavrin Hospital",
                              "https://hospital.tavrin.net/",
                              {"https://hospital.tavrin.net"},
                              BackendKind::Eska};
  struct Case {
    Edition edition;
    bool with_eska;
    std::optional<BackendChoice> answer;
    PortalTarget want;
    bool asking;
  };
  // The Eska edition without an Eska target never asks. It opens eska_own for no answer, network
  // or eska, and only a valid own server replaces the URLs, keeping the flavour's name. The
  // Network edition without an Eska target opens the network portal, even for own or eska answers.
  // With an Eska target, no answer asks. An own server takes the Eska target's name, and an own
  // server on a tavrin.net host is treated as no answer, so it asks again.
  const Case cases[] = {
      {Edition::Eska, false, own, own_flavour_name, false},
      {Edition::Eska, false, std::nullopt, eska_own, false},
      {Edition::Eska, false, net, eska_own, false},
      {Edition::Eska, true, eska, eska_own, false},
      {Edition::Network, false, own, network, false},
      {Edition::Network, false, eska, network, false},
      {Edition::Network, true, std::nullopt, network, true},
      {Edition::Network, true, net, network, false},
      {Edition::Network, true, eska, eska_t, false},
      {Edition::Network, true, own, own_eska_name, false},
      {Edition::Network, true, bad_own, network, true},
  };
  for (const Case& k : cases) {
    const TargetChoice got = choose_target(flavour(k.edition, k.with_eska), k.answer);
    // The pointer difference is the row's index, so a failure names the row.
    EXPECT_EQ(got.target, k.want) << &k - cases;
    EXPECT_EQ(got.asking, k.asking) << &k - cases;
  }
}

// The address passes at 87 bytes; its origin, spelt in ASCII by IDNA, is 207 bytes and no longer
// passes the same test, so at start the stored answer counts as none.
TEST(BackendChoice, AnOwnServerWhoseOriginOutgrowsTheLimitCountsAsNoAnswer) {
  std::string address = "https://";
  // Each label "aä" is 3 bytes in UTF-8, because ä takes 2. So 20 labels (60 bytes), 19 dots and 8
  // bytes of scheme make 87.
  for (int i = 0; i < 20; ++i) address += i == 0 ? "a\u00e4" : ".a\u00e4";
  ASSERT_EQ(address.size(), 87u);
  const auto choice =
      read_choice(R"({"version": 1, "backend": "on_premises", "address": ")" + address + "\"}");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->kind, BackendKind::OnPremises);
  // Each label is spelt as the 9-byte "xn--a-0fa": 20 × 9 + 19 dots + 8 gives 207, over the
  // 200-byte limit.
  EXPECT_EQ(choice->origin.size(), 207u);
  EXPECT_TRUE(choice->origin.starts_with("https://xn--a-0fa.xn--a-0fa.")) << choice->origin;
  EXPECT_EQ(own_server_origin(choice->origin), std::nullopt);
  const auto chosen = choose_target(flavour(Edition::Network, true), choice);
  const auto none = choose_target(flavour(Edition::Network, true), std::nullopt);
  // The oversized origin leads to the same target as no stored answer, and the user is asked
  // again.
  EXPECT_EQ(chosen.target, none.target);
  EXPECT_TRUE(chosen.asking);
}

TEST(BackendChoice, DocumentHostsByKind) {
  Catalogue c;
  c.document_hosts = {"a", "b"};
  c.eska_document_hosts = {"e"};
  // The catalogue list is picked by kind; an own server gets no document hosts at all.
  EXPECT_EQ(document_hosts(BackendKind::Network, c), c.document_hosts);
  EXPECT_EQ(document_hosts(BackendKind::Eska, c), c.eska_document_hosts);
  EXPECT_TRUE(document_hosts(BackendKind::OnPremises, c).empty());
}

TEST(SettingsFolder, IdentifierAndHomeRules) {
  test::TempHome home;
  // The folder is HOME, then "/Library/Application Support/", then the identifier.
  EXPECT_EQ(settings_folder(test::system_home(), kId),
            home.path() + "/Library/Application Support/" + kId);
  // Refused identifiers: empty, spaces, underscores, slashes or backslashes, doubled dots, a bare
  // "..", and non-ASCII text.
  for (const char* bad : {"", "a b", "a_b", "a/b", "net..x", "ä", "..", "a\\b"})
    EXPECT_EQ(settings_folder(test::system_home(), bad), std::nullopt) << bad;
  for (const char* bad_home : {"", "relative/home", "\xff/x"}) {
    ::setenv("HOME", bad_home, 1);
    EXPECT_EQ(settings_folder(test::system_home(), kId), std::nullopt) << bad_home;
  }
  ::unsetenv("HOME");
  // With HOME unset there is no folder. Reading then gives no choice and storing fails with
  // NoSettingsFolder, not an I/O error.
  EXPECT_EQ(settings_folder(test::system_home(), kId), std::nullopt);
  EXPECT_EQ(read_stored_choice(settings_folder(test::system_home(), kId)), std::nullopt);
  EXPECT_EQ(
      store_choice(settings_folder(test::system_home(), kId), BackendKind::Network).error().kind,
      BackendChoiceError::Kind::NoSettingsFolder);
}

TEST(StoreChoice, WritesTheExactLineWithOpenFolders) {
  test::TempHome home;
  // With the mask cleared, the mode bits checked below are the ones store_choice asks for, not
  // narrowed by the process's umask.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(store_choice(settings_folder(test::system_home(), kId), BackendKind::Eska));
  ::umask(old_mask);
  const std::string folder = *settings_folder(test::system_home(), kId);
  // The line is exact: compact JSON, version before backend, ending in a newline.
  EXPECT_EQ(*fs::read_file(folder + "/backend.json"), "{\"version\":1,\"backend\":\"eska\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Both the settings folder and the Library folder created on the way are open to all (0777).
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  ASSERT_EQ(::stat((home.path() + "/Library").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  EXPECT_EQ(read_stored_choice(settings_folder(test::system_home(), kId)),
            (BackendChoice{BackendKind::Eska, {}}));
}

TEST(StoreChoice, KeepsAValidAnswerAndReplacesGarbage) {
  test::TempHome home;
  const std::string folder = *settings_folder(test::system_home(), kId);
  ASSERT_TRUE(fs::create_dir_all(folder));
  const std::string file = folder + "/backend.json";
  const std::string by_hand =
      R"({ "version": 1, "backend": "on_premises", "address": "https://his.example" })";
  ASSERT_TRUE(fs::write_file(file, by_hand));
  // A stored answer that reads as valid, even hand-spaced and naming an own server, is never
  // overwritten: the store reports AlreadyChosen and the bytes stay as written.
  EXPECT_EQ(
      store_choice(settings_folder(test::system_home(), kId), BackendKind::Network).error().kind,
      BackendChoiceError::Kind::AlreadyChosen);
  EXPECT_EQ(*fs::read_file(file), by_hand);

  ASSERT_TRUE(fs::write_file(file, "{garbage"));
  // Content that does not parse counts as no answer, so it is replaced with the new line.
  ASSERT_TRUE(store_choice(settings_folder(test::system_home(), kId), BackendKind::Network));
  EXPECT_EQ(*fs::read_file(file), "{\"version\":1,\"backend\":\"network\"}\n");
}

TEST(StoreChoice, ReportsFileSystemErrors) {
  test::TempHome home;
  // A file where the Library folder should be.
  ASSERT_TRUE(fs::write_file(home.path() + "/Library", "x"));
  // Creating folders below a regular file fails. That is reported as Io with a non-empty message,
  // distinct from NoSettingsFolder.
  auto r = store_choice(settings_folder(test::system_home(), kId), BackendKind::Network);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BackendChoiceError::Kind::Io);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace tavrin
