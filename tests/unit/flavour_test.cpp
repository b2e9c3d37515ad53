/*
 * Tests for the flavour catalogue: parse_catalogue turns JSON text into a catalogue or an error
 * string, select_flavour picks an entry by identifier, and small helpers copy a flavour, lowercase
 * hosts and build a network portal target. Each test builds catalogue text, either the embedded
 * catalogue or a minimal one from catalogue_with and kEntry, parses it, and checks the fields or
 * the error text. The cases show that each struct is accepted both as a JSON object with named
 * fields and as a positional array, and that every parse error carries a line and a column.
 */
#include "core/state/flavour.h"

#include <gtest/gtest.h>

#include "core/state/backend.h"
#include "core/state/embedded.h"

namespace tavrin {
namespace {

// A catalogue whose single flavour entry is spliced in.
std::string catalogue_with(const std::string& flavour) {
  // Every other top-level required field gets a minimal value, so a test passes or fails only on
  // the spliced flavour text; the caller supplies the entry's own braces or brackets.
  return R"({"flavours":[)" + flavour +
         R"(],"documentHosts":["a"],"eskaDocumentHosts":["b"],"documentPathPrefix":"/p/",)"
         R"("supportUrl":"mailto:x@y","websiteUrl":"https://w/","copyright":"c"})";
}

// The six fields a flavour must have, without braces, so a test can append optional fields before
// closing it; machinesHub, offlineDesk, eska and edition are left out so their defaults are
// exercised.
const std::string kEntry =
    R"("id":"x","productName":"X","identifier":"i.x","startUrl":"https://x/",)"
    R"("allowedOrigins":["https://x"],"frameSources":[])";

TEST(Catalogue, EmbeddedCatalogueHoldsTheSixFlavours) {
  // embedded_flavours_json is the catalogue built into the program; pinning its shape here means
  // any edit to that text is noticed.
  auto c = parse_catalogue(embedded_flavours_json());
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->flavours.size(), 6u);
  const char* ids[] = {"admin", "hospital", "doctor", "pharmacy", "hospitaleska", "doctoreska"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(c->flavours[i].id, ids[i]);
    // Each identifier is the common prefix followed by the flavour id.
    EXPECT_EQ(c->flavours[i].identifier, std::string("net.tavrin.desktop.") + ids[i]);
    ASSERT_EQ(c->flavours[i].allowed_origins.size(), 1u);
    // A start URL is its single allowed origin with a trailing slash.
    EXPECT_EQ(c->flavours[i].allowed_origins[0] + "/", c->flavours[i].start_url);
    // Index 1 is hospital, the only flavour with the machines hub and the offline desk.
    EXPECT_EQ(c->flavours[i].machines_hub, i == 1);
    EXPECT_EQ(c->flavours[i].offline_desk, i == 1);
    // Only hospital and doctor carry an eska block; indexes 4 and 5 are the eska-edition flavours.
    EXPECT_EQ(c->flavours[i].eska.has_value(), i == 1 || i == 2);
    EXPECT_EQ(c->flavours[i].edition, i >= 4 ? Edition::Eska : Edition::Network);
  }
  // The stand-alone flavours repeat the eska blocks of their network flavours.
  for (auto [net, eska] : {std::pair{1, 4}, std::pair{2, 5}}) {
    // Pairs each network flavour with its stand-alone flavour: hospital with hospitaleska, and
    // doctor with doctoreska.
    EXPECT_EQ(c->flavours[net].eska->product_name, c->flavours[eska].product_name);
    EXPECT_EQ(c->flavours[net].eska->start_url, c->flavours[eska].start_url);
    EXPECT_EQ(c->flavours[net].eska->allowed_origins, c->flavours[eska].allowed_origins);
  }
  EXPECT_EQ(c->flavours[0].frame_sources.size(), 1u);
  EXPECT_EQ(c->document_hosts.size(), 2u);
  EXPECT_EQ(c->eska_document_hosts.size(), 1u);
  EXPECT_EQ(c->document_path_prefix, "/storage/v1/object/");
  // rfind from position 0 only matches at the start, so this is a prefix check.
  EXPECT_EQ(c->support_url.rfind("mailto:", 0), 0u);
}

TEST(Catalogue, OptionalFieldsTakeTheirDefaults) {
  for (const std::string& extra :
       {std::string(""), std::string(R"(,"eska":null)"),
        std::string(R"(,"portalDir":"p","microphone":true,"other":{"a":[1,2,{"b":null}]})")}) {
    // The extras cover an absent field, an explicit null eska, and fields these checks never read,
    // nested values included; all must parse and leave the defaults false, empty and Network.
    auto c = parse_catalogue(catalogue_with("{" + kEntry + extra + "}"));
    ASSERT_TRUE(c) << extra << ": " << c.error();
    const Flavour& f = c->flavours[0];
    EXPECT_FALSE(f.machines_hub);
    EXPECT_FALSE(f.offline_desk);
    EXPECT_FALSE(f.eska);
    EXPECT_EQ(f.edition, Edition::Network);
  }
}

TEST(Catalogue, EditionForms) {
  struct Case {
    std::string value;
    std::optional<Edition> want;
  };
  // Edition takes an exact lowercase string or a one-key object whose value is null; changed case,
  // a non-null value, two keys, an empty object and a number are all rejected.
  const Case cases[] = {
      {R"("eska")", Edition::Eska},
      {R"("network")", Edition::Network},
      {R"({"eska":null})", Edition::Eska},
      {R"({"network":null})", Edition::Network},
      {R"("Eska")", std::nullopt},
      {R"("NETWORK")", std::nullopt},
      {R"({"eska":1})", std::nullopt},
      {R"({"eska":null,"network":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(1)", std::nullopt},
  };
  for (const Case& k : cases) {
    auto c = parse_catalogue(catalogue_with("{" + kEntry + R"(,"edition":)" + k.value + "}"));
    if (k.want) {
      ASSERT_TRUE(c) << k.value << ": " << c.error();
      EXPECT_EQ(c->flavours[0].edition, *k.want) << k.value;
    } else {
      EXPECT_FALSE(c) << k.value;
    }
  }
  auto bad = parse_catalogue(catalogue_with("{" + kEntry + R"(,"edition":"Eska"})"));
  // The rejection message names both accepted spellings.
  EXPECT_NE(bad.error().find("`network` or `eska`"), std::string::npos) << bad.error();
}

TEST(Catalogue, ErrorsNameTheProblemWithItsPosition) {
  struct Case {
    std::string text;
    std::string needle;
  };
  // Each entry pairs text that must fail with a fragment of its expected message; a positional
  // flavour of 5 or 11 items fails while 6 and 10 parse in SequenceForms.
  const Case cases[] = {
      {catalogue_with("{" + kEntry + R"(,"id":"x"})"), "duplicate field `id`"},
      {catalogue_with(R"({"id":"x","productName":"X"})"), "missing field `identifier`"},
      {catalogue_with(R"({"frameSources":[],"startUrl":"s"})"), "missing field `id`"},
      {catalogue_with(R"(["x","X","i","s",[]])"),
       "invalid length 5, expected struct Flavour with 10 elements"},
      {catalogue_with(R"(["x","X","i","s",[],[],false,false,null,"network",1])"),
       "invalid length 11"},
      {catalogue_with("{" + kEntry + R"(,"machinesHub":1})"), "expected a boolean"},
      {catalogue_with("{" + kEntry + R"(,"offlineDesk":"true"})"), "expected a boolean"},
      {catalogue_with("{" + kEntry + R"(,"eska":["P","s"]})"),
       "expected struct EskaTarget with 3 elements"},
      {catalogue_with("{" + kEntry + R"(,"eska":"no"})"), "expected struct EskaTarget"},
      {catalogue_with(R"("flavour")"), "expected struct Flavour"},
      {catalogue_with("{" + kEntry + R"(,"allowedOrigins":"x"})"), "duplicate field"},
      {R"({"flavours":[]})", "missing field `documentHosts`"},
      {R"({"flavours":{}})", "expected a sequence"},
      {R"([[],[],[],"p","s","w"])", "expected struct Catalogue with 7 elements"},
      {R"("catalogue")", "expected struct Catalogue"},
      {catalogue_with("{" + kEntry + "}") + " x", "trailing characters"},
      {catalogue_with("{" + kEntry + "}") + "{}", "trailing characters"},
      {"", "EOF"},
      {R"({"flavours":[],"documentHosts":[1])", "expected a string"},
  };
  for (const Case& k : cases) {
    auto c = parse_catalogue(k.text);
    ASSERT_FALSE(c) << k.text;
    EXPECT_NE(c.error().find(k.needle), std::string::npos) << k.text << " -> " << c.error();
    // Every error, whatever its kind, must carry a position.
    EXPECT_NE(c.error().find(" at line "), std::string::npos) << c.error();
    EXPECT_NE(c.error().find(" column "), std::string::npos) << c.error();
  }
}

TEST(Catalogue, ErrorPositionCountsLines) {
  // The repeated key starts on the third line, after two newlines, so the count is 1-based.
  auto c = parse_catalogue("{\n  \"flavours\": [],\n  \"flavours\": []\n}");
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("duplicate field `flavours` at line 3"), std::string::npos) << c.error();
}

TEST(Catalogue, SequenceForms) {
  // Six items map in order to id, productName, identifier, startUrl, allowedOrigins and
  // frameSources; the later fields take their defaults.
  auto six = parse_catalogue(catalogue_with(R"(["x","X","i.x","https://x/",["o"],["f"]])"));
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(six->flavours[0].frame_sources, std::vector<std::string>{"f"});
  EXPECT_FALSE(six->flavours[0].machines_hub);
  // Ten items add machinesHub, offlineDesk, eska as its own three-item array of product name,
  // start URL and origins, and edition.
  auto ten = parse_catalogue(catalogue_with(
      R"(["x","X","i.x","https://x/",[],[],true,true,["E","https://e/",["https://e"]],"eska"])"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_TRUE(ten->flavours[0].machines_hub && ten->flavours[0].offline_desk);
  EXPECT_EQ(ten->flavours[0].eska->product_name, "E");
  EXPECT_EQ(ten->flavours[0].edition, Edition::Eska);
  auto whole = parse_catalogue(R"([[],["a"],["b"],"/p/","mailto:s","https://w/","c"])");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->copyright, "c");
}

TEST(Catalogue, SelectionMatchesIdentifierExactlyAndTakesTheFirst) {
  // Both entries share identifier i.x, so select_flavour must return the first; matching is exact,
  // with no case folding and no trimming.
  auto c = parse_catalogue(catalogue_with(
      R"({"id":"a","productName":"First","identifier":"i.x","startUrl":"s","allowedOrigins":[],"frameSources":[]},)"
      R"({"id":"b","productName":"Second","identifier":"i.x","startUrl":"s","allowedOrigins":[],"frameSources":[]})"));
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(select_flavour(*c, "i.x"));
  EXPECT_EQ(select_flavour(*c, "i.x")->product_name, "First");
  EXPECT_FALSE(select_flavour(*c, "I.X"));
  EXPECT_FALSE(select_flavour(*c, "i.x "));
}

TEST(Catalogue, HelpersCopyAndLower) {
  // Only ASCII capitals are lowered; the non-ASCII capital passes through unchanged.
  EXPECT_EQ(lowercase_hosts({"Store-A.Tavrin.NET", "ÄB.example"}),
            (std::vector<std::string>{"store-a.tavrin.net", "Äb.example"}));
  Flavour f;
  f.product_name = "P";
  f.start_url = "https://p/";
  f.allowed_origins = {"https://p"};
  f.eska = EskaTarget{"E", "https://e/", {"https://e"}};
  const Flavour copy = clone_flavour(f);
  EXPECT_EQ(copy, f);
  // network_target takes the flavour's own name, start URL and origins, ignores its eska block,
  // and marks the target Network.
  const PortalTarget t = network_target(f);
  EXPECT_EQ(t, (PortalTarget{"P", "https://p/", {"https://p"}, BackendKind::Network}));
}

}  // namespace
}  // namespace tavrin
