// The built-in pages as the app scheme serves them: bytes, content types and the page policy.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/app_scheme.h"

namespace tavrin {
namespace {

const AppConfig& config() {
  static const AppConfig c = [] {
    auto built = build_app_config(kBuildIdentity);
    if (!built) std::abort();
    return *built;
  }();
  return c;
}

std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/offline" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string header(const shell::SchemeResponse& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

TEST(AppScheme, ServesEveryTablePageAsWrittenWithItsType) {
  ASSERT_EQ(config().pages->pages.size(), 22u);
  for (const pages::Page& page : config().pages->pages) {
    const std::string path(page.path);
    SCOPED_TRACE(path);
    const auto r = app_scheme_response(config(), path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, page.content_type);
    EXPECT_EQ(r.body, source_file(path));
    // Only HTML pages carry the policy; scripts, styles and the logo have no header at all.
    if (page.content_type == "text/html") {
      EXPECT_EQ(header(r, "Content-Security-Policy"), config().page_csp);
    } else {
      EXPECT_TRUE(r.headers.empty());
    }
  }
}

TEST(AppScheme, HtmlPolicyHasSelfAndTheFifteenScriptHashes) {
  const auto r = app_scheme_response(config(), "/desk/index.html");
  const std::string csp = header(r, "Content-Security-Policy");
  ASSERT_EQ(config().script_hashes.size(), 15u);
  for (const auto& hash : config().script_hashes) EXPECT_NE(csp.find(hash), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-"), std::string::npos);
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(r.content_type, "text/html");
}

TEST(AppScheme, PathsOutsideTheTableAreNotFound) {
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
  shell::PageResolver resolver;
  {
    const AppConfig copy = config();
    resolver = app_page_resolver(copy);
  }
  const auto r = resolver("/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, source_file("/index.html"));
}

}  // namespace
}  // namespace tavrin
