/*
 * Parses the compiled-in catalogue JSON into a Catalogue and looks flavours up in it.
 * parse_catalogue drives a strict pull reader through read_record, which takes each record either
 * as an object of named fields or as an array of values in declared field order. read_flavour,
 * read_eska and read_edition describe the nested records and the enum. Reader errors carry line
 * and column and become the text of the returned error.
 */
#include "core/state/flavour.h"

#include <functional>
#include <span>

#include "core/state/backend.h"
#include "util/json_reader.h"

namespace tavrin {
namespace {

using json::Kind;
using json::Reader;
using json::Res;

using json::Member;
using json::member_into;

// A record written as a map of its fields or as the sequence of its field values in declared
// order. Unknown keys are skipped; a known key seen twice is an error at its second occurrence.
Res<Ok> read_record(Reader& r, std::string_view name, std::span<const Member> fields) {
  const std::string expected = "struct " + std::string(name);
  if (r.peek() == Kind::Object) return json::read_members(r, fields, json::Repeated::RefuseKnown);
  if (r.peek() == Kind::Array) {
    if (auto ok = r.begin_array(); !ok) return ok;
    std::size_t n = 0;
    while (true) {
      auto more = r.has_element();
      if (!more) return unexpected(more.error());
      if (!*more) break;
      // More elements than fields fails at the first extra one: for a record of 3 fields a fourth
      // element reports invalid length 4.
      if (n == fields.size()) {
        return unexpected(r.error("invalid length " + std::to_string(n + 1) +
                                  ", expected fewer elements in array"));
      }
      if (auto ok = fields[n].read(r); !ok) return ok;
      ++n;
    }
    // Only trailing optional fields may be left out. Flavour's first six fields are required, so
    // an array of 6 to 10 elements passes and one of 5 fails.
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) required = i + 1;
    if (n < required) {
      return unexpected(r.error("invalid length " + std::to_string(n) + ", expected " + expected +
                                " with " + std::to_string(fields.size()) + " elements"));
    }
    return Ok{};
  }
  return unexpected(json::invalid_type(r, expected));
}

Res<Ok> read_edition(Reader& r, Edition& out) {
  const auto by_name = [&](const std::string& name) -> Res<Ok> {
    if (name == "network") {
      out = Edition::Network;
    } else if (name == "eska") {
      out = Edition::Eska;
    } else {
      return unexpected(
          r.error_at_value("unknown variant `" + name + "`, expected `network` or `eska`"));
    }
    return Ok{};
  };
  // An edition is accepted as a bare string such as "eska" or as a one-key object with a null
  // value such as {"eska":null}; an empty object, a non-null value or a second key is an error.
  if (r.peek() == Kind::String) {
    auto s = r.read_string();
    if (!s) return unexpected(s.error());
    return by_name(*s);
  }
  if (r.peek() == Kind::Object) {
    if (auto ok = r.begin_object(); !ok) return ok;
    auto key = r.next_key();
    if (!key) return unexpected(key.error());
    if (!*key) return unexpected(r.error("invalid type: map, expected enum Edition"));
    if (auto ok = by_name(**key); !ok) return ok;
    if (auto ok = r.read_null(); !ok) return ok;
    auto end = r.next_key();
    if (!end) return unexpected(end.error());
    if (*end) return unexpected(r.error("expected value"));
    return Ok{};
  }
  return unexpected(json::invalid_type(r, "enum Edition"));
}

Res<Ok> read_eska(Reader& r, std::optional<EskaTarget>& out) {
  // null clears any Eska section; otherwise all three fields are required, and out changes only
  // when the whole record reads.
  if (r.peek() == Kind::Null) {
    out.reset();
    return r.read_null();
  }
  EskaTarget t;
  const Member fields[] = {
      member_into("productName", t.product_name, true),
      member_into("startUrl", t.start_url, true),
      member_into("allowedOrigins", t.allowed_origins, true),
  };
  if (auto ok = read_record(r, "EskaTarget", fields); !ok) return ok;
  out = std::move(t);
  return Ok{};
}

Res<Ok> read_flavour(Reader& r, Flavour& f) {
  // This order is also the element order of the array form. When absent, the last four fields keep
  // Flavour's defaults: no hub, no offline desk, no Eska section and the Network edition.
  const Member fields[] = {
      member_into("id", f.id, true),
      member_into("productName", f.product_name, true),
      member_into("identifier", f.identifier, true),
      member_into("startUrl", f.start_url, true),
      member_into("allowedOrigins", f.allowed_origins, true),
      member_into("frameSources", f.frame_sources, true),
      member_into("machinesHub", f.machines_hub),
      member_into("offlineDesk", f.offline_desk),
      {"eska", [&f](Reader& rd) { return read_eska(rd, f.eska); }},
      {"edition", [&f](Reader& rd) { return read_edition(rd, f.edition); }},
  };
  return read_record(r, "Flavour", fields);
}

auto flavours_into(std::vector<Flavour>& out) {
  // The reader writes into out by reference, so out must outlive the read of this member; flavours
  // are appended in file order.
  return [&out](Reader& r) -> Res<Ok> {
    if (auto ok = r.begin_array(); !ok) return ok;
    while (true) {
      auto more = r.has_element();
      if (!more) return unexpected(more.error());
      if (!*more) return Ok{};
      Flavour f;
      if (auto ok = read_flavour(r, f); !ok) return ok;
      out.push_back(std::move(f));
    }
  };
}

}  // namespace

Result<Catalogue> parse_catalogue(std::string_view text) {
  Reader r(text);
  Catalogue c;
  const Member fields[] = {
      {"flavours", flavours_into(c.flavours), true},
      member_into("documentHosts", c.document_hosts, true),
      member_into("eskaDocumentHosts", c.eska_document_hosts, true),
      member_into("documentPathPrefix", c.document_path_prefix, true),
      member_into("supportUrl", c.support_url, true),
      member_into("websiteUrl", c.website_url, true),
      member_into("copyright", c.copyright, true),
  };
  // Text after the catalogue's closing value is refused as well.
  if (auto ok = read_record(r, "Catalogue", fields); !ok) return unexpected(ok.error().text());
  if (auto ok = r.expect_end(); !ok) return unexpected(ok.error().text());
  return c;
}

// The match is exact and case-sensitive, and the first flavour with the identifier wins when
// several share it.
std::optional<Flavour> select_flavour(const Catalogue& catalogue, std::string_view identifier) {
  for (const Flavour& f : catalogue.flavours) {
    if (f.identifier == identifier) return clone_flavour(f);
  }
  return std::nullopt;
}

Flavour clone_flavour(const Flavour& flavour) { return flavour; }

PortalTarget network_target(const Flavour& flavour) {
  return PortalTarget{flavour.product_name, flavour.start_url, flavour.allowed_origins,
                      BackendKind::Network};
}

std::vector<std::string> lowercase_hosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const std::string& h : hosts) {
    std::string low = h;
    // Only ASCII A to Z are lowered; every other byte, including those of UTF-8 sequences, is
    // kept.
    for (char& c : low)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(std::move(low));
  }
  return out;
}

}  // namespace tavrin
