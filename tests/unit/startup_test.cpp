#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>

#include "core/startup/startup.h"
#include "fake_services.h"
#include "hub_shell_fakes.h"
#include "memory_keychain.h"
#include "shell/linux/home_folders_linux.h"
#include "shell/platform.h"
#include "shell/services.h"
#include "spawners.h"
#include "temp_home.h"

namespace tavrin {
namespace {

// Start-up must fail before it asks the platform for anything but the home folder.
class UntouchedPlatform final : public platform::Platform {
 public:
  std::unique_ptr<platform::AppBuilder> app_builder() override { std::abort(); }
  // The stored choice of portal is read before the catalogue is checked.
  std::shared_ptr<platform::HomeFolders> home_folders() override {
    return std::make_shared<platform::LinuxHomeFolders>();
  }
  std::shared_ptr<platform::LoginItem> login_item(std::string_view, std::string_view) override {
    std::abort();
  }
  std::shared_ptr<platform::Updater> updater(std::string_view, std::string_view, std::string_view,
                                             std::string_view) override {
    std::abort();
  }
  std::shared_ptr<platform::SignInService> sign_in_service(std::string_view, std::string_view,
                                                           std::string_view) override {
    std::abort();
  }
  std::shared_ptr<platform::Keychain> keychain() override { std::abort(); }
  std::shared_ptr<platform::Spawner> spawner() override { std::abort(); }
  std::shared_ptr<platform::PortOwners> port_owners() override { std::abort(); }
};

struct Outcome {
  int signal = 0;
  std::string stderr_text;
};

// Runs the real start-up in a child with the given catalogue and identity.
Outcome start_child(const BuildIdentity& identity, const std::string& catalogue) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 2);
    ::close(pipefd[0]);
    UntouchedPlatform platform;
    run_app(platform, identity, {"/usr/bin/tavrin-hospital"}, catalogue);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFSIGNALED(status) ? WTERMSIG(status) : 0, text};
}

std::string catalogue(const std::string& start_url, const std::string& origins) {
  return R"({"flavours":[{"id":"hospital","productName":"Tavrin Hospital",)"
         R"("identifier":"net.tavrin.desktop.hospital","startUrl":")" +
         start_url + R"(","allowedOrigins":[)" + origins +
         R"(],"frameSources":[]}],"documentHosts":[],"eskaDocumentHosts":[],)"
         R"("documentPathPrefix":"/storage/v1/object/","supportUrl":"mailto:s@tavrin.net",)"
         R"("websiteUrl":"https://www.tavrin.net/","copyright":"c"})";
}

BuildIdentity hospital() {
  BuildIdentity id = kBuildIdentity;
  id.identifier = "net.tavrin.desktop.hospital";
  id.version = "1.0.0";
  return id;
}

TEST(Startup, FailuresWriteTheirTextAndAbort) {
  test::TempHome home;
  BuildIdentity other = hospital();
  other.identifier = "net.tavrin.desktop.nobody";
  BuildIdentity bad_version = hospital();
  bad_version.version = "1.0";
  struct Case {
    BuildIdentity identity;
    std::string catalogue;
    std::string prefix;
  };
  const std::string good =
      catalogue("https://hospital.tavrin.net/", R"("https://hospital.tavrin.net")");
  const Case cases[] = {
      {hospital(), "{", "tavrin-desktop/flavours.json is valid: EOF while parsing"},
      {hospital(), good + "x",
       "tavrin-desktop/flavours.json is valid: trailing characters at line 1"},
      {other, good, "no flavour in flavours.json has the identifier net.tavrin.desktop.nobody\n"},
      {hospital(), catalogue("hospital", R"("https://hospital.tavrin.net")"),
       "the flavour's start URL is valid: invalid URL"},
      {hospital(),
       catalogue("https://hospital.tavrin.net/", R"("https://hospital.tavrin.net/a\"b")"),
       "the flavour's navigation policy is valid: \"an allowed origin is an origin only: "
       "https://hospital.tavrin.net/a\\\"b\"\n"},
      {hospital(), catalogue("https://hospital.tavrin.net/", ""),
       "the flavour's navigation policy is valid: \"a flavour needs its portal origin\"\n"},
      {bad_version, good, "the version 1.0 is not a semantic version"},
  };
  for (const Case& k : cases) {
    const Outcome out = start_child(k.identity, k.catalogue);
    EXPECT_EQ(out.signal, SIGABRT) << k.prefix;
    EXPECT_EQ(out.stderr_text.rfind(k.prefix, 0), 0u) << out.stderr_text;
  }
}

TEST(Startup, SharedStateFromTheEmbeddedCatalogue) {
  test::TempHome home;
  auto config = build_app_config(hospital());
  ASSERT_TRUE(config) << config.error();
  auto shell =
      prepare_shell(*config, embedded_flavours_json(), {"/p", "--hub"}, test::system_home());
  ASSERT_TRUE(shell) << shell.error();
  // No stored answer: the hospital flavour asks, with the network's own target.
  EXPECT_TRUE((*shell)->asking);
  EXPECT_TRUE((*shell)->hub_launch);
  EXPECT_EQ((*shell)->backend, BackendKind::Network);
  EXPECT_EQ((*shell)->portal_origin, "https://hospital.tavrin.net");
  EXPECT_EQ((*shell)->start_path, "/");
  EXPECT_TRUE((*shell)->policy.choosing);
  EXPECT_FALSE((*shell)->policy.machines_hub);
  EXPECT_EQ((*shell)->flavour.product_name, "Tavrin Hospital");
  EXPECT_EQ((*shell)->version, "1.0.0");
}

TEST(Startup, OwnServerKeepsItsPort) {
  test::TempHome home;
  ASSERT_EQ(::system(("mkdir -p '" + home.path() +
                      "/Library/Application Support/net.tavrin.desktop.hospital' && printf '%s' "
                      "'{\"version\":1,\"backend\":\"on_premises\",\"address\":\"https://"
                      "his.example:8443\"}' > '" +
                      home.path() +
                      "/Library/Application Support/net.tavrin.desktop.hospital/backend.json'")
                         .c_str()),
            0);
  auto config = build_app_config(hospital());
  auto shell = prepare_shell(*config, embedded_flavours_json(), {"/p"}, test::system_home());
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_FALSE((*shell)->asking);
  EXPECT_EQ((*shell)->backend, BackendKind::OnPremises);
  EXPECT_EQ((*shell)->portal_origin, "https://his.example:8443");
  EXPECT_EQ((*shell)->start_path, "/");
  EXPECT_EQ((*shell)->flavour.product_name, "Tavrin Eska Hospital");
  EXPECT_TRUE((*shell)->policy.document_hosts.empty());
}

TEST(AppConfig, PolicyHashesAndGrants) {
  auto config = build_app_config(hospital());
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->csp,
            "base-uri 'none'; connect-src https://*.tavrin.net; default-src 'none'; "
            "form-action 'none'; img-src 'self'; script-src 'self'; style-src 'self'");
  EXPECT_EQ(config->script_hashes.size(), 29u);
  for (const std::string& h : config->script_hashes) {
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(h.size(), 8u + 44u + 1u) << h;
    EXPECT_NE(config->page_csp.find("script-src 'self' " + config->script_hashes[0]),
              std::string::npos);
    EXPECT_NE(config->page_csp.find(h), std::string::npos);
  }
  EXPECT_EQ(config->pages->pages.size(), 36u);
  EXPECT_EQ(config->app_permissions.size(), 6u);
  // The hospital build grants the three desk commands to the built-in pages in main only.
  for (const auto cmd : {"desk_secret_store", "desk_secret_fetch", "desk_secret_delete"}) {
    EXPECT_TRUE(config->command_allowed(cmd, "main", true)) << cmd;
    EXPECT_FALSE(config->command_allowed(cmd, "main", false)) << cmd;
    EXPECT_FALSE(config->command_allowed(cmd, "portal-1", true)) << cmd;
  }
  EXPECT_FALSE(config->command_allowed("desk_secret_Fetch", "main", true));
  BuildIdentity doctor = hospital();
  doctor.capability_name = {};
  doctor.capability_grants = {};
  doctor.capability_windows = {};
  auto plain = build_app_config(doctor);
  EXPECT_FALSE(plain->command_allowed("desk_secret_fetch", "main", true));
}

TEST(AppConfig, EveryPageIsServedAsWritten) {
  const auto& table = pages::page_table();
  for (const pages::Page& p : table.pages) {
    ASSERT_EQ(table.find(p.path), &p) << p.path;
    auto bytes = pages::decompress(p);
    ASSERT_TRUE(bytes) << p.path;
    FILE* f = std::fopen(
        (std::string(TAVRIN_SOURCE_DIR) + "/offline" + std::string(p.path)).c_str(), "rb");
    ASSERT_NE(f, nullptr) << p.path;
    std::string disk;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) disk.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(*bytes, disk) << p.path;
    const auto kept = pages::page_bytes(p);
    ASSERT_TRUE(kept) << p.path;
    EXPECT_EQ(*kept, disk) << p.path;
    EXPECT_EQ(pages::page_bytes(p)->data(), kept->data()) << "unpacked once: " << p.path;
    // Packed only where Brotli saves an eighth or more; images gain nothing and stay plain.
    if (!p.plain) {
      EXPECT_LE(p.data.size() + p.size / 8, p.size) << p.path;
    }
    if (p.content_type == "image/png") {
      EXPECT_TRUE(p.plain) << p.path;
    }
  }
  for (const char* start_page : {"/index.html", "/offline.js", "/offline.css"})
    EXPECT_FALSE(table.find(start_page)->plain) << start_page;
  EXPECT_EQ(table.find("/nope.html"), nullptr);
  EXPECT_EQ(table.find("/desk/"), nullptr);
  EXPECT_EQ(table.find("index.html"), nullptr);
}

struct QuietDesktop final : platform::Desktop {
  std::optional<std::string> download_folder() override { return std::nullopt; }
  void reveal_file(const std::string&) override {}
  void open_outside(const std::string&) override {}
};

// A flavour gets only the services it uses, each checked once before setup; the sign-in
// service may be absent (the hub then writes its launch agent's file itself).
TEST(Startup, EveryServiceTheFlavourUsesIsThereBeforeSetup) {
  platform::Services all;
  all.home = std::make_shared<platform::LinuxHomeFolders>();
  all.menu_bar = std::make_shared<test::FakeMenuBar>();
  all.dialogs = std::make_shared<test::FakeDialogs>();
  all.folder_picker = std::make_shared<test::FakeFolderPicker>();
  all.desktop = std::make_shared<QuietDesktop>();
  all.trays = std::make_shared<test::FakeTrayFactory>();
  all.login_item = std::make_shared<test::FakeLoginItem>();
  all.updater = std::make_shared<test::FakeUpdater>();
  all.spawner = test::linux_spawner();
  all.keychain = std::make_shared<test::MemoryKeychain>();
  all.port_owners = std::make_shared<test::FakePortOwners>();
  Flavour admin, desk, hub;
  desk.offline_desk = true;
  hub.machines_hub = true;

  struct Case {
    const char* name;
    const Flavour& flavour;
    std::function<void(platform::Services&)> take;
    std::string missing;  // empty: start-up goes on
  };
  const Case cases[] = {
      {"all there", hub, [](platform::Services&) {}, ""},
      {"no sign-in service", hub, [](platform::Services& s) { s.sign_in = nullptr; }, ""},
      {"no menu bar, no dialogs", admin,
       [](platform::Services& s) {
         s.menu_bar = nullptr;
         s.dialogs = nullptr;
       },
       "the platform lacks menu bar, dialogs"},
      {"no desktop", admin, [](platform::Services& s) { s.desktop = nullptr; },
       "the platform lacks desktop"},
      {"no home folders", desk, [](platform::Services& s) { s.home = nullptr; },
       "the platform lacks home folders"},
      {"hub pieces outside the hub", admin,
       [](platform::Services& s) {
         s.trays = nullptr;
         s.spawner = nullptr;
         s.folder_picker = nullptr;
         s.keychain = nullptr;
         s.port_owners = nullptr;
       },
       ""},
      {"hub without its pieces", hub,
       [](platform::Services& s) {
         s.trays = nullptr;
         s.folder_picker = nullptr;
         s.spawner = nullptr;
         s.port_owners = nullptr;
       },
       "the platform lacks tray, folder picker, spawner, port owners"},
      {"desk without a keychain", desk, [](platform::Services& s) { s.keychain = nullptr; },
       "the platform lacks keychain"},
      {"hub without a keychain", hub, [](platform::Services& s) { s.keychain = nullptr; },
       "the platform lacks keychain"},
      {"no login item, no updater", desk,
       [](platform::Services& s) {
         s.login_item = nullptr;
         s.updater = nullptr;
       },
       "the platform lacks login item, updater"},
  };
  for (const Case& c : cases) {
    platform::Services services = all;
    c.take(services);
    const auto checked = check_services(services, c.flavour);
    if (c.missing.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error());
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error(), c.missing) << c.name;
    }
  }
}

}  // namespace
}  // namespace tavrin
