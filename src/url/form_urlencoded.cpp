/*
 * Parses and serializes form-urlencoded text as a list of name/value pairs, keeping their order
 * and any duplicates. Each part is decoded by turning '+' into a space, then percent-decoding,
 * then replacing invalid UTF-8.
 */
#include "url/form_urlencoded.h"

#include <algorithm>

#include "url/percent_encoding.h"
#include "util/utf8.h"

namespace tavrin::url {
namespace {

std::string decode_part(std::string_view part) {
  std::string plus_as_space(part);
  // This replacement must come before decoding, so that an encoded "%2B" stays a literal plus.
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return utf8_with_replacement(percent_decode(plus_as_space));
}

}  // namespace

std::vector<FormPair> form_urlencoded_parse(std::string_view input) {
  std::vector<FormPair> pairs;
  std::size_t start = 0;
  // The bound <= lets the piece after a final '&' be looked at before it is skipped; "a=1&&b"
  // gives ("a","1") and ("b","").
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view sequence = input.substr(start, end - start);
    start = end + 1;
    if (sequence.empty()) continue;
    const std::size_t eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
    pairs.emplace_back(decode_part(name), decode_part(value));
  }
  return pairs;
}

std::string form_urlencoded_serialize(const std::vector<FormPair>& pairs) {
  std::string out;
  bool first = true;
  for (const FormPair& pair : pairs) {
    if (!first) out += '&';
    first = false;
    percent_encode_append(out, utf8_with_replacement(pair.first), EncodeSet::kFormUrlencoded, true);
    // The '=' is always written, so the pair ("b","") serializes as "b=".
    out += '=';
    percent_encode_append(out, utf8_with_replacement(pair.second), EncodeSet::kFormUrlencoded,
                          true);
  }
  return out;
}

}  // namespace tavrin::url
