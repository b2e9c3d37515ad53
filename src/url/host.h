// The host parser and serializer (URL layer internal).
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"
#include "util/result.h"

namespace tavrin::url {

struct Host {
  HostKind kind = HostKind::kEmpty;
  std::string text;  // serialized: dotted IPv4, bracketed IPv6, domain, opaque host or ""
};

// The host parser: is_opaque for URLs whose scheme is not special. input is the raw text between
// the authority delimiters, not yet percent-decoded.
Result<Host, std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace tavrin::url
