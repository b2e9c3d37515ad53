// The URL layer against the web-platform-tests data (URL parsing, origins, and
// application/x-www-form-urlencoded), read from TAVRIN_TESTDATA at run time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testdata.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

namespace tavrin::url {
namespace {

using nlohmann::json;

using test::testdata_dir;

// JSON text may spell lone surrogates as \uD800-style escapes, which a page would see as U+FFFD
// once the string is UTF-8 encoded; nlohmann refuses them, so they are replaced before parsing.
std::string lone_surrogates_replaced(const std::string& text) {
  auto hex_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out += text.substr(i, 2);  // keeps "\\u" (an escaped backslash) intact
      ++i;
      continue;
    }
    const int u = hex_at(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      const int next = hex_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
        continue;
      }
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    // A low surrogate reached here had no high surrogate just before it, because a paired one was
    // consumed above, so it is replaced as well.
    if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
      continue;
    }
    out += text[i];
  }
  return out;
}

// A missing file is reported as a non-fatal failure and yields a null json value, so the calling
// test goes on and fails on its own checks of the data instead of on an exception here.
json load(const std::string& relative) {
  const std::string path = testdata_dir() + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return json();
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return json::parse(lone_surrogates_replaced(ss.str()));
}

// Parts of a case that are not compared, each with the reason; the rest of the case is.
struct OriginSkip {
  std::string_view input;
  std::string_view reason;
};
// The blob rule is tested in url_test.cpp (Origin.BlobUnwrapsItsPath).
constexpr OriginSkip kOriginSkips[] = {
    {"blob:blob:https://example.org/",
     "the shell's origin rule unwraps a blob inside a blob again"},
};

// Linear search of the table by exact input text; returns a pointer into the static table, or
// nullptr when the input is not listed.
const OriginSkip* origin_skip(std::string_view input) {
  for (const OriginSkip& o : kOriginSkips) {
    if (o.input == input) return &o;
  }
  return nullptr;
}

// Prints the case on one line without indentation; the replace handler writes invalid UTF-8 in a
// case as U+FFFD instead of throwing while the failure message is built.
std::string describe(const json& c) {
  return c.dump(-1, ' ', false, json::error_handler_t::replace);
}

// One case; the texts of what differs (empty: the case passes).
std::vector<std::string> run_case(const json& c) {
  std::vector<std::string> problems;
  const std::string input = c.at("input").get<std::string>();
  std::optional<Url> base;
  bool base_failed = false;
  // A null base means the input is parsed on its own. A base that fails to parse is acceptable
  // only when the case expects failure, and the input is then not parsed at all.
  if (!c.at("base").is_null()) {
    auto b = parse(c.at("base").get<std::string>());
    if (b) {
      base = std::move(*b);
    } else {
      base_failed = true;
    }
  }
  const bool expect_failure = c.value("failure", false);
  if (base_failed) {
    if (!expect_failure) problems.push_back("base does not parse");
    return problems;
  }
  // The base is passed as a pointer, nullptr when the case has none.
  const auto url = parse(input, base ? &*base : nullptr);
  if (expect_failure) {
    if (url) problems.push_back("parsed, expected failure: " + url->href());
    return problems;
  }
  if (!url) {
    problems.push_back("failed: " + url.error());
    return problems;
  }
  // Each mismatch is recorded rather than stopping at the first, so one failure message lists
  // every differing field; c.at throws if the case lacks the field.
  const auto check = [&](const char* field, const std::string& got) {
    const std::string want = c.at(field).get<std::string>();
    if (got != want)
      problems.push_back(std::string(field) + ": got \"" + got + "\" want \"" + want + "\"");
  };
  check("href", url->href());
  check("protocol", url->protocol());
  check("username", url->username());
  check("password", url->password());
  check("host", url->host_text());
  check("hostname", url->hostname());
  check("port", url->port_text());
  check("pathname", url->pathname());
  check("search", url->search());
  check("hash", url->hash());
  // The origin is compared only when the case gives one and the input is not in kOriginSkips.
  if (c.contains("origin") && !origin_skip(input))
    check("origin", url->origin().ascii_serialization());
  // The serialization must read back as itself.
  const auto again = parse(url->href());
  // The href is reparsed with no base, so it must stand on its own as a complete URL; a failed
  // parse and a different href are both reported.
  if (!again || again->href() != url->href()) problems.push_back("href does not reparse stably");
  return problems;
}

void print_tally(const char* suite, int passed, int failed) {
  std::cout << suite << ": " << passed << " passed, " << failed << " failed" << std::endl;
}

TEST(UrlWpt, UrlTestData) {
  TAVRIN_SKIP_WITHOUT_TESTDATA("wpt-url/urltestdata.json");
  const json data = load("wpt-url/urltestdata.json");
  ASSERT_TRUE(data.is_array());
  int passed = 0;
  int failed = 0;
  std::vector<std::string> skipped;
  std::size_t origin_skips_seen = 0;
  for (const json& c : data) {
    // Entries that are not objects are neither run nor counted.
    if (!c.is_object()) continue;  // comment strings
    if (c.contains("relativeTo")) {
      // Resolved against an anchor element's document base in a browser; there is no such
      // base here.
      skipped.push_back(c.at("input").get<std::string>() + " (relativeTo " +
                        c.at("relativeTo").get<std::string>() + ": needs a browser document)");
      continue;
    }
    // A case listed in kOriginSkips still runs and is counted as passed or failed; only its origin
    // comparison is left out.
    if (const OriginSkip* o = origin_skip(c.at("input").get<std::string>())) {
      ++origin_skips_seen;
      skipped.push_back(std::string(o->input) + " (origin not checked: " + std::string(o->reason) +
                        ")");
    }
    const std::vector<std::string> problems = run_case(c);
    if (problems.empty()) {
      ++passed;
      continue;
    }
    ++failed;
    // The failure text is the case as JSON, followed by each problem on its own indented line.
    std::string text = describe(c);
    for (const std::string& p : problems) text += "\n  " + p;
    ADD_FAILURE() << text;
  }
  print_tally("urltestdata.json", passed, failed);
  std::cout << skipped.size() << " skipped, in whole or in part:" << std::endl;
  for (const std::string& s : skipped) std::cout << "  " << s << std::endl;
  EXPECT_EQ(failed, 0);
  // Every entry of the table names a case of this data copy.
  EXPECT_EQ(origin_skips_seen, std::size(kOriginSkips));
  // The lower bound catches a data file that loads but yields far fewer cases than expected.
  EXPECT_GT(passed, 800);
}

// Each element must be a two-element array [name, value]; at(0) or at(1) throws on a shorter one.
std::vector<FormPair> pairs_of(const json& j) {
  std::vector<FormPair> out;
  for (const json& p : j) out.emplace_back(p.at(0).get<std::string>(), p.at(1).get<std::string>());
  return out;
}

// The parsed pairs are compared as a whole vector, so order and duplicate names both matter. A
// failed ASSERT_TRUE returns from this helper only, not from the test that called it.
void check_parser_cases(const char* suite, const json& cases) {
  ASSERT_TRUE(cases.is_array());
  int passed = 0;
  int failed = 0;
  for (const json& c : cases) {
    const auto got = form_urlencoded_parse(c.at("input").get<std::string>());
    if (got == pairs_of(c.at("output"))) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << describe(c);
    }
  }
  print_tally(suite, passed, failed);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(passed, 30);
}

TEST(UrlWpt, UrlencodedParserData) {
  TAVRIN_SKIP_WITHOUT_TESTDATA("wpt-url/urlencoded-parser-data.json");
  check_parser_cases("urlencoded-parser-data.json", load("wpt-url/urlencoded-parser-data.json"));
}

TEST(UrlWpt, UrlencodedCases) {
  TAVRIN_SKIP_WITHOUT_TESTDATA("urlencoded-cases.json");
  const json data = load("urlencoded-cases.json");
  check_parser_cases("urlencoded-cases.json parser_cases", data.at("parser_cases"));

  int passed = 0;
  int failed = 0;
  // One tally is shared by the serialize, roundtrip, get and has groups, so the final counts cover
  // all four.
  const auto tally = [&](bool ok, const json& c) {
    if (ok) {
      ++passed;
    } else {
      ++failed;
      ADD_FAILURE() << describe(c);
    }
  };
  for (const json& c : data.at("serialize_cases")) {
    // Roundtrip cases compare the serialization of the parsed pairs with "expected", not with the
    // input text.
    tally(form_urlencoded_serialize(pairs_of(c.at("pairs"))) == c.at("expected").get<std::string>(),
          c);
  }
  for (const json& c : data.at("roundtrip_cases")) {
    const auto pairs = form_urlencoded_parse(c.at("input").get<std::string>());
    tally(form_urlencoded_serialize(pairs) == c.at("expected").get<std::string>(), c);
  }
  // Returns the value of the first pair with the given name, so later duplicates are ignored;
  // nullopt when the name is absent, which keeps an empty value distinct from a missing one.
  const auto first_value = [](const std::vector<FormPair>& pairs,
                              const std::string& name) -> std::optional<std::string> {
    for (const FormPair& p : pairs) {
      if (p.first == name) return p.second;
    }
    return std::nullopt;
  };
  for (const json& c : data.at("get_cases")) {
    const auto pairs = form_urlencoded_parse(c.at("input").get<std::string>());
    tally(first_value(pairs, c.at("name").get<std::string>()) == c.at("value").get<std::string>(),
          c);
  }
  for (const json& c : data.at("has_cases")) {
    const auto pairs = form_urlencoded_parse(c.at("input").get<std::string>());
    bool ok = true;
    // Every name in "has" must be present and no name in "has_not" may be; && stops checking once
    // one fails.
    for (const json& n : c.at("has")) ok = ok && first_value(pairs, n.get<std::string>());
    for (const json& n : c.at("has_not")) ok = ok && !first_value(pairs, n.get<std::string>());
    tally(ok, c);
  }
  print_tally("urlencoded-cases.json serialize/roundtrip/get/has", passed, failed);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(passed, 40);
}

}  // namespace
}  // namespace tavrin::url
