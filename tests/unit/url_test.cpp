// The URL value, its origin, and form-urlencoded round trips. Conformance with the URL Standard
// as a whole is url_wpt_test.cpp; these pin the API this shell relies on.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace tavrin::url {
namespace {

Url must_parse(const std::string& text, const Url* base = nullptr) {
  auto u = parse(text, base);
  EXPECT_TRUE(u.has_value()) << text << ": " << (u ? "" : u.error());
  return u ? *u : Url();
}

Origin origin_of(const std::string& text) { return must_parse(text).origin(); }

TEST(Url, RawComponents) {
  const Url u = must_parse("  HTTPS://us%65r:p@ss@EXAMPLE.com:443/a/./b/../c?q=1&r#frag\n");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.username(), "us%65r");
  EXPECT_EQ(u.password(), "p%40ss");
  EXPECT_EQ(u.host(), "example.com");
  EXPECT_EQ(u.host_kind(), HostKind::kDomain);
  EXPECT_EQ(u.port(), std::nullopt);  // the default port is dropped
  EXPECT_EQ(u.path(), "/a/c");
  EXPECT_EQ(u.query(), "q=1&r");
  EXPECT_EQ(u.fragment(), "frag");
  EXPECT_TRUE(u.is_special());
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.href(), "https://us%65r:p%40ss@example.com/a/c?q=1&r#frag");
  EXPECT_EQ(u.href(true), "https://us%65r:p%40ss@example.com/a/c?q=1&r");
  EXPECT_EQ(u.host_text(), "example.com");

  const Url p = must_parse("http://h:8080/");
  EXPECT_EQ(p.port(), 8080);
  EXPECT_EQ(p.port_text(), "8080");
  EXPECT_EQ(p.host_text(), "h:8080");
}

TEST(Url, EmptyQueryAndFragmentAreKeptApartFromNone) {
  const Url empty = must_parse("https://x/p?#");
  ASSERT_TRUE(empty.query().has_value());
  ASSERT_TRUE(empty.fragment().has_value());
  EXPECT_EQ(*empty.query(), "");
  EXPECT_EQ(*empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  EXPECT_EQ(empty.href(), "https://x/p?#");

  const Url none = must_parse("https://x/p");
  EXPECT_FALSE(none.query().has_value());
  EXPECT_FALSE(none.fragment().has_value());
  EXPECT_EQ(none.href(), "https://x/p");
}

TEST(Url, HostKinds) {
  struct Case {
    const char* input;
    std::optional<HostKind> kind;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"http://0x7f.1/", HostKind::kIPv4, "127.0.0.1"},
      {"http://[0:0:0::1]/", HostKind::kIPv6, "[::1]"},
      {"sc://Ex%41mple/", HostKind::kOpaque, "Ex%41mple"},
      {"file:///etc/hosts", HostKind::kEmpty, ""},
      {"file://localhost/etc", HostKind::kEmpty, ""},
      {"https://b\xC3\xBC"
       "cher.example/",
       HostKind::kDomain, "xn--bcher-kva.example"},
      {"mailto:support@tavrin.net", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Url u = must_parse(c.input);
    EXPECT_EQ(u.host_kind(), c.kind) << c.input;
    EXPECT_EQ(u.host(), c.host) << c.input;
  }
}

TEST(Url, OpaquePath) {
  const Url u = must_parse("mailto:support@tavrin.net?subject=Hi there");
  EXPECT_TRUE(u.has_opaque_path());
  EXPECT_FALSE(u.is_special());
  EXPECT_EQ(u.path(), "support@tavrin.net");
  EXPECT_EQ(u.query(), "subject=Hi%20there");
  EXPECT_EQ(u.hostname(), "");
}

TEST(Url, RelativeToBase) {
  const Url base = must_parse("https://portal.example/app/page.html?x#y");
  EXPECT_EQ(must_parse("../img/a.png", &base).href(), "https://portal.example/img/a.png");
  EXPECT_EQ(must_parse("?z", &base).href(), "https://portal.example/app/page.html?z");
  EXPECT_EQ(must_parse("//other.example", &base).href(), "https://other.example/");
  EXPECT_EQ(must_parse("tavrin-app://localhost/index.html", &base).href(),
            "tavrin-app://localhost/index.html");
}

TEST(Url, BytesThatAreNotUtf8ReadAsReplacementCharacter) {
  EXPECT_EQ(must_parse("https://x/\xFF\xC3").path(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("https://\xFF/").has_value());  // U+FFFD is not allowed in a domain
}

// A host of plain ASCII takes a shorter way than one with "%" escapes; both must end alike.
TEST(Url, PlainAndEscapedHostsParseAlike) {
  struct Case {
    std::string host;
    std::optional<std::string> parsed;  // none: failure
  };
  const Case cases[] = {
      {"ExAmple.COM", "example.com"},
      {"a.b.c.XN--pokxncvks", "a.b.c.xn--pokxncvks"},
      {"Xn--9CA", "xn--9ca"},
      {"example.com.", "example.com."},
      {"a..b", "a..b"},
      {".", "."},
      {"a_b", "a_b"},
      {"a.b.c.d.e", "a.b.c.d.e"},
      {"0x7F.1", "127.0.0.1"},
      {"1.2.3.4.", "1.2.3.4"},
      {"0300.0250.0.1", "192.168.0.1"},
      {"4294967295", "255.255.255.255"},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.09", std::nullopt},
      {"a.0x", std::nullopt},
      {"4294967296", std::nullopt},
      {"exa<mple", std::nullopt},
  };
  for (const Case& c : cases) {
    char escaped_first[4];
    std::snprintf(escaped_first, sizeof escaped_first, "%%%02X",
                  static_cast<unsigned char>(c.host[0]));
    for (const std::string& host : {c.host, escaped_first + c.host.substr(1)}) {
      const auto u = parse("http://" + host + "/");
      if (c.parsed) {
        ASSERT_TRUE(u.has_value()) << host << ": " << u.error();
        EXPECT_EQ(u->host(), c.parsed) << host;
      } else {
        EXPECT_FALSE(u.has_value()) << host << " gave " << u->href();
      }
    }
  }
}

TEST(Url, Errors) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"page.html", "invalid URL: no scheme and no usable base"},
      {"https://", "invalid URL: missing host"},
      {"https://user@/", "invalid URL: missing host"},
      {"https://exa mple.org/", "invalid URL: bad host"},
      {"https://a\xE2\x80\x8C"
       "b/",
       "invalid URL: bad host"},  // a joiner out of context
      {"http://1.2.3.256/", "invalid URL: bad IPv4 address"},
      {"http://[::1/", "invalid URL: bad IPv6 address"},
      {"http://h:65536/", "invalid URL: port out of range"},
      {"http://h:8o/", "invalid URL: bad port"},
  };
  for (const Case& c : cases) {
    const auto u = parse(c.input);
    ASSERT_FALSE(u.has_value()) << c.input;
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
  const Url opaque = must_parse("data:text/plain,x");
  EXPECT_FALSE(parse("y", &opaque).has_value());  // an opaque path is no base
}

// An authority after "scheme://" is read in one pass when it has no userinfo or brackets; at
// each edge of that shape the result is the one the authority, host and port states give.
TEST(Url, AuthorityReadInOnePassEndsWhereTheStatesWould) {
  struct Case {
    const char* input;
    const char* result;  // the href, or the error
  };
  const Case cases[] = {
      {"https://h", "https://h/"},
      {"https://h:", "https://h/"},
      {"https://h:443/", "https://h/"},
      {"https://h:0443?q", "https://h/?q"},
      {"https://h:8080#f", "https://h:8080/#f"},
      {"https://h:080\\x", "https://h:80/x"},
      {"https://h:65536/", "invalid URL: port out of range"},
      {"https://h:8o/", "invalid URL: bad port"},
      {"https://h:80@x/", "https://h:80@x/"},
      {"https://@h/", "https://h/"},
      {"https://u:p@H/", "https://u:p@h/"},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https:///h/", "https://h/"},
      {"https://\\h/", "https://h/"},
      {"https://ho\\st/", "https://ho/st/"},
      {"https://H%41.Example/", "https://ha.example/"},
      {"https://0x7f.1:8080/", "https://127.0.0.1:8080/"},
      {"https://1.2.3.4.5/", "invalid URL: bad IPv4 address"},
      {"https://:80/", "invalid URL: missing host"},
      {"https://h^/", "invalid URL: bad host"},
      {"ws://h:80", "ws://h/"},
      {"sc://h:80/p", "sc://h:80/p"},
      {"sc://H%41/", "sc://H%41/"},
      {"sc://", "sc://"},
      {"sc://:80/", "invalid URL: missing host"},
      {"sc://h\\i/", "invalid URL: bad host"},
      {"sc://h?q#f", "sc://h?q#f"},
      {"https://h/a/../b/./c/%2e%2E?x#y", "https://h/b/?x#y"},
      {"sc://h/a/..", "sc://h/"},
      {"abcdefghijklmnop://h/", "abcdefghijklmnop://h/"},    // sixteen bytes of scheme
      {"ABCDEFGHIJKLMNOPQ://h/", "abcdefghijklmnopq://h/"},  // and more
      {"abcdefghijklmnopq", "invalid URL: no scheme and no usable base"},
  };
  for (const Case& c : cases) {
    const auto u = parse(c.input);
    EXPECT_EQ(u ? u->href() : u.error(), c.result) << c.input;
  }
  // A base of the same special scheme changes nothing after "//", and stays in use without.
  const Url base = must_parse("https://b/y/z");
  EXPECT_EQ(must_parse("https://h:1/x", &base).href(), "https://h:1/x");
  EXPECT_EQ(must_parse("https:h", &base).href(), "https://b/y/h");
  EXPECT_EQ(must_parse("HTTPS://h", &base).href(), "https://h/");
}

TEST(Origin, TupleOriginsUseTheDefaultPortAsNull) {
  const Origin o = origin_of("https://Portal.Example:443/start?x#y");
  EXPECT_FALSE(o.opaque);
  EXPECT_EQ(o.scheme, "https");
  EXPECT_EQ(o.host, "portal.example");
  EXPECT_EQ(o.port, std::nullopt);
  EXPECT_EQ(o.ascii_serialization(), "https://portal.example");
  EXPECT_EQ(origin_of("http://[::1]:8099/").ascii_serialization(), "http://[::1]:8099");
  EXPECT_EQ(origin_of("ftp://f.example:21/").ascii_serialization(), "ftp://f.example");
  EXPECT_EQ(origin_of("wss://w.example:444/").ascii_serialization(), "wss://w.example:444");
}

TEST(Origin, Equality) {
  EXPECT_EQ(origin_of("https://a.example/x"), origin_of("https://A.EXAMPLE:443/y?q"));
  EXPECT_EQ(origin_of("http://127.0.0.1/"), origin_of("http://0x7f000001/"));
  EXPECT_EQ(origin_of("http://[::1]/"), origin_of("http://[0:0::0:1]/"));
  EXPECT_NE(origin_of("https://a.example/"), origin_of("https://a.example:8443/"));
  EXPECT_NE(origin_of("https://a.example/"), origin_of("http://a.example/"));
  EXPECT_NE(origin_of("https://a.example/"), origin_of("wss://a.example/"));
  EXPECT_NE(origin_of("https://a.example/"), origin_of("https://b.a.example/"));
}

TEST(Origin, OpaqueOriginsEqualNothing) {
  const Origin data = origin_of("data:text/html,hi");
  EXPECT_TRUE(data.opaque);
  EXPECT_EQ(data.ascii_serialization(), "null");
  EXPECT_FALSE(data == data);
  EXPECT_FALSE(origin_of("data:text/html,hi") == origin_of("data:text/html,hi"));
  EXPECT_FALSE(Origin::make_opaque() == origin_of("https://a.example/"));
  EXPECT_FALSE(origin_of("https://a.example/") == Origin::make_opaque());
  for (const char* text : {"file:///etc/hosts", "about:blank", "tavrin-app://localhost/index.html",
                           "mailto:support@tavrin.net", "javascript:alert(1)"}) {
    EXPECT_TRUE(origin_of(text).opaque) << text;
  }
}

TEST(Origin, BlobUnwrapsItsPath) {
  struct Case {
    const char* input;
    const char* origin;
  };
  const Case cases[] = {
      {"blob:https://a.example/0b8a-11", "https://a.example"},
      {"blob:http://a.example:8080/0b8a", "http://a.example:8080"},
      {"blob:blob:https://a.example/0b8a", "https://a.example"},
      {"blob:blob:blob:http://a.example:81/x", "http://a.example:81"},
      {"blob:ftp://a.example/x", "null"},
      {"blob:wss://a.example/x", "null"},
      {"blob:blob:ws://a.example/x", "null"},
      {"blob:file:///x", "null"},
      {"blob:d3958f5c-0777-0845-9dcf-2cb28783acaf", "null"},
      {"blob:", "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_of(c.input).ascii_serialization(), c.origin) << c.input;
  }
}

// Each blob level parsed again on its own: what the one-pass unwrap must agree with.
std::string origin_level_by_level(std::string_view text) {
  auto u = parse(text);
  if (!u) return "invalid";
  while (u->scheme() == "blob") {
    auto inner = parse(u->path());
    if (!inner) return "null";
    u = std::move(inner);
  }
  if (u->scheme() != "http" && u->scheme() != "https") return "null";
  return u->origin().ascii_serialization();
}

TEST(Origin, NestedBlobsUnwrapInOnePassAsEachLevelWouldParse) {
  const char* cases[] = {
      "blob:blob:https://a.example/x",
      "blob: blob:https://a.example/x",
      "blob:blob: https://a.example/x",
      "blob:BLOB:https://a.example/x",
      "blob:bLoB:Blob:HTTPS://A.EXAMPLE:443/x",
      "blob:blob:https://a.example/x ?q#f",
      "blob:blob:https://a.example/x%20y",
      "blob:blob:/https://a.example/x",
      "blob:blob://a.example/x",
      "blob:blob:",
      "blob:blob:blob",
      "blob:blobs:https://a.example/x",
      "blob:blob:https://user:pw@a.example:8443/x",
      "blob:blob:https://a.exa\tmple/x",
      "blob:blob:https://\u00E4.example/x",
      "blob:blob:http://[::1]:81/x",
      "blob:blob:https://a b/x",
      "blob:blob:ftp://a.example/x",
      "blob:blob:blob:http://a.example:81/x",
  };
  for (const char* c : cases) {
    EXPECT_EQ(origin_of(c).ascii_serialization(), origin_level_by_level(c)) << c;
  }
}

TEST(Origin, BlobNestingIsBounded) {
  std::string deep = "https://a.example/x";
  for (int i = 0; i < kMaxBlobNesting; ++i) deep = "blob:" + deep;
  EXPECT_EQ(origin_of(deep).ascii_serialization(), "https://a.example");
  EXPECT_EQ(origin_of("blob:" + deep).ascii_serialization(), "null");
  // Far past the bound, and long: still opaque, and no stack or time blow-up.
  std::string huge;
  for (int i = 0; i < 20000; ++i) huge += "blob:";
  EXPECT_EQ(origin_of(huge + "https://a.example/x").ascii_serialization(), "null");
}

TEST(Origin, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("tavrin-app"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes are compared as parsed: lower-case
  EXPECT_EQ(must_parse("http://h:80/").port(), std::nullopt);
  EXPECT_EQ(must_parse("ws://h:443/").port(), 443);
  EXPECT_EQ(must_parse("sc://h:80/").port(), 80);
}

TEST(FormUrlencoded, SerializerEncodesEveryAsciiByteAsSpecified) {
  for (int c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    const std::string want = kept ? text : c == ' ' ? "+" : hex;
    EXPECT_EQ(form_urlencoded_serialize({{text, ""}}), want + "=") << c;
  }
  EXPECT_EQ(form_urlencoded_serialize({{"b\xC3\xBC", "\xF0\x9F\x92\xA9"}}), "b%C3%BC=%F0%9F%92%A9");
  EXPECT_EQ(form_urlencoded_serialize({{"bad\xFF", ""}}), "bad%EF%BF%BD=");
  EXPECT_EQ(form_urlencoded_serialize({}), "");
  EXPECT_EQ(form_urlencoded_serialize({{"", ""}, {"", ""}}), "=&=");
}

TEST(FormUrlencoded, RoundTrips) {
  const std::vector<FormPair> pairs = {
      {"portal", "https://hospital.tavrin.net"},
      {"own", "1"},
      {"a b+c", "x=y&z%"},
      {"", ""},
      {"\xE0\xA6\xAC\xE0\xA6\xBE\xE0\xA6\x82\xE0\xA6\xB2\xE0\xA6\xBE",
       "\xE2\x80\x9C"
       "q\xE2\x80\x9D"},
      {"dup", "1"},
      {"dup", "2"},
  };
  EXPECT_EQ(form_urlencoded_parse(form_urlencoded_serialize(pairs)), pairs);
  for (const char* query : {"a=1&b=2", "x=%2B1+2", "q=%E0%A6%AC", "k=&=v"}) {
    EXPECT_EQ(form_urlencoded_serialize(form_urlencoded_parse(query)), query);
  }
  EXPECT_EQ(form_urlencoded_parse("a=%zz&&b=%41%c3"),
            (std::vector<FormPair>{{"a", "%zz"}, {"b", "A\xEF\xBF\xBD"}}));
}

TEST(FormUrlencoded, ReadsAParsedUrlsQuery) {
  const Url u = must_parse("tavrin-app://localhost/index.html?own=1&portal=https%3A%2F%2Fx#f");
  ASSERT_TRUE(u.query().has_value());
  EXPECT_EQ(form_urlencoded_parse(*u.query()),
            (std::vector<FormPair>{{"own", "1"}, {"portal", "https://x"}}));
}

}  // namespace
}  // namespace tavrin::url
