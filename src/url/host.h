// The host parser and serializer (URL layer internal).
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"
#include "util/result.h"

namespace tavrin::url {

// The host parser: is_opaque for URLs whose scheme is not special. input is the raw text between
// the authority delimiters, not yet percent-decoded, and must not overlap out. The serialized host
// (dotted IPv4, bracketed IPv6, domain or opaque host) replaces out, which the URL keeps, so that
// no host is built twice; the error is a fixed text.
Result<HostKind, const char*> parse_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace tavrin::url
