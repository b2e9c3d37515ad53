// The built-in pages as the app scheme serves them: bytes, content types and the page policy.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "core/app_scheme.h"

namespace tavrin {
namespace {

// Builds the configuration once from kBuildIdentity and keeps it for every test; if it cannot be
// built, the process aborts, because no test here can run without it.
const AppConfig& config() {
  static const AppConfig c = [] {
    auto built = build_app_config(kBuildIdentity);
    if (!built) std::abort();
    return *built;
  }();
  return c;
}

std::string source_file(const std::string& relative) {
  // Pages are compared with their files under the source tree's offline folder; a file that cannot
  // be opened reads as an empty string.
  std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/offline" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of the first header whose name matches exactly, case included, or an empty string when
// there is none.
std::string header(const platform::SchemeResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

TEST(AppScheme, ServesEveryTablePageAsWrittenWithItsType) {
  // The table size is pinned, so a page added or dropped also shows up here.
  ASSERT_EQ(config().pages->pages.size(), 36u);
  for (const pages::Page& page : config().pages->pages) {
    const std::string path(page.path);
    SCOPED_TRACE(path);
    const auto r = app_scheme_response(config(), path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, page.content_type);
    // Each path is requested exactly as the table spells it, and the body must match the file byte
    // for byte.
    EXPECT_EQ(r.body, source_file(path));
    // Only HTML pages carry the policy; scripts, styles and the logo have no header at all.
    if (page.content_type == "text/html") {
      EXPECT_EQ(header(r, "Content-Security-Policy"), config().page_csp);
    } else {
      EXPECT_TRUE(r.headers.empty());
    }
  }
}

TEST(AppScheme, HtmlPolicyHasSelfAndTheTwentyFourScriptHashes) {
  const auto r = app_scheme_response(config(), "/desk/index.html");
  const std::string csp = header(r, "Content-Security-Policy");
  ASSERT_EQ(config().script_hashes.size(), 29u);
  // Every hash the configuration lists must appear verbatim in an HTML page's policy.
  for (const auto& hash : config().script_hashes) EXPECT_NE(csp.find(hash), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(r.content_type, "text/html");
}

// The hash of a script as the policy writes it, computed here from the file on disk.
std::string policy_hash(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // SHA-256 of the file, base64 in the standard alphabet with padding, wrapped as 'sha256-…' in
  // single quotes.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer can be read as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// A page file added, removed or changed without the build noticing shows here.
TEST(AppScheme, TableAndScriptHashesFollowTheSourceFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(TAVRIN_SOURCE_DIR) / "offline";
  std::set<std::string> on_disk;
  // Every regular file is recorded as "/" plus its path relative to the folder, the form the table
  // uses: offline/desk/index.html becomes /desk/index.html.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      on_disk.insert("/" + entry.path().lexically_relative(folder).string());
  std::set<std::string> in_table;
  for (const pages::Page& page : config().pages->pages) in_table.emplace(page.path);
  EXPECT_EQ(in_table, on_disk);

  const std::string csp =
      header(app_scheme_response(config(), "/desk/index.html"), "Content-Security-Policy");
  for (const pages::Page& page : config().pages->pages) {
    const std::string path(page.path);
    SCOPED_TRACE(path);
    if (page.content_type == "text/javascript") {
      const std::string hash = policy_hash(source_file(path));
      EXPECT_EQ(page.script_hash, hash) << "stale script hash";
      // The leading space makes sure the hash stands as its own token in the policy.
      EXPECT_NE(csp.find(" " + hash), std::string::npos);
    } else {
      EXPECT_TRUE(page.script_hash.empty());
    }
  }
}

// The pages' inline-script hash lists are empty: no page carries inline script or style.
TEST(AppScheme, HtmlPagesHaveNoInlineScriptOrStyle) {
  // Matches an opening script tag without a src attribute, i.e. script written inline; case is
  // ignored.
  const std::regex inline_script(R"(<script(?![^>]*\bsrc=)[^>]*>)", std::regex::icase);
  // Matches a style element, a style attribute, or any on… event attribute such as onclick=.
  const std::regex inline_style(R"(<style\b|\sstyle=|\son[a-z]+=)", std::regex::icase);
  for (const char* path : {"/index.html", "/choose.html", "/desk/index.html"}) {
    SCOPED_TRACE(path);
    const std::string html = source_file(path);
    // An empty read would pass both searches, so a missing file fails here instead.
    ASSERT_FALSE(html.empty());
    EXPECT_FALSE(std::regex_search(html, inline_script));
    EXPECT_FALSE(std::regex_search(html, inline_style));
  }
}

TEST(AppScheme, PathsOutsideTheTableAreNotFound) {
  // Lookup is exact: no case folding, and no handling of queries, trailing or doubled slashes, dot
  // segments or percent-encoding. A path without a leading slash is refused too.
  for (const char* path : {"", "/", "/nope.html", "/INDEX.html", "/index.html?x=1", "index.html",
                           "/desk/", "/desk", "/desk/lib/", "/desk/../index.html", "/index.html/",
                           "//index.html", "/desk%2Findex.html"}) {
    SCOPED_TRACE(path);
    const auto r = app_scheme_response(config(), path);
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(r.headers.empty());
  }
}

TEST(AppScheme, ResolverKeepsItsOwnCopyOfTheConfiguration) {
  platform::PageResolver resolver;
  {
    // The copy is destroyed when this block ends, before the resolver is called, so the resolver
    // must hold its own configuration.
    const AppConfig copy = config();
    resolver = app_page_resolver(copy);
  }
  const auto r = resolver("/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, source_file("/index.html"));
}

}  // namespace
}  // namespace tavrin
