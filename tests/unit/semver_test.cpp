// Strict SemVer 2.0.0 against the shared conformance data (only its rows marked strict).
#include "util/semver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testdata.h"

namespace tavrin {
namespace {

using nlohmann::json;

// Names the conformance file inside test::testdata_dir(). Each test that reads it also passes this
// name to TAVRIN_SKIP_WITHOUT_TESTDATA.
constexpr char kCases[] = "semver-cases.json";

const json& cases() {
  // The file is parsed once, on first use, and kept for the rest of the process. If it cannot be
  // opened, the failure is recorded and an empty object is returned, so the later at() calls
  // throw.
  static const json data = [] {
    const std::string path = test::testdata_dir() + "/" + kCases;
    std::ifstream in(path);
    if (!in) {
      ADD_FAILURE() << "cannot read " << path;
      return json::object();
    }
    return json::parse(in);
  }();
  return data;
}

// Each element must be a JSON string, or get<std::string> throws.
std::vector<std::string> strings_at(const json& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.get<std::string>());
  return out;
}

// Collects every text the data marks as strictly valid: the two strict_valid lists, four example
// lists from the spec section, and the node_semver rows flagged strict_semver_2_0_0_valid.
std::vector<std::string> strict_valid() {
  const json& d = cases();
  std::vector<std::string> out = strings_at(d.at("strict_valid").at("cases"));
  for (const auto& s : strings_at(d.at("strict_valid_extra").at("cases"))) out.push_back(s);
  for (const char* key : {"prerelease_examples_from_spec", "build_examples_from_spec",
                          "ordered_chain_from_spec", "ordered_chain_core_from_spec"}) {
    for (const auto& s : strings_at(d.at("spec").at(key))) out.push_back(s);
  }
  for (const auto& row : d.at("node_semver").at("valid_versions")) {
    if (row.at("strict_semver_2_0_0_valid").get<bool>())
      out.push_back(row.at("input").get<std::string>());
  }
  return out;
}

// Takes only the two strict_invalid lists. LooseFormsAreRejected covers loose forms separately.
std::vector<std::string> strict_invalid() {
  const json& d = cases();
  std::vector<std::string> out = strings_at(d.at("strict_invalid").at("cases"));
  for (const auto& s : strings_at(d.at("strict_invalid_extra").at("cases"))) out.push_back(s);
  return out;
}

// On failure it records the error and returns 0.0.0, so the comparisons go on and report failures
// of their own.
Version must_parse(const std::string& text) {
  auto v = Version::parse(text);
  if (!v) ADD_FAILURE() << text << ": " << v.error();
  return v ? *v : *Version::parse("0.0.0");
}

TEST(Semver, StrictValidVersionsParseAndKeepTheirText) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  const auto valid = strict_valid();
  // The size floor makes a data file that has lost rows fail, where it would otherwise pass with
  // too few cases.
  ASSERT_GT(valid.size(), 60u);
  for (const auto& text : valid) {
    const auto v = Version::parse(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    // to_string must give back the input exactly, so parsing keeps the original text of every
    // field.
    EXPECT_EQ(v->to_string(), text);
  }
}

TEST(Semver, StrictInvalidVersionsAreRejected) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  const auto invalid = strict_invalid();
  ASSERT_GT(invalid.size(), 40u);
  for (const auto& text : invalid) {
    const auto v = Version::parse(text);
    // The message, with its v->to_string(), is streamed only when the expectation fails, which is
    // when v holds a value.
    EXPECT_FALSE(v) << text << " parsed as " << v->to_string();
    if (!v) {
      // The error text must quote the rejected input.
      EXPECT_NE(v.error().find(text), std::string::npos) << v.error();
    }
  }
}

TEST(Semver, LooseFormsAreRejected) {
  // Each of these is refused: a v or = prefix, surrounding whitespace, a trailing newline, an
  // embedded NUL, empty pre-release or build parts, a field starting with a dash, an empty field
  // and a trailing dot. The explicit length 6 keeps the NUL in the string.
  const std::vector<std::string> loose = {
      "v1.2.3",  "=1.2.3",         " 1.2.3",          "1.2.3 ",
      "1.2.3\n", "1.2.3-\xc3\xa4", "1.2.3+b\xc3\xa4", std::string("1.2.3\0", 6),
      "1.2.3-",  "1.2.3+",         "1.2.3-a+",        "",
      "1.2.-3",  "1..3",           "1.2.3."};
  for (const auto& text : loose) {
    EXPECT_FALSE(Version::parse(text)) << '"' << text << '"';
  }
}

TEST(Semver, FieldsMatchTheNodeFixtures) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  for (const auto& row : cases().at("node_semver").at("valid_versions")) {
    if (!row.at("strict_semver_2_0_0_valid").get<bool>()) continue;
    const std::string input = row.at("input");
    const Version v = must_parse(input);
    // Fields come back as decimal text, so the fixture's numbers are compared through
    // std::to_string.
    EXPECT_EQ(v.major(), std::to_string(row.at("major").get<unsigned long long>())) << input;
    EXPECT_EQ(v.minor(), std::to_string(row.at("minor").get<unsigned long long>())) << input;
    EXPECT_EQ(v.patch(), std::to_string(row.at("patch").get<unsigned long long>())) << input;
    std::vector<std::string> pre;
    for (const auto& id : row.at("prerelease"))
      pre.push_back(id.is_string() ? id.get<std::string>() : id.dump());
    EXPECT_EQ(v.prerelease(), pre) << input;
    EXPECT_EQ(v.build(), strings_at(row.at("build"))) << input;
  }
}

// Checks <, > and == together, so an operator that disagrees with the others is caught.
void expect_less(const std::string& a, const std::string& b) {
  const Version va = must_parse(a);
  const Version vb = must_parse(b);
  EXPECT_TRUE(va < vb) << a << " < " << b;
  EXPECT_TRUE(vb > va) << b << " > " << a;
  EXPECT_FALSE(va == vb) << a << " == " << b;
}

// Equal precedence is not equality. <=>, <= and >= must report equivalence, yet == holds only for
// identical texts. Versions that differ only in build metadata are therefore equivalent but not
// equal.
void expect_equivalent(const std::string& a, const std::string& b) {
  const Version va = must_parse(a);
  const Version vb = must_parse(b);
  EXPECT_TRUE(std::is_eq(va <=> vb)) << a << " <=> " << b;
  EXPECT_TRUE(va <= vb && va >= vb) << a << " vs " << b;
  EXPECT_EQ(va == vb, a == b) << "exact equality of " << a << " and " << b;
}

TEST(Semver, ChainsOfTheStandardAreStrictlyIncreasing) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  for (const char* key : {"ordered_chain_from_spec", "ordered_chain_core_from_spec"}) {
    const auto chain = strings_at(cases().at("spec").at(key));
    ASSERT_GE(chain.size(), 4u);
    // Every pair with i < j is compared, not only neighbours, so an ordering that is not
    // transitive also fails.
    for (size_t i = 0; i < chain.size(); ++i)
      for (size_t j = i + 1; j < chain.size(); ++j) expect_less(chain[i], chain[j]);
  }
}

TEST(Semver, SortedGroupsOrderEveryPair) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  const json& groups =
      cases().at("measured").at("strict_valid_sorted_by_precedence_groups_of_equal_precedence");
  ASSERT_GT(groups.size(), 20u);
  // gj starts at gi. Pairs inside a group are checked for equivalence, and pairs across groups for
  // strict order from the earlier group to the later.
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    for (size_t gj = gi; gj < groups.size(); ++gj) {
      for (const auto& a : strings_at(groups[gi])) {
        for (const auto& b : strings_at(groups[gj])) {
          if (gi == gj)
            expect_equivalent(a, b);
          else
            expect_less(a, b);
        }
      }
    }
  }
}

TEST(Semver, NodeComparisonsAndEqualitiesOfStrictRows) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  int compared = 0;
  // Rows where either side is not strict SemVer are skipped. The counters check that enough rows
  // are left after this filter.
  for (const auto& row : cases().at("node_semver").at("comparisons_greater_first")) {
    if (!row.at("both_strict_valid").get<bool>()) continue;
    expect_less(row.at("lesser"), row.at("greater"));
    ++compared;
  }
  int equal = 0;
  for (const auto& row : cases().at("node_semver").at("equal_precedence")) {
    if (!row.at("both_strict_valid").get<bool>()) continue;
    expect_equivalent(row.at("a"), row.at("b"));
    ++equal;
  }
  EXPECT_GT(compared, 15);
  EXPECT_GE(equal, 2);
}

// Numbers past 64 bits are valid SemVer and compare as numbers, not as text.
TEST(Semver, NumbersBeyondSixtyFourBitsCompareNumerically) {
  // 18446744073709551615 is the largest 64-bit unsigned value, and the next entry is one past it.
  // Numeric pre-release identifiers order by value, so 9 comes before 10. A numeric identifier
  // comes before an alphanumeric one, and any pre-release comes before the release itself.
  const std::vector<std::string> increasing = {
      "9.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
      "18446744073709551616.0.0",
      "99999999999999999999999.0.0",
      "100000000000000000000000.0.0-1",
      "100000000000000000000000.0.0-9",
      "100000000000000000000000.0.0-10",
      "100000000000000000000000.0.0-18446744073709551616",
      "100000000000000000000000.0.0-99999999999999999999999",
      "100000000000000000000000.0.0-a",
      "100000000000000000000000.0.0",
      "100000000000000000000000.0.100000000000000000000000",
  };
  for (size_t i = 0; i + 1 < increasing.size(); ++i) expect_less(increasing[i], increasing[i + 1]);
  EXPECT_EQ(must_parse("18446744073709551616.1.2").major(), "18446744073709551616");
}

// The parser accepts exactly what the standard's regular expression accepts, on the data file's
// texts and on every one-character edit of the valid ones.
TEST(Semver, AgreesWithTheRegexOfTheStandard) {
  TAVRIN_SKIP_WITHOUT_TESTDATA(kCases);
  // The pattern is read from the spec section of the data file and used as given.
  const std::regex re(cases().at("spec").at("regex_numbered_groups").get<std::string>());
  std::set<std::string> texts;
  for (const auto& s : strict_invalid()) texts.insert(s);
  // Edits use digits, letters of both cases, the SemVer separators -, . and +, and two characters
  // SemVer never allows, _ and space.
  const char alphabet[] = {'0', '1', 'a', 'Z', '-', '.', '+', '_', ' '};
  for (const auto& s : strict_valid()) {
    texts.insert(s);
    // i runs through s.size() inclusive, so insertion at the end is covered. Deletion and
    // replacement need i < s.size(). The std::set drops duplicate edits.
    for (size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size()) texts.insert(s.substr(0, i) + s.substr(i + 1));
      for (const char c : alphabet) {
        texts.insert(s.substr(0, i) + c + s.substr(i));
        if (i < s.size()) texts.insert(s.substr(0, i) + c + s.substr(i + 1));
      }
    }
  }
  ASSERT_GT(texts.size(), 5000u);
  for (const auto& text : texts) {
    // std::regex_match must match the whole text, the same rule as the parser's refusal of leading
    // or trailing characters.
    EXPECT_EQ(Version::parse(text).has_value(), std::regex_match(text, re)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tavrin
