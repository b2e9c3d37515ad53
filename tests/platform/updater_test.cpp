// The updater against a local HTTPS release server, with archives signed by the real minisign
// tool and a key made for this run, through the update helper as the program runs it. Every
// failure must leave the installed tree as it was.
#include "shell/linux/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "https_server.h"
#include "shell/linux/install_manifest.h"
#include "shell/linux/release_manifest.h"
#include "shell/linux/updater_minisign.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::HttpResponse;
using test::HttpsServer;

// Program path relative to the install root; the "no program" cases show an update must carry it
// as an executable regular file at exactly this path.
constexpr std::string_view kProgram = "bin/tavrin-test";
// Written into every install manifest made here and passed as the updater's identifier, so a
// marker or archive naming another identifier (such as "x.y") is refused.
constexpr std::string_view kIdentifier = "net.tavrin.desktop.test";

// A missing or unreadable file yields an empty string rather than an error, so a later comparison
// fails instead of the test aborting.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates, so rewriting the marker between cases replaces its content rather than appending to
// it.
void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs a program to its end, with `env` added to the environment; false (with its output in
// `log`) when it fails.
bool run(std::vector<std::string> args, std::string* log = nullptr,
         const std::map<std::string, std::string>& env = {}) {
  // The pointers come from `args`, which is held by value and lives until `g_spawn_sync` returns,
  // so argv stays valid for the whole spawn.
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Starts from a copy of this process's environment; TRUE makes each entry in `env` overwrite a
  // variable of the same name.
  gchar** envp = g_get_environ();
  for (const auto& [name, value] : env)
    envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  // G_SPAWN_SEARCH_PATH lets "minisign" and "gzip" be found on PATH; stdout and stderr are
  // captured separately and joined below.
  const bool ran = g_spawn_sync(nullptr, argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                &out, &err, &status, nullptr);
  g_strfreev(envp);
  // The log is stdout followed by stderr, so a child's gtest summary and its failure text both
  // land in one string.
  if (log) *log = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  // True only if the spawn itself worked and the child exited normally with status 0.
  return ran && g_spawn_check_wait_status(status, nullptr);
}

// What a tree holds: path -> kind, mode and content or link target.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  // The iterator does not follow directory symlinks by default, so share/tavrin-desktop/lib ->
  // ../../lib is recorded as a link and never walked a second time.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).string();
    struct stat st {};
    lstat(e.path().c_str(), &st);
    // Mode keeps permission and special bits and is written in decimal: 0755 becomes "493" and
    // 0644 becomes "420", which is why kNewSnapshot holds those numbers.
    const std::string mode = std::to_string(st.st_mode & 07777);
    // The install manifest is recorded by presence only, since its version and listing differ
    // between trees that are otherwise meant to compare equal.
    if (rel == kInstallManifestPath)
      s[rel] = "manifest";
    else if (e.is_symlink())
      s[rel] = "link " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      s[rel] = "dir";
    else
      s[rel] = "file " + mode + " " + read_file(e.path());
  }
  return s;
}

// One archive member for write_archive; `path` is written as given, so "./" prefixes, "..", and
// absolute paths all reach the updater unchanged.
struct Entry {
  enum Kind { kFile, kDir, kLink, kHardLink, kFifo } kind;
  std::string path;
  std::string data;  // content, or link target
  // Links and folders keep the default 0644 unless given a mode; the permission is written for
  // every kind of entry.
  unsigned mode = 0644;
};

// Writes a gzip-compressed tar in pax-restricted form; an ASSERT failure here returns from this
// function early and fails the calling test.
void write_archive(const fs::path& file, const std::vector<Entry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& en : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, en.path.c_str());
    archive_entry_set_perm(e, en.mode);
    switch (en.kind) {
      case Entry::kFile:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(en.data.size()));
        break;
      case Entry::kDir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Entry::kLink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, en.data.c_str());
        break;
      case Entry::kHardLink:
        // A hard link is written as a regular-file header naming its target and carries no data;
        // the target path is relative to the archive root.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, en.data.c_str());
        break;
      case Entry::kFifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    // Only regular files carry data, and the byte count must equal the size set in the header
    // above.
    if (en.kind == Entry::kFile) archive_write_data(a, en.data.data(), en.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The release tree at version 2.0.0; it lists no lib/ or share/ folders, yet kNewSnapshot expects
// them, so the installer must create missing parent folders.
const std::vector<Entry> kNewTree = {
    {Entry::kDir, "./", "", 0755},
    {Entry::kDir, "./bin", "", 0755},
    {Entry::kFile, "./bin/tavrin-test", "#!/bin/sh\necho 2.0.0\n", 0755},
    {Entry::kFile, "./lib/libtavrin.so.2", "library", 0644},
    {Entry::kLink, "./lib/libtavrin.so", "libtavrin.so.2"},
    {Entry::kLink, "./share/tavrin-desktop/lib", "../../lib"},
    {Entry::kFile, "./share/tavrin-desktop/notes.txt", "two", 0644},
    {Entry::kHardLink, "./share/tavrin-desktop/same.txt", "share/tavrin-desktop/notes.txt"},
};

// Expected tree after a good install: same.txt shows notes.txt's content through the hard link,
// and install-manifest is the one publish_archive adds.
const Snapshot kNewSnapshot = {
    {"bin", "dir"},
    {"bin/tavrin-test", "file 493 #!/bin/sh\necho 2.0.0\n"},
    {"lib", "dir"},
    {"lib/libtavrin.so.2", "file 420 library"},
    {"lib/libtavrin.so", "link libtavrin.so.2"},
    {"share", "dir"},
    {"share/tavrin-desktop", "dir"},
    {"share/tavrin-desktop/install-manifest", "manifest"},
    {"share/tavrin-desktop/lib", "link ../../lib"},
    {"share/tavrin-desktop/notes.txt", "file 420 two"},
    {"share/tavrin-desktop/same.txt", "file 420 two"},
};

// The install manifest of a tree made of `paths` (folders ending in "/").
std::string install_manifest(const std::set<std::string>& paths, const std::string& version,
                             std::string_view identifier = kIdentifier) {
  // Header line, identifier, version, then one path per line in std::set order; for example
  // {"bin/", "bin/tavrin-test"} under 1.0.0 gives five lines after the header.
  std::string text = "tavrin-desktop-install 1\n" + std::string(identifier) + "\n" + version + "\n";
  for (const auto& p : paths) text += p + "\n";
  return text;
}

// The archive's entries as its manifest lists them.
std::set<std::string> listed(const std::vector<Entry>& entries) {
  std::set<std::string> out;
  for (const auto& e : entries) {
    // Normalizes each path, so "./bin" of kind kDir becomes "bin/" and
    // "./share/tavrin-desktop/notes.txt" becomes "share/tavrin-desktop/notes.txt".
    std::string p = fs::path(e.path).lexically_normal().generic_string();
    if (p.starts_with("./")) p.erase(0, 2);
    // The root entry "./" is dropped, whether it normalizes to "." or to an empty path.
    if (p == "." || p.empty()) continue;
    if (e.kind == Entry::kDir && !p.ends_with("/")) p += "/";
    out.insert(p);
  }
  return out;
}

// Matches any path ending in "install-manifest", so an archive that brings its own manifest (see
// `with` below) is left as it is by publish_archive.
bool has_manifest(const std::vector<Entry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const Entry& e) { return e.path.ends_with("install-manifest"); });
}

// Paths of one generated minisign key pair plus the settings string the updater is given.
struct Key {
  fs::path pub;
  fs::path secret;
  std::string setting;  // Base64 of the .pub file
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Keys are made once for the whole suite and shared by every test; without minisign the suite
  // stops before any test runs.
  static void SetUpTestSuite() {
    ASSERT_TRUE(run({"minisign", "-v"})) << "minisign is not installed";
    keys_dir_ = make_temp_dir();
    trusted_ = make_key("trusted");
    other_ = make_key("other");
  }
  static void TearDownTestSuite() { fs::remove_all(keys_dir_); }

  // g_dir_make_tmp creates a fresh folder under the system temp folder, replacing the X's so
  // parallel runs do not collide.
  static fs::path make_temp_dir() {
    gchar* d = g_dir_make_tmp("tavrin-updater-XXXXXX", nullptr);
    const fs::path p = d;
    g_free(d);
    return p;
  }

  // A key whose setting has the usual 152 characters: minisign writes the key id in its comment
  // without leading zeros, so about one key in 200 comes out shorter (and works as well).
  static Key make_key(const std::string& name) {
    Key k{keys_dir_ / (name + ".pub"), keys_dir_ / (name + ".key"), ""};
    // Up to 8 attempts: -f overwrites the previous pair, -W makes a key without a password, and
    // the loop stops as soon as the setting reaches 152 characters.
    for (int attempt = 0; attempt < 8 && k.setting.size() != 152; ++attempt) {
      std::string log;
      EXPECT_TRUE(run({"minisign", "-G", "-f", "-W", "-p", k.pub, "-s", k.secret}, &log)) << log;
      const std::string pub = read_file(k.pub);
      // Encodes the whole .pub file, both comment and key lines; 152 Base64 characters encode 114
      // bytes of that text.
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(pub.data()), pub.size());
      k.setting = b64;
      g_free(b64);
    }
    EXPECT_EQ(k.setting.size(), 152u);
    return k;
  }

  // Builds a 1.0.0 install under base_/install/app whose manifest lists exactly what is created;
  // base_/work holds archives; before_ is taken last so it includes the manifest.
  void SetUp() override {
    base_ = make_temp_dir();
    fs::create_directories(base_ / "install" / "app" / "bin");
    fs::create_directories(base_ / "install" / "app" / "share" / "tavrin-desktop");
    fs::create_directories(base_ / "work");
    root_ = base_ / "install" / "app";
    write_file(root_ / kProgram, "#!/bin/sh\necho 1.0.0\n");
    fs::permissions(root_ / kProgram, fs::perms(0755));
    write_file(root_ / "share/tavrin-desktop/old-only.txt", "one");
    write_file(root_ / kInstallManifestPath,
               install_manifest({"bin/", "bin/tavrin-test", "share/", "share/tavrin-desktop/",
                                 "share/tavrin-desktop/old-only.txt"},
                                "1.0.0"));
    before_ = snapshot(root_);
  }
  void TearDown() override {
    // The server is stopped before its files and the trees are removed.
    server_.stop();
    fs::remove_all(base_);
  }

  // Writes, signs and serves an archive; returns its signature text. An archive given without
  // an install manifest gets one that lists its entries under `version`.
  std::string publish_archive(std::vector<Entry> entries, const Key& key, bool legacy = false,
                              const std::string& version = "2.0.0") {
    // serial_ gives each archive its own file and .minisig, so a case that publishes twice keeps
    // the first signature file intact.
    const fs::path file = base_ / "work" / ("release-" + std::to_string(++serial_) + ".tar.gz");
    // The added manifest lists every entry under `version`, so in the unsafe-archive cases the
    // path rules, not a listing mismatch, decide the refusal.
    if (!has_manifest(entries))
      entries.push_back({Entry::kFile, "./" + std::string(kInstallManifestPath),
                         install_manifest(listed(entries), version), 0644});
    write_archive(file, entries);
    std::vector<std::string> args = {"minisign", "-S", "-s", key.secret, "-m", file};
    // Puts "-l" right after "-S", so minisign writes a legacy signature instead of its default
    // one.
    if (legacy) args.insert(args.begin() + 2, "-l");
    std::string log;
    EXPECT_TRUE(run(args, &log)) << log;
    // Each publish replaces what the server returns for the archive URL; the last publish wins.
    serve_archive(read_file(file));
    // minisign writes the signature beside the signed file with ".minisig" appended.
    return read_file(file.string() + ".minisig");
  }

  // Keeps the served bytes in archive_bytes_ so tests can alter them, or feed the same bytes to
  // install directly.
  void serve_archive(std::string bytes) {
    archive_bytes_ = std::move(bytes);
    server_.serve("/releases/app.tar.gz", {200, {}, archive_bytes_});
  }

  // The darwin-aarch64 entry has an unusable URL and signature; check still succeeds with it
  // present, so only the running platform's entry is read.
  json manifest(const std::string& version, const std::string& signature) {
    return {{"version", version},
            {"notes", "Faster start"},
            {"pub_date", "2025-01-31T12:00:00Z"},
            {"platforms",
             {{"darwin-aarch64", {{"url", "https://example.invalid/x"}, {"signature", "?"}}},
              {std::string(current_platform_key()),
               {{"url", server_.url("/releases/app.tar.gz")}, {"signature", signature}}}}}};
  }

  void serve_manifest(const json& m) {
    server_.serve("/latest.json", {200, {{"Content-Type", "application/json"}}, m.dump()});
  }

  // The shell's updater, running the test build of the update helper.
  HelperUpdater updater(const Key& key, bool trust_server = true,
                        const std::string& running = "1.0.0") {
    // Points the shell updater at the helper built for tests and at this test's install tree.
    HelperOptions options{fs::path(TAVRIN_TEST_UPDATE_HELPER),
                          InstallTarget{root_, fs::path(kProgram)}, std::nullopt, std::nullopt};
    // Without the server's certificate the TLS check fails; ServerCertificateMustBeTrusted relies
    // on leaving this out.
    if (trust_server) options.extra_ca_file = server_.certificate_file();
    auto u = HelperUpdater::create(
        {server_.url("/latest.json"), key.setting, std::string(kIdentifier)}, running, options);
    EXPECT_TRUE(u) << u.error();
    return std::move(u).value();
  }

  // The helper's own updater, for its steps one at a time.
  MinisignUpdater library_updater(const Key& key) {
    // The helper's library updater always trusts the test server's certificate, and its download
    // and install can be called separately.
    const UpdaterOptions options{InstallTarget{root_, fs::path(kProgram)},
                                 server_.certificate_file()};
    auto u = MinisignUpdater::create(
        {server_.url("/latest.json"), key.setting, std::string(kIdentifier)}, "1.0.0", options);
    EXPECT_TRUE(u) << u.error();
    return std::move(u).value();
  }

  // Returns nullopt both when check fails (also failing the test) and when nothing newer is
  // offered.
  std::optional<Release> offered(const std::string& current = "1.0.0") {
    auto r = updater(trusted_, true, current).check();
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }

  // The offered release is refused with `error`, and nothing changed.
  void expect_install_refused(const std::string& error) {
    // Check and install run on two separate updaters, so nothing carries over between the calls
    // except the Release value.
    const auto release = offered();
    ASSERT_TRUE(release);
    const auto r = updater(trusted_).download_and_install(*release);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
    expect_untouched();
  }

  // Nothing changed: the same installed tree, and nothing else beside it.
  void expect_untouched() {
    // Compares against before_, which a test may retake after changing the tree on purpose.
    EXPECT_EQ(snapshot(root_), before_);
    std::set<std::string> beside;
    // Only "app" may remain in the install folder: no staging, backup or escaped entry is left
    // beside it.
    for (const auto& e : fs::directory_iterator(base_ / "install"))
      beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"app"});
  }

  static inline fs::path keys_dir_;
  static inline Key trusted_;
  static inline Key other_;
  HttpsServer server_;
  fs::path base_;
  fs::path root_;
  Snapshot before_;
  std::string archive_bytes_;  // as served
  int serial_ = 0;
};

TEST_F(UpdaterTest, NewerSignedReleaseIsOfferedAndInstalled) {
  serve_manifest(manifest("2.0.0", publish_archive(kNewTree, trusted_)));
  // Through the shell's interface, as the update flow calls it.
  HelperUpdater helper_updater = updater(trusted_);
  // Uses the base Updater interface, so virtual dispatch through the shell's abstraction is what
  // gets tested.
  Updater& component = helper_updater;
  const auto checked = component.check();
  ASSERT_TRUE(checked) << checked.error();
  const std::optional<Release>& release = *checked;
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "2.0.0");
  EXPECT_EQ(release->current_version, "1.0.0");
  EXPECT_EQ(release->notes, "Faster start");
  EXPECT_EQ(release->pub_date, "2025-01-31T12:00:00Z");
  EXPECT_EQ(release->url, server_.url("/releases/app.tar.gz"));

  const auto installed = component.download_and_install(*release);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(snapshot(root_), kNewSnapshot);
  std::string out;
  // Runs the installed program; the new script prints 2.0.0, so the old program has been replaced
  // on disk.
  EXPECT_TRUE(run({(root_ / kProgram).string()}, &out));
  EXPECT_EQ(out, "2.0.0\n");
  std::set<std::string> beside;
  for (const auto& e : fs::directory_iterator(base_ / "install"))
    beside.insert(e.path().filename().string());
  EXPECT_EQ(beside, std::set<std::string>{"app"}) << "the old tree and the staging folder go";

  // Exactly one manifest fetch and one archive fetch, in that order: install does not fetch the
  // manifest again.
  std::vector<std::string> targets;
  for (const auto& r : server_.requests()) targets.push_back(r.method + " " + r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"GET /latest.json", "GET /releases/app.tar.gz"}));
}

TEST_F(UpdaterTest, LegacySignatureIsAccepted) {
  const std::string sig = publish_archive(kNewTree, trusted_, /*legacy=*/true);
  // Even a legacy signature carries a trusted comment line, which the verifier still checks.
  ASSERT_NE(sig.find("trusted comment: "), std::string::npos);
  serve_manifest(manifest("2.0.0", sig));
  const auto release = offered();
  ASSERT_TRUE(release);
  const auto installed = updater(trusted_).download_and_install(*release);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(snapshot(root_), kNewSnapshot);
}

TEST_F(UpdaterTest, ReleaseIsOfferedOnlyWhenGreaterInSemverOrder) {
  // One signature serves every case, since check reads only the manifest and never downloads the
  // archive.
  const std::string sig = publish_archive(kNewTree, trusted_);
  struct Case {
    const char* running;
    const char* manifest;
    bool offered;
  };
  // Semver order: a pre-release sorts before its release, numeric identifiers compare as numbers
  // (beta.2 < beta.11, 1.9.0 < 1.10.0), and build metadata is ignored, so 1.0.0+build.7 equals
  // 1.0.0.
  const Case cases[] = {
      {"1.0.0", "1.0.1", true},
      {"1.0.0", "1.0.1-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", true},
      {"1.9.0", "1.10.0", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true},
      {"1.0.0", "1.0.0", false},
      {"1.0.0", "0.9.9", false},
      {"1.0.0", "1.0.0+build.7", false},
      {"1.0.0", "1.0.0-rc.1", false},
      {"1.10.0", "1.9.0", false},
      {"2.0.0+a", "2.0.0+b", false},
  };
  for (const auto& c : cases) {
    serve_manifest(manifest(c.manifest, sig));
    // A fresh updater for each case, built with that case's running version.
    const auto r = updater(trusted_, true, c.running).check();
    ASSERT_TRUE(r) << c.running << " / " << c.manifest << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.offered) << c.running << " / " << c.manifest;
    if (r->has_value()) {
      EXPECT_EQ((*r)->version, c.manifest);
    }
  }
  // Checking alone never writes to the installed tree.
  expect_untouched();
}

std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::istringstream in(text);
  std::string out, l;
  // Every output line gets a "\n", so the result ends with one even when the input did not; an
  // index past the last line leaves the text as it was.
  for (size_t i = 0; std::getline(in, l); ++i) out += (i == index ? line : l) + "\n";
  return out;
}

// Returns an empty string when the text has fewer lines than `index` + 1.
std::string line_of(const std::string& text, size_t index) {
  std::istringstream in(text);
  std::string l;
  for (size_t i = 0; std::getline(in, l); ++i)
    if (i == index) return l;
  return "";
}

// The other key's signature line with the trusted key's id put in: only the Ed25519 check can
// tell.
std::string with_key_id_of(const std::string& sig, const Key& key) {
  auto decode = [](const std::string& b64) {
    gsize n = 0;
    guchar* raw = g_base64_decode(b64.c_str(), &n);
    std::string out(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    return out;
  };
  std::string sig_line = decode(line_of(sig, 1));
  const std::string key_line = decode(line_of(read_file(key.pub), 1));
  // In minisign's binary layout two algorithm bytes come first and the eight key id bytes follow,
  // so this copies the trusted key's id over the other key's id and leaves the signature bytes as
  // they were.
  sig_line.replace(2, 8, key_line.substr(2, 8));
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(sig_line.data()), sig_line.size());
  const std::string encoded = b64;
  g_free(b64);
  return replace_line(sig, 1, encoded);
}

TEST_F(UpdaterTest, ArchiveThatDoesNotVerifyIsNeverInstalled) {
  struct Case {
    const char* name;
    std::function<std::string()> signature;  // publishes, then returns the signature
    const char* error;
  };
  // Each case publishes as a side effect and returns the signature to put into the manifest,
  // together with the text the refusal must contain.
  const Case cases[] = {
      {"one byte changed in the archive",
       [this] {
         const std::string sig = publish_archive(kNewTree, trusted_);
         std::string bytes = archive_bytes_;
         // Flips the lowest bit of the middle byte, e.g. byte 2000 of a 4000-byte archive, after
         // signing, so the signature no longer covers the served bytes.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
         serve_archive(bytes);
         return sig;
       },
       "does not match"},
      {"signed by another key", [this] { return publish_archive(kNewTree, other_); },
       "expected key"},
      {"another key's signature under the trusted key id",
       [this] { return with_key_id_of(publish_archive(kNewTree, other_), trusted_); },
       "does not match"},
      {"edited trusted comment",
       [this] {
         const std::string sig = publish_archive(kNewTree, trusted_);
         // Appends text to the trusted comment line; the global signature covers that comment, so
         // the change is caught.
         return replace_line(sig, 2, line_of(sig, 2) + " approved");
       },
       "trusted comment"},
      {"edited legacy trusted comment",
       [this] {
         const std::string sig = publish_archive(kNewTree, trusted_, true);
         // Replaces the legacy trusted comment entirely; it is checked just as strictly as in the
         // default form.
         return replace_line(sig, 2, "trusted comment: timestamp:0");
       },
       "trusted comment"},
      {"signature of another archive",
       [this] {
         // Keeps the first archive's signature, then the second publish replaces the served
         // archive, so a valid signature meets the wrong bytes.
         const std::string sig = publish_archive({{Entry::kFile, "x", "old", 0755}}, trusted_);
         publish_archive(kNewTree, trusted_);
         return sig;
       },
       "does not match"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling `signature()` publishes before the manifest is served, so the manifest always refers
    // to this case's archive.
    serve_manifest(manifest("2.0.0", c.signature()));
    const auto release = offered();
    ASSERT_TRUE(release);
    // The library's download alone must already verify and refuse.
    MinisignUpdater u = library_updater(trusted_);
    const auto downloaded = u.download(*release);
    ASSERT_FALSE(downloaded);
    EXPECT_NE(downloaded.error().find(c.error), std::string::npos) << downloaded.error();
    const auto installed = updater(trusted_).download_and_install(*release);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    // Bytes that did not come through `download` are checked again.
    const std::vector<std::uint8_t> served(archive_bytes_.begin(), archive_bytes_.end());
    EXPECT_FALSE(u.install(*release, served));
    expect_untouched();
  }
}

TEST_F(UpdaterTest, BrokenManifestIsAnErrorAndFetchesNoArchive) {
  const std::string sig = publish_archive(kNewTree, trusted_);
  const json good = manifest("2.0.0", sig);
  const std::string key = std::string(current_platform_key());
  // Copies the good manifest, applies one edit, and serves it with status 200, so each case breaks
  // exactly one rule.
  auto without = [&](auto edit) {
    json m = good;
    edit(m);
    return HttpResponse{200, {}, m.dump()};
  };
  struct Case {
    const char* name;
    HttpResponse answer;
  };
  const Case cases[] = {
      {"404", {404, {}, "not here"}},
      {"500 with a good manifest", {500, {}, good.dump()}},
      {"not JSON", {200, {}, "{\"version\": \"2.0.0\","}},
      {"empty body", {200, {}, ""}},
      {"a JSON array", {200, {}, "[]"}},
      {"no version", without([](json& m) { m.erase("version"); })},
      {"version is a number", without([](json& m) { m["version"] = 2; })},
      {"version with v", without([](json& m) { m["version"] = "v2.0.0"; })},
      {"version of two numbers", without([](json& m) { m["version"] = "2.0"; })},
      {"version with leading zero", without([](json& m) { m["version"] = "2.01.0"; })},
      {"notes not text", without([](json& m) { m["notes"] = json::array(); })},
      {"no platforms", without([](json& m) { m.erase("platforms"); })},
      {"no entry for this platform", without([&](json& m) { m["platforms"].erase(key); })},
      {"no url", without([&](json& m) { m["platforms"][key].erase("url"); })},
      {"no signature", without([&](json& m) { m["platforms"][key].erase("signature"); })},
      {"version twice", {200, {}, "{\"version\":\"2.0.0\"," + good.dump().substr(1)}},
      {"one slash after https:",
       without([&](json& m) { m["platforms"][key]["url"] = "https:/127.0.0.1/app.tar.gz"; })},
      {"no slash after https:",
       without([&](json& m) { m["platforms"][key]["url"] = "https:127.0.0.1/app.tar.gz"; })},
      {"plain http url",
       without([&](json& m) { m["platforms"][key]["url"] = "http://127.0.0.1/app.tar.gz"; })},
      {"signature not minisign", without([&](json& m) { m["platforms"][key]["signature"] = "x"; })},
      {"redirect to plain http",
       {302,
        {{"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/good.json"}},
        ""}},
  };
  // /good.json exists so the plain-http redirect names a real target that must still never be
  // fetched.
  server_.serve("/good.json", {200, {}, good.dump()});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve("/latest.json", c.answer);
    const auto r = updater(trusted_).check();
    ASSERT_FALSE(r) << "offered " << (r->has_value() ? (*r)->version : "nothing");
    EXPECT_FALSE(r.error().empty());
  }
  // Every request was for /latest.json: no broken manifest led to an archive fetch, and the http
  // redirect was never followed.
  for (const auto& req : server_.requests()) EXPECT_EQ(req.target, "/latest.json");
  expect_untouched();

  // Redirects within https are followed.
  server_.serve("/latest.json", {302, {{"Location", server_.url("/good.json")}}, ""});
  // Redirects within https are followed: /latest.json answers 302 toward /good.json, and check
  // offers its release.
  const auto r = updater(trusted_).check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->has_value());
}

TEST_F(UpdaterTest, ArchiveAnsweredWithAnErrorStatusIsNotInstalled) {
  serve_manifest(manifest("2.0.0", publish_archive(kNewTree, trusted_)));
  const auto release = offered();
  ASSERT_TRUE(release);
  for (const int status : {404, 403, 500}) {
    // The body is the real signed archive, so only the status code stops the install; the error
    // names it, e.g. "HTTP 404".
    server_.serve("/releases/app.tar.gz", {status, {}, archive_bytes_});
    const auto r = updater(trusted_).download_and_install(*release);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("HTTP " + std::to_string(status)), std::string::npos) << r.error();
  }
  expect_untouched();
}

TEST_F(UpdaterTest, SignedButUnsafeArchivesAreRefused) {
  // A sibling of the install tree; every case aims at it, and it must never appear.
  const fs::path outside = base_ / "install" / "escaped";
  const fs::path program = fs::path(".") / kProgram;
  // The program entry with a "./" prefix; cases that leave it out, or make it non-executable or a
  // link, test the "no program" refusal.
  const Entry prog{Entry::kFile, program.string(), "#!/bin/sh\n", 0755};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* error;
  };
  // In "link chain out", share/up -> .. resolves to the root, so esc -> share/up/.. lands one
  // level above; "hard link up" still leads out even though its path comes back to the program's
  // own file.
  const Case cases[] = {
      {"absolute path", {prog, {Entry::kFile, outside.string(), "x"}}, "is absolute"},
      {"dot-dot", {prog, {Entry::kFile, "../escaped", "x"}}, "leads out"},
      {"dot-dot inside", {prog, {Entry::kFile, "bin/../../escaped", "x"}}, "leads out"},
      {"link to an absolute path", {prog, {Entry::kLink, "lib", "/etc"}}, "leads outside"},
      {"link up and out", {prog, {Entry::kLink, "share/out", "../../escaped"}}, "leads outside"},
      {"link chain out",
       {prog, {Entry::kLink, "share/up", ".."}, {Entry::kLink, "esc", "share/up/.."}},
       "leads outside"},
      {"file through a link",
       {prog, {Entry::kLink, "share/bin", "../bin"}, {Entry::kFile, "share/bin/extra", "x"}},
       "goes through a link"},
      {"file over a link", {prog, {Entry::kLink, "x", "bin"}, {Entry::kFile, "x", "y"}}, "exists"},
      {"hard link to outside", {prog, {Entry::kHardLink, "passwd", "/etc/passwd"}}, "is absolute"},
      {"hard link up",
       {prog, {Entry::kHardLink, "h", "../install/app/bin/tavrin-test"}},
       "leads out"},
      {"hard link to a link",
       {prog, {Entry::kLink, "share/a/l", "../../bin"}, {Entry::kHardLink, "l2", "share/a/l"}},
       "does not name a file"},
      {"named pipe", {prog, {Entry::kFifo, "pipe", ""}}, "not a file, folder or link"},
      {"no program", {{Entry::kFile, "bin/other", "#!/bin/sh\n", 0755}}, "no program"},
      {"program not executable",
       {{Entry::kFile, program.string(), "#!/bin/sh\n", 0644}},
       "no program"},
      {"program is a link",
       {{Entry::kFile, "bin/real", "x", 0755}, {Entry::kLink, program, "real"}},
       "no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(manifest("2.0.0", publish_archive(c.entries, trusted_)));
    const auto release = offered();
    ASSERT_TRUE(release);
    const auto r = updater(trusted_).download_and_install(*release);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // symlink_status, so a dangling link placed at `outside` also counts as escaping.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    expect_untouched();
  }
}

TEST_F(UpdaterTest, SignedFileThatIsNoArchiveIsRefused) {
  const fs::path file = base_ / "work" / "junk.tar.gz";
  write_file(file, "this is not a tar.gz archive");
  std::string log;
  // Signed directly, not through publish_archive, so the signed bytes are plain text with no tar
  // inside.
  ASSERT_TRUE(run({"minisign", "-S", "-s", trusted_.secret, "-m", file}, &log)) << log;
  server_.serve("/releases/app.tar.gz", {200, {}, read_file(file)});
  serve_manifest(manifest("2.0.0", read_file(file.string() + ".minisig")));
  const auto release = offered();
  ASSERT_TRUE(release);
  // Download verifies only the signature and accepts; the failure comes later, when the bytes are
  // unpacked.
  EXPECT_TRUE(library_updater(trusted_).download(*release));
  EXPECT_FALSE(updater(trusted_).download_and_install(*release));
  expect_untouched();
}

TEST_F(UpdaterTest, ServerCertificateMustBeTrusted) {
  serve_manifest(manifest("2.0.0", publish_archive(kNewTree, trusted_)));
  const auto r = updater(trusted_, /*trust_server=*/false).check();
  ASSERT_FALSE(r);
  // The server logged no request, so the TLS handshake failed before any HTTP request was sent.
  EXPECT_TRUE(server_.requests().empty()) << "no request goes over an unverified connection";
}

TEST_F(UpdaterTest, BadSettingsOrRunningVersionAreErrors) {
  // No CA file: create does not contact the server, so bad settings are caught without a network
  // call.
  const UpdaterOptions options{InstallTarget{root_, fs::path(kProgram)}, std::nullopt};
  const std::string pub_line = line_of(read_file(trusted_.pub), 1);
  const std::string endpoint = server_.url("/latest.json");
  auto create = [&](std::string endpoint, std::string key, std::string running = "1.0.0") {
    return MinisignUpdater::create({std::move(endpoint), std::move(key), std::string(kIdentifier)},
                                   running, options);
  };
  // Each false case changes one setting from the good call below: an http endpoint, a relative
  // endpoint, the raw key line instead of Base64 of the whole .pub file, an empty key, a trailing
  // "=", and a "v" prefix on the running version.
  EXPECT_FALSE(create("http://127.0.0.1/latest.json", trusted_.setting));
  EXPECT_FALSE(create("latest.json", trusted_.setting));
  EXPECT_FALSE(create(endpoint, pub_line));
  EXPECT_FALSE(create(endpoint, ""));
  EXPECT_FALSE(create(endpoint, trusted_.setting + "="));
  EXPECT_FALSE(create(endpoint, trusted_.setting, "v1.0.0"));
  EXPECT_TRUE(create(endpoint, trusted_.setting));
  EXPECT_FALSE(MinisignUpdater::create({endpoint, trusted_.setting, ""}, "1.0.0", options))
      << "an updater must know whose install it replaces";

  // The shell's updater from settings that make none answers every call with the reason.
  const auto unbuilt = make_updater({endpoint, "", std::string(kIdentifier)}, "1.0.0");
  const auto checked = unbuilt->check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().find("public key"), std::string::npos) << checked.error();
  EXPECT_FALSE(unbuilt->download_and_install(Release{}));
  // Valid settings yield the helper-backed updater.
  EXPECT_NE(
      dynamic_cast<HelperUpdater*>(
          make_updater({endpoint, trusted_.setting, std::string(kIdentifier)}, "1.0.0").get()),
      nullptr);

  serve_manifest(manifest("2.0.0", publish_archive(kNewTree, trusted_)));
  // Invalid running versions are refused both by check(running) and by HelperUpdater::create with
  // its default options.
  for (const char* running : {"v1.0.0", "1.0", ""}) {
    EXPECT_FALSE(library_updater(trusted_).check(running)) << running;
    EXPECT_FALSE(
        HelperUpdater::create({endpoint, trusted_.setting, std::string(kIdentifier)}, running))
        << running;
  }
}

// The shipped program finds its own tree: this test binary, copied into an install tree, runs
// the whole update without being told where to install.
TEST_F(UpdaterTest, RunningProgramUpdatesItsOwnTree) {
  // The test binary runs from a build folder with no install manifest, so it does not count as an
  // install tree.
  EXPECT_FALSE(InstallTarget::of_running_program()) << "a build folder is no install tree";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // Copies this test binary over the installed program, so the child's /proc/self/exe lies inside
  // root_.
  fs::copy_file(self, root_ / kProgram, fs::copy_options::overwrite_existing);
  serve_manifest(manifest("2.0.0", publish_archive(kNewTree, trusted_)));
  std::string log;
  // The filter runs only the child test; the environment carries the endpoint, key, CA and helper,
  // since the child is given no install target.
  const bool ok = run({(root_ / kProgram).string(), "--gtest_filter=UpdaterChild.*"}, &log,
                      {{"TAVRIN_UPDATER_CHILD_ENDPOINT", server_.url("/latest.json")},
                       {"TAVRIN_UPDATER_CHILD_KEY", trusted_.setting},
                       {"TAVRIN_UPDATER_CHILD_CA", server_.certificate_file().string()},
                       {"TAVRIN_UPDATER_CHILD_HELPER", TAVRIN_TEST_UPDATE_HELPER}});
  EXPECT_TRUE(ok) << log;
  // The child printed where it found its tree: the root, then the program path relative to that
  // root.
  EXPECT_NE(log.find("install target " + root_.string() + " bin/tavrin-test\n"), std::string::npos)
      << log;
  EXPECT_NE(
      log.find("own helper " + (root_ / "libexec/tavrin-desktop/tavrin-update").string() + "\n"),
      std::string::npos)
      << "an installed program looks for its helper in its own tree only: " << log;
  // gtest counts a skipped test apart from passed ones, so this line appears only when the child
  // actually ran its update.
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  // The copied binary has been replaced by the release script: the running child installed over
  // its own tree.
  EXPECT_EQ(snapshot(root_), kNewSnapshot);
}

// The child of the test above.
TEST(UpdaterChild, InstallsOverItsOwnTree) {
  const char* endpoint = std::getenv("TAVRIN_UPDATER_CHILD_ENDPOINT");
  // With no endpoint set, as in an ordinary suite run, the child is skipped.
  if (!endpoint) GTEST_SKIP() << "run by UpdaterTest.RunningProgramUpdatesItsOwnTree";
  const auto target = InstallTarget::of_running_program();
  ASSERT_TRUE(target) << target.error();
  std::printf("install target %s %s\n", target->root.c_str(), target->program.c_str());
  // Looks for the helper inside the running program's own tree; the path is printed for the parent
  // to check.
  const auto own_helper = helper_of_running_program();
  ASSERT_TRUE(own_helper) << own_helper.error();
  std::printf("own helper %s\n", own_helper->c_str());
  // No install target: the updater finds the running program's own.
  auto u = HelperUpdater::create(
      {endpoint, std::getenv("TAVRIN_UPDATER_CHILD_KEY"), std::string(kIdentifier)}, "1.0.0",
      {fs::path(std::getenv("TAVRIN_UPDATER_CHILD_HELPER")), std::nullopt,
       fs::path(std::getenv("TAVRIN_UPDATER_CHILD_CA")), std::nullopt});
  ASSERT_TRUE(u) << u.error();
  const auto release = u->check();
  // Needs both a successful check and an offered release.
  ASSERT_TRUE(release && *release);
  const auto installed = u->download_and_install(**release);
  EXPECT_TRUE(installed) << installed.error();
}

// The signature file's own form: CRLF line ends and a missing final line break are fine; lines
// missing or added are not.
TEST_F(UpdaterTest, SignatureTextForms) {
  const std::string sig = publish_archive(kNewTree, trusted_);
  const std::vector<std::uint8_t> data(archive_bytes_.begin(), archive_bytes_.end());
  auto key = minisign::parse_public_key_setting(trusted_.setting);
  ASSERT_TRUE(key) << key.error();
  std::string crlf;
  // Turns every "\n" into "\r\n".
  for (const char ch : sig) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(minisign::verify(*key, data, sig));
  EXPECT_TRUE(minisign::verify(*key, data, crlf));
  // Drops only the final line break.
  EXPECT_TRUE(minisign::verify(*key, data, sig.substr(0, sig.size() - 1)));
  EXPECT_FALSE(minisign::verify(*key, data, sig + "extra line\n"));
  // Drops the untrusted comment line, leaving too few lines.
  EXPECT_FALSE(minisign::verify(*key, data, sig.substr(sig.find('\n') + 1)));
  // The trusted comment line must begin with "trusted comment: "; a different prefix is refused.
  EXPECT_FALSE(minisign::verify(*key, data, replace_line(sig, 2, "comment: " + line_of(sig, 2))));
  // key_id_text must print the id in the same form minisign uses after "untrusted comment:
  // minisign public key " in the .pub file's first line.
  EXPECT_EQ(minisign::key_id_text(key->key_id), line_of(read_file(trusted_.pub), 0)
                                                    .substr(std::string("untrusted comment: "
                                                                        "minisign public key ")
                                                                .size()));
}

// Only a tree that is wholly the program's is ever replaced: a shared prefix such as ~/.local
// holds a keyring and other programs' files.
TEST_F(UpdaterTest, InstalledTreeMustBeTheProgramsOwn) {
  serve_manifest(manifest("2.0.0", publish_archive(kNewTree, trusted_)));
  const fs::path marker = root_ / kInstallManifestPath;
  // The good marker text, restored before each case.
  const std::string good = read_file(marker);
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* error;
  };
  // The cases break ownership in different ways: the marker is missing or is a folder, names
  // another identifier, has an unknown header, or the tree holds an unlisted folder or file.
  const Case cases[] = {
      {"no marker", [&] { fs::remove(marker); }, "no install manifest"},
      {"a marker folder",
       [&] {
         fs::remove(marker);
         fs::create_directory(marker);
       },
       "no install manifest"},
      {"another program's marker",
       [&] {
         write_file(marker, install_manifest({"bin/", "bin/tavrin-test"}, "1.0.0", "x.y"));
       },
       "install of x.y"},
      {"a broken marker", [&] { write_file(marker, "tavrin-desktop-install 2\n"); }, "start"},
      {"a keyring beside the program",
       [&] {
         fs::create_directories(root_ / "share/keyrings");
         write_file(root_ / "share/keyrings/login.keyring", "secret");
       },
       "share/keyrings/"},
      {"another program's file in bin", [&] { write_file(root_ / "bin/other-tool", "x"); },
       "bin/other-tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the marker, applies the damage, then retakes before_ so expect_untouched compares
    // against the damaged tree.
    write_file(marker, good);
    c.damage();
    before_ = snapshot(root_);
    expect_install_refused(c.error);
    std::error_code ec;
    // Cleanup uses error codes so paths a case never made are ignored; remove_all also clears the
    // marker-folder case before the next rewrite.
    fs::remove_all(root_ / "share/keyrings", ec);
    fs::remove(root_ / "bin/other-tool", ec);
    fs::remove_all(marker, ec);
  }
}

// The signed archive carries its version: whoever can write latest.json cannot offer an older
// signed build as a newer one.
TEST_F(UpdaterTest, VersionIsBoundToTheSignedArchive) {
  struct Case {
    const char* name;
    std::string offered;
    std::vector<Entry> entries;
    const char* error;
  };
  // Appends an install manifest as a file entry, so publish_archive keeps this manifest and does
  // not add its own.
  auto with = [](std::string manifest_text) {
    std::vector<Entry> e = kNewTree;
    e.push_back({Entry::kFile, "./" + std::string(kInstallManifestPath), manifest_text, 0644});
    return e;
  };
  // The listing that matches kNewTree exactly.
  const std::set<std::string> own = listed(kNewTree);
  std::vector<Entry> unlisted = with(install_manifest(own, "2.0.0"));
  // Added after the manifest is built, so the manifest does not list it.
  unlisted.push_back({Entry::kFile, "./share/extra.txt", "x", 0644});
  // The archive's manifest version must equal the offered version and its identifier must match; a
  // mismatch fails even when the archive is newer.
  const Case cases[] = {
      {"an older build offered as 2.0.0", "2.0.0", with(install_manifest(own, "0.9.0")),
       "is version 0.9.0, not the offered 2.0.0"},
      {"the running build offered as newer", "2.0.0", with(install_manifest(own, "1.0.0")),
       "not the offered"},
      {"a newer build offered under another version", "3.0.0", with(install_manifest(own, "2.0.0")),
       "not the offered 3.0.0"},
      {"another program's build", "2.0.0", with(install_manifest(own, "2.0.0", "x.y")),
       "is for x.y"},
      {"no manifest in the archive", "2.0.0", with("not a manifest"), "does not start with"},
      {"an entry the manifest does not list", "2.0.0", unlisted, "share/extra.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(manifest(c.offered, publish_archive(c.entries, trusted_)));
    expect_install_refused(c.error);
  }
  // The archive's own check does not trust the caller either: not newer than running.
  std::vector<std::uint8_t> bytes;
  publish_archive(with(install_manifest(own, "1.0.0")), trusted_);
  bytes.assign(archive_bytes_.begin(), archive_bytes_.end());
  // Calls install_archive directly with both versions at 1.0.0; the archive's manifest matches the
  // offered 1.0.0, so only the newer-than-running rule can refuse.
  const auto r = install_archive(bytes, {root_, fs::path(kProgram)},
                                 {std::string(kIdentifier), "1.0.0", "1.0.0"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not newer than 1.0.0"), std::string::npos) << r.error();
  expect_untouched();
}

TEST_F(UpdaterTest, ModesLoseWriteForOthersAndSpecialBits) {
  const std::vector<Entry> entries = {
      {Entry::kDir, "./bin", "", 01777},
      {Entry::kFile, "./bin/tavrin-test", "#!/bin/sh\n", 04777},
      {Entry::kFile, "./share/tavrin-desktop/a.txt", "a", 0666},
      {Entry::kFile, "./share/tavrin-desktop/b.txt", "b", 02640},
  };
  serve_manifest(manifest("2.0.0", publish_archive(entries, trusted_)));
  const auto release = offered();
  ASSERT_TRUE(release);
  const auto r = updater(trusted_).download_and_install(*release);
  ASSERT_TRUE(r) << r.error();
  const auto mode = [&](const char* p) {
    struct stat st {};
    lstat((root_ / p).c_str(), &st);
    return st.st_mode & 07777;
  };
  // Others' write and special bits are cleared: 01777 becomes 0755, 04777 becomes 0755, 0666
  // becomes 0644, and 02640 becomes 0640.
  EXPECT_EQ(mode("bin"), 0755u);
  EXPECT_EQ(mode("bin/tavrin-test"), 0755u);
  EXPECT_EQ(mode("share/tavrin-desktop/a.txt"), 0644u);
  EXPECT_EQ(mode("share/tavrin-desktop/b.txt"), 0640u);
}

// A tar whose only member claims `size` bytes and carries none, as gzip.
std::string claimed_size_archive(const fs::path& dir, unsigned long long size) {
  char h[512] = {};
  // ustar header fields: name at 0, mode at 100, uid at 108, gid at 116, size at 124 in eleven
  // octal digits, and mtime at 136.
  std::snprintf(h, 100, "bin/tavrin-test");
  std::snprintf(h + 100, 8, "%07o", 0755);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  // 3 GiB is 3221225472 bytes, octal 30000000000, which fits in eleven digits; eleven octal digits
  // top out just under 8 GiB.
  std::snprintf(h + 124, 12, "%011llo", size);
  std::snprintf(h + 136, 12, "%011o", 0);
  // Type '0' marks a regular file; "ustar" with its NUL and version "00" mark the ustar format.
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum is summed with its own field set to spaces, then written as six octal digits and
  // a NUL, which leaves the eighth byte a space.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h + 148, 8, "%06o", sum);
  const fs::path tar = dir / "claimed.tar";
  // The header is followed only by two zero blocks, the end-of-archive marker, and by no data.
  write_file(tar, std::string(h, 512) + std::string(1024, '\0'));
  // -k keeps the .tar and -f overwrites an earlier .gz.
  EXPECT_TRUE(run({"gzip", "-kf", tar.string()}));
  return read_file(tar.string() + ".gz");
}

TEST_F(UpdaterTest, UnpackedSizeIsBounded) {
  // The identifier, then the two versions "2.0.0" and "1.0.0" handed to install_archive.
  const InstallCheck check{std::string(kIdentifier), "2.0.0", "1.0.0"};
  const InstallTarget target{root_, fs::path(kProgram)};
  // A 3 GiB member in a tiny archive.
  const std::string claimed = claimed_size_archive(base_ / "work", 3ull << 30);
  // install_archive takes raw bytes with no signature check, so the size bound must hold during
  // unpacking itself.
  auto r = install_archive({reinterpret_cast<const std::uint8_t*>(claimed.data()), claimed.size()},
                           target, check);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("more than"), std::string::npos) << r.error();
  expect_untouched();

  // A sparse member that claims 100 GiB.
  std::vector<Entry> plain = kNewTree;
  plain.push_back({Entry::kFile, "./" + std::string(kInstallManifestPath),
                   install_manifest(listed(kNewTree), "2.0.0"), 0644});
  // A pax archive whose one member claims 100 GiB; that is more than eleven octal digits can hold,
  // and pax also records the sparse map.
  const fs::path file = base_ / "work" / "sparse.tar.gz";
  {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax(a);
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "bin/tavrin-test");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, 100ll << 30);
    // One 10-byte data region at offset 0; the rest of the claimed size is a hole, and only those
    // 10 bytes are written.
    archive_entry_sparse_add_entry(e, 0, 10);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    archive_write_data(a, "#!/bin/sh\n", 10);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  const std::string sparse = read_file(file);
  // The compressed archive stays under 1 MiB while claiming 100 GiB.
  EXPECT_LT(sparse.size(), 1u << 20);
  r = install_archive({reinterpret_cast<const std::uint8_t*>(sparse.data()), sparse.size()}, target,
                      check);
  ASSERT_FALSE(r);
  // A refusal for either the sparse member or its size is accepted.
  EXPECT_TRUE(r.error().find("sparse") != std::string::npos ||
              r.error().find("more than") != std::string::npos)
      << r.error();
  expect_untouched();
}

}  // namespace
}  // namespace tavrin::platform
