#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>

#include "core/startup/startup.h"
#include "shell/platform.h"
#include "temp_home.h"

namespace tavrin {
namespace {

// Start-up must fail before it asks the platform for anything.
class UntouchedPlatform final : public shell::Platform {
 public:
  std::unique_ptr<shell::AppBuilder> app_builder() override { std::abort(); }
  std::shared_ptr<shell::LoginItem> login_item(std::string_view, std::string_view) override {
    std::abort();
  }
  std::shared_ptr<shell::Updater> updater(std::string_view, std::string_view, std::string_view,
                                          std::string_view) override {
    std::abort();
  }
  std::shared_ptr<shell::SignInService> sign_in_service(std::string_view, std::string_view,
                                                        std::string_view) override {
    std::abort();
  }
  std::shared_ptr<shell::Keychain> keychain() override { std::abort(); }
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
  auto shell = prepare_shell(*config, embedded_flavours_json(), {"/p", "--hub"});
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
  auto shell = prepare_shell(*config, embedded_flavours_json(), {"/p"});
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
  EXPECT_EQ(config->script_hashes.size(), 15u);
  for (const std::string& h : config->script_hashes) {
    EXPECT_EQ(h.rfind("'sha256-", 0), 0u);
    EXPECT_EQ(h.size(), 8u + 44u + 1u) << h;
    EXPECT_NE(config->page_csp.find("script-src 'self' " + config->script_hashes[0]),
              std::string::npos);
    EXPECT_NE(config->page_csp.find(h), std::string::npos);
  }
  EXPECT_EQ(config->pages->pages.size(), 22u);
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

}  // namespace
}  // namespace tavrin
