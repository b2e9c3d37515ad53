/*
 * Tests the predicates a NavigationPolicy is checked with: allowed origins and blobs, the built-in
 * launcher address, document links, about pages, frame sources, and which URLs are opened outside
 * the program. U records a test failure for input that does not parse but still returns
 * about:invalid, so a loop goes on to its other cases. policy builds the one fixed policy the
 * cases share.
 */
#include "core/state/policy.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

url::Url U(const std::string& s) {
  auto u = url::parse(s);
  if (!u) ADD_FAILURE() << "does not parse: " << s;
  return u ? *u : *url::parse("about:invalid");
}

NavigationPolicy policy() {
  NavigationPolicy p;
  p.allowed_origins = {U("https://hospital.tavrin.net").origin()};
  p.frame_sources = {U("https://www.openstreetmap.org/export/embed.html")};
  p.document_hosts = {"store-a.tavrin.net", "store-b.tavrin.net"};
  p.document_path_prefix = "/storage/v1/object/";
  return p;
}

TEST(UrlPolicy, AllowedOriginsAndBlobs) {
  const NavigationPolicy p = policy();
  struct Case {
    std::string url;
    bool origin, blob;
  };
  // Origins match on scheme, host and port after normalising. An uppercase host or the explicit
  // default port 443 still matches, while port 8443, plain http and wss do not. A blob URL passes
  // is_allowed_blob only when its inner URL has an allowed origin, and it never passes
  // is_allowed_origin itself.
  const Case cases[] = {
      {"https://hospital.tavrin.net/x?y#z", true, false},
      {"https://HOSPITAL.tavrin.net:443/", true, false},
      {"https://hospital.tavrin.net:8443/", false, false},
      {"http://hospital.tavrin.net/", false, false},
      {"wss://hospital.tavrin.net/", false, false},
      {"blob:https://hospital.tavrin.net/2f1c", false, true},
      {"blob:https://doctor.tavrin.net/2f1c", false, false},
      {"blob:not a url", false, false},
      {"tavrin-app://localhost/index.html", false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(is_allowed_origin(p.allowed_origins, U(k.url)), k.origin) << k.url;
    EXPECT_EQ(is_allowed_blob(p.allowed_origins, U(k.url)), k.blob) << k.url;
  }
}

TEST(UrlPolicy, Launcher) {
  // The launcher must use the tavrin-app scheme with host exactly localhost and no port, user or
  // password. Query, fragment and path are free. An uppercase host, an IP address, another scheme
  // or a URL with no host is refused.
  for (const char* yes : {"tavrin-app://localhost/index.html?portal=x&own=1",
                          "tavrin-app://localhost/desk/index.html#a", "tavrin-app://localhost"})
    EXPECT_TRUE(is_launcher(U(yes))) << yes;
  for (const char* no : {"tavrin-app://localhost:1/index.html", "tavrin-app://u@localhost/",
                         "tavrin-app://:p@localhost/", "tavrin-app://LOCALHOST/",
                         "tavrin-app://127.0.0.1/", "https://localhost/", "tavrin-app:/x"})
    EXPECT_FALSE(is_launcher(U(no))) << no;
}

TEST(UrlPolicy, DocumentLinks) {
  const NavigationPolicy p = policy();
  // A document link needs https, one of the document hosts (in any case, default port allowed) and
  // a path that starts with the whole prefix, trailing slash included. Userinfo, query and
  // fragment do not matter. The prefix without its final slash fails, and so does a host that is
  // not listed.
  for (const char* yes : {"https://store-a.tavrin.net/storage/v1/object/sign/a.pdf?token=1",
                          "https://STORE-B.tavrin.net:443/storage/v1/object/",
                          "https://u:p@store-a.tavrin.net/storage/v1/object/x#f"})
    EXPECT_TRUE(is_document_link(p, U(yes))) << yes;
  for (const char* no :
       {"https://store-a.tavrin.net:8443/storage/v1/object/x",
        "http://store-a.tavrin.net/storage/v1/object/x",
        "https://store-a.tavrin.net/storage/v1/object",
        "https://store-eska.tavrin.net/storage/v1/object/x", "https://store-a.tavrin.net/other/x"})
    EXPECT_FALSE(is_document_link(p, U(no))) << no;
}

TEST(UrlPolicy, AboutPagesAndFrames) {
  // Only the paths blank and srcdoc are accepted, compared case-sensitively. A query or fragment
  // is ignored, but an extra slash is not.
  for (const char* yes : {"about:blank", "about:blank#x", "about:blank?q", "about:srcdoc"})
    EXPECT_TRUE(is_about_page(U(yes))) << yes;
  for (const char* no : {"about:BLANK", "about:blank/", "about:config"})
    EXPECT_FALSE(is_about_page(U(no))) << no;
  const NavigationPolicy p = policy();
  // A frame source matches on scheme, host, port and exact path. The query and fragment may
  // differ, but an added trailing slash, another port or http fails.
  for (const char* yes : {"https://www.openstreetmap.org/export/embed.html?bbox=1#map",
                          "https://www.openstreetmap.org:443/export/embed.html"})
    EXPECT_TRUE(is_frame_source(p.frame_sources, U(yes))) << yes;
  for (const char* no : {"https://www.openstreetmap.org/export/embed.html/",
                         "https://www.openstreetmap.org:8443/export/embed.html",
                         "http://www.openstreetmap.org/export/embed.html"})
    EXPECT_FALSE(is_frame_source(p.frame_sources, U(no))) << no;
}

TEST(UrlPolicy, AskingPolicyLetsNoWebPageThrough) {
  // A choosing policy built from defaults refuses even a URL whose path has the document prefix,
  // because its origin, frame and host lists are empty.
  NavigationPolicy asking;
  asking.choosing = true;
  asking.document_path_prefix = "/storage/v1/object/";
  const url::Url u = U("https://hospital.tavrin.net/storage/v1/object/x");
  EXPECT_FALSE(is_allowed_origin(asking.allowed_origins, u));
  EXPECT_FALSE(is_frame_source(asking.frame_sources, u));
  EXPECT_FALSE(is_document_link(asking, u));
}

TEST(UrlPolicy, ExternalDecision) {
  // Schemes are compared without regard to case. Only http, https, mailto, tel and sms go outside.
  // Every other case here, the program's own schemes included, is blocked.
  for (const char* out :
       {"HTTPS://example.org/", "http://example.org", "MailTo:a@b", "tel:+880", "sms:+880"})
    EXPECT_EQ(external_decision(U(out)), Decision::OpenExternally) << out;
  for (const char* block :
       {"file:///etc/passwd", "data:text/html,x", "ftp://example.org/", "javascript:alert(1)",
        "blob:https://a/b", "about:blank", "tavrin-app://localhost/", "tavrin-hub://pair?code=x",
        "tavrin-backend://choose?backend=network"})
    EXPECT_EQ(external_decision(U(block)), Decision::Block) << block;
}

}  // namespace
}  // namespace tavrin
