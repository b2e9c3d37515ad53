#include "url/url.h"

#include <array>
#include <utility>

namespace tavrin::url {
namespace {

struct SpecialScheme {
  std::string_view scheme;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

constexpr std::string_view kBlobPrefix = "blob:";

bool starts_with_blob_scheme(std::string_view s) {
  if (s.size() < kBlobPrefix.size()) return false;
  for (std::size_t i = 0; i < kBlobPrefix.size(); ++i) {
    const char c = s[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != kBlobPrefix[i]) return false;
  }
  return true;
}

const SpecialScheme* special_scheme(std::string_view scheme) {
  // Length and first letter leave one candidate: ws; ftp or wss; file or http; https.
  std::size_t candidate = 0;
  switch (scheme.size()) {
    case 2:
      candidate = 4;
      break;
    case 3:
      candidate = scheme[0] == 'f' ? 0 : 5;
      break;
    case 4:
      candidate = scheme[0] == 'f' ? 1 : 2;
      break;
    case 5:
      candidate = 3;
      break;
    default:
      return nullptr;
  }
  const SpecialScheme& s = kSpecialSchemes[candidate];
  // Byte by byte: a library call costs more than these few bytes.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (scheme[i] != s.scheme[i]) return nullptr;
  return &s;
}

}  // namespace

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<std::uint16_t> port) {
  Origin o;
  o.opaque = false;
  o.scheme = std::move(scheme);
  o.host = std::move(host);
  o.port = port;
  return o;
}

std::string Origin::ascii_serialization() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* s = special_scheme(scheme);
  return s != nullptr ? s->port : std::nullopt;
}

bool is_special_scheme(std::string_view scheme) { return special_scheme(scheme) != nullptr; }

std::optional<HostKind> Url::host_kind() const {
  if (!host_) return std::nullopt;
  return host_kind_;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme_;
  out += ':';
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += *host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Without "/." the empty first segment would read back as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (!exclude_fragment && fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::host_text() const {
  if (!host_) return std::string();
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  if (!query_ || query_->empty()) return std::string();
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return "#" + *fragment_;
}

Origin Url::origin() const {
  if (scheme_ != "blob") return tuple_origin();
  // Only an opaque path can hold a URL: any other path starts with "/" or is empty.
  if (!opaque_path_) return Origin::make_opaque();
  // The path is parser output: ASCII without tabs, newlines, other controls, "?" or "#". Parsing
  // such a text whose scheme is "blob" and that goes on with no "/" gives an opaque path equal to
  // the rest of the text, so each inner blob level is peeled off in place and only the innermost
  // URL is parsed: linear in the address, where parsing every level was quadratic.
  std::string_view inner = path_;
  for (int level = 1;; ++level) {
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    if (!starts_with_blob_scheme(inner)) break;
    if (level >= kMaxBlobNesting) return Origin::make_opaque();
    inner.remove_prefix(kBlobPrefix.size());
    if (inner.starts_with('/')) return Origin::make_opaque();
  }
  auto parsed = parse(inner);
  if (!parsed || (parsed->scheme_ != "http" && parsed->scheme_ != "https"))
    return Origin::make_opaque();
  return parsed->tuple_origin();
}

Origin Url::tuple_origin() const {
  if (!has_tuple_origin(scheme_)) return Origin::make_opaque();
  // The parser gives every URL of these schemes a host.
  return Origin::make_tuple(scheme_, host_.value_or(std::string()), port_);
}

}  // namespace tavrin::url
