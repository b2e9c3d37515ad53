// URLs as the WHATWG URL Standard parses and serializes them, and their origins.
//
// Parse once into a Url value and decide on its parts and origin, never on string prefixes.
// Text in and out is UTF-8; input bytes that are not UTF-8 are read as U+FFFD, as a browser
// would read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::url {

// The kind of a URL's host. Domains are lower-case ASCII (after IDNA); IPv4 and IPv6 hosts are
// addresses in their canonical text form; opaque hosts (non-special schemes) are kept as written,
// percent-encoded; an empty host is the empty string (e.g. "file:///p").
enum class HostKind : std::uint8_t { kDomain, kIPv4, kIPv6, kOpaque, kEmpty };

// An origin: either opaque or the tuple (scheme, host, port). The port is null when it is the
// scheme's default (the parser drops default ports), so two tuple origins are equal exactly when
// scheme, serialized host and port are equal; host serializations are canonical, so this also
// compares IPv4 and IPv6 hosts by address.
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialized, IPv6 with brackets
  std::optional<std::uint16_t> port;

  static Origin make_opaque() { return Origin{}; }
  static Origin make_tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port);

  // "null" for an opaque origin, else "scheme://host" and ":port" when the port is not null.
  std::string ascii_serialization() const;

  // Opaque origins equal nothing, not even themselves: an opaque origin has no identity here.
  friend bool operator==(const Origin& a, const Origin& b);
};

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21 for ftp, else null.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// ftp, file, http, https, ws, wss.
bool is_special_scheme(std::string_view scheme);

// Blob levels an address may have before its origin is opaque. A page makes blob URLs of its
// own origin ("blob:https://..."); a blob made by a blob document carries that document's
// origin, so real addresses nest once. Deeper is only ever a crafted address.
inline constexpr int kMaxBlobNesting = 4;

class Url {
 public:
  // Raw components.
  const std::string& scheme() const { return scheme_; }  // lower-case, without ":"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<std::string>& host() const { return host_; }  // serialized
  std::optional<HostKind> host_kind() const;
  std::optional<std::uint16_t> port() const { return port_; }  // null when the default
  // The serialized path: "/a/b" ("" for an empty path list), or the opaque path.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }        // without "?"
  const std::optional<std::string>& fragment() const { return fragment_; }  // without "#"
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const { return special_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }

  // The URL serializer.
  std::string href(bool exclude_fragment = false) const;

  // Getters of the URL API (what a page's URL object shows).
  std::string protocol() const { return scheme_ + ":"; }
  std::string host_text() const;  // host[:port], "" without a host
  std::string hostname() const { return host_.value_or(std::string()); }
  std::string port_text() const;
  std::string pathname() const { return path_; }
  std::string search() const;  // "" for a null or empty query, else "?" and the query
  std::string hash() const;    // "" for a null or empty fragment, else "#" and the fragment

  // http, https, ws, wss, ftp: the tuple (scheme, host, port). blob: the origin of the URL that
  // the path holds, parsed without a base, when its scheme is http or https; when that URL is a
  // blob URL itself it is unwrapped again by the same rule, up to kMaxBlobNesting blob levels in
  // all. Anything else, a blob whose path does not parse or that nests deeper included, is opaque.
  Origin origin() const;

 private:
  friend class Parser;

  Origin tuple_origin() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  HostKind host_kind_ = HostKind::kEmpty;
  std::optional<std::uint16_t> port_;
  std::string path_;  // each segment as "/" + segment, or the opaque path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_path_ = false;
  bool special_ = false;
};

// The basic URL parser. The error is a short English text ("invalid URL: ...").
Result<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

}  // namespace tavrin::url
