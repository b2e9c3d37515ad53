// The shared JSON reading: what each rule for a repeated key accepts, and what a whole document
// built by the pull reader holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/json_document.h"
#include "util/json_reader.h"

namespace tavrin::json {
namespace {

// The value of `a` read from `text`, or the reader's error.
Result<std::string, std::string> member_a(std::string_view text, Repeated repeated) {
  // The member is read into this local, so a successful read returns whatever value the object
  // held for "a".
  std::string a;
  // "a" must be present: a document without it is refused with "missing field `a`", as one of the
  // cases below shows.
  const Member members[] = {member_into("a", a, true)};
  // On failure only the reader's error text is kept, so the tests match against words and
  // positions in that text.
  if (auto read = read_object(text, members, repeated); !read)
    return unexpected(read.error().text());
  return a;
}

// Refuse rejects any repeated key, even an undeclared one like `b`. RefuseKnown rejects repeats
// only of declared members, so {"b":1,"a":"1","b":[]} still reads "1". KeepLast takes the later
// value, "2".
TEST(JsonObject, EachRuleForARepeatedKey) {
  struct Case {
    const char* text;
    Repeated repeated;
    // The error is matched as a substring, so a case can give the full message with its position
    // or only its opening words.
    const char* value;  // nullptr: refused with `error`
    const char* error;
  };
  // The reported column is where the repeated key's value begins. In {"a":"1","a":"2"}, column 13
  // is the second colon and column 14 is the quote opening "2".
  const Case cases[] = {
      {R"({"a":"1","a":"2"})", Repeated::Refuse, nullptr,
       "duplicate field `a` at line 1 column 14"},
      {R"({"a":"1","a":"2"})", Repeated::RefuseKnown, nullptr, "duplicate field `a`"},
      {R"({"a":"1","a":"2"})", Repeated::KeepLast, "2", nullptr},
      {R"({"b":1,"a":"1","b":[]})", Repeated::Refuse, nullptr, "duplicate field `b`"},
      {R"({"b":1,"a":"1","b":[]})", Repeated::RefuseKnown, "1", nullptr},
      {R"({"b":1,"a":"1","b":[]})", Repeated::KeepLast, "1", nullptr},
      // A repeated key is judged before its value, and a skipped value must still be JSON.
      {R"({"a":"1","a":})", Repeated::Refuse, nullptr, "duplicate field `a`"},
      {R"({"b":[1,],"a":"1"})", Repeated::KeepLast, nullptr, "trailing comma"},
      {R"({"b":1})", Repeated::KeepLast, nullptr, "missing field `a` at line 1 column 7"},
      {R"({"a":"1"} {})", Repeated::KeepLast, nullptr, "trailing characters"},
      {R"({"a":1})", Repeated::KeepLast, nullptr, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    // The rule is printed as its integer value, so a failure names both the text and the rule it
    // ran under.
    SCOPED_TRACE(std::string(c.text) + " rule " + std::to_string(static_cast<int>(c.repeated)));
    const auto got = member_a(c.text, c.repeated);
    if (c.value != nullptr) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.value);
    } else {
      // When a refusal was expected, this prints the value that was wrongly read.
      ASSERT_FALSE(got) << *got;
      EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    }
  }
}

// At depth limit 3, [{"a":[1]}] nests array, object, array and passes, while [{"a":[[1]]}] needs a
// fourth level and is refused.
TEST(JsonDocument, NestingIsBoundedAndRepeatsFollowTheRule) {
  const DocumentRules three{3, Repeated::Refuse};
  EXPECT_TRUE(parse_document(R"([{"a":[1]}])", three));
  const auto deep = parse_document(R"([{"a":[[1]]}])", three);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit exceeded"), std::string::npos) << deep.error();

  // The outer "a" and the inner ones sit in different objects, so only the inner pair is a repeat.
  // Column 23 is the second inner value, 3. In a whole document, RefuseKnown refuses just as
  // Refuse does.
  const std::string twice = R"({"a":1,"b":{"a":2,"a":3}})";
  const auto kept = parse_document(twice, {8, Repeated::KeepLast});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, nlohmann::json::parse(R"({"a":1,"b":{"a":3}})"));
  for (const Repeated refusing : {Repeated::Refuse, Repeated::RefuseKnown}) {
    const auto refused = parse_document(twice, {8, refusing});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("duplicate field `a` at line 1 column 23"), std::string::npos)
        << refused.error();
  }
}

TEST(JsonDocument, ValuesComeOutAsNlohmannReadsThem) {
  const DocumentRules rules{8, Repeated::Refuse};
  // A leading byte order mark, a space and a trailing newline are all accepted around the array.
  const auto doc = parse_document(
      "\xEF\xBB\xBF [18446744073709551615, -9223372036854775808, 18446744073709551616, 0.5, -0,"
      " \"\\u00e9\\ud83d\\ude00\", true, null, {}, -1e-400]\n",
      rules);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->size(), 10u);
  // 2^64-1 still fits as unsigned, INT64_MIN stays signed, and 2^64 overflows both, so it becomes
  // a double.
  EXPECT_TRUE((*doc)[0].is_number_unsigned());
  EXPECT_EQ((*doc)[0].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE((*doc)[1].is_number_integer() && !(*doc)[1].is_number_unsigned());
  EXPECT_EQ((*doc)[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*doc)[2].is_number_float());
  EXPECT_DOUBLE_EQ((*doc)[2].get<double>(), 18446744073709551616.0);
  EXPECT_TRUE((*doc)[3].is_number_float());
  // -0 stays an integer rather than a negative zero double.
  EXPECT_TRUE((*doc)[4].is_number_integer());
  // The escapes decode to UTF-8, and the surrogate pair joins into one four-byte character.
  EXPECT_EQ((*doc)[5], "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ((*doc)[6], true);
  EXPECT_TRUE((*doc)[7].is_null());
  EXPECT_TRUE((*doc)[8].is_object());
  // Below the smallest double: zero, as nlohmann reads it.
  EXPECT_TRUE((*doc)[9].is_number_float());
  EXPECT_EQ((*doc)[9].get<double>(), 0.0);

  for (const char* bad :
       {"", "1e400", "[1] 2", "\"\xFF\"", "\"\\udc00\"", "{\"a\" 1}", "nul", "\xEF\xBB"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_document(bad, rules));
  }
}

}  // namespace
}  // namespace tavrin::json
