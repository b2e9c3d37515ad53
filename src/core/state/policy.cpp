/*
 * Tests URLs against the navigation policy: listed origins, blob URLs of those origins, document
 * links, about pages and frame sources, and decides which schemes are opened externally.
 */
#include "core/state/policy.h"

#include <algorithm>

namespace tavrin {
namespace {

bool origin_listed(const std::vector<url::Origin>& allowed, const url::Origin& o) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const url::Origin& a) { return a == o; });
}

}  // namespace

bool is_allowed_origin(const std::vector<url::Origin>& allowed, const url::Url& u) {
  // Only http and https URLs are checked against the list.
  if (u.scheme() != "http" && u.scheme() != "https") return false;
  return origin_listed(allowed, u.origin());
}

bool is_allowed_blob(const std::vector<url::Origin>& allowed, const url::Url& u) {
  if (u.scheme() != "blob") return false;
  return origin_listed(allowed, u.origin());
}

bool is_launcher(const url::Url& u) { return is_app_page(u); }

bool is_document_link(const NavigationPolicy& policy, const url::Url& u) {
  // A document link must be https with no explicit port and a host equal to a listed one, and its
  // path must start with the prefix; an empty prefix admits any path.
  if (u.scheme() != "https" || u.port() || !u.host()) return false;
  const auto& hosts = policy.document_hosts;
  if (std::find(hosts.begin(), hosts.end(), *u.host()) == hosts.end()) return false;
  return u.path().compare(0, policy.document_path_prefix.size(), policy.document_path_prefix) == 0;
}

bool is_about_page(const url::Url& u) {
  return u.scheme() == "about" && (u.path() == "blank" || u.path() == "srcdoc");
}

bool is_frame_source(const std::vector<url::Url>& frame_sources, const url::Url& u) {
  const url::Origin o = u.origin();
  // Origin and exact path must both match; query and fragment are not compared.
  return std::any_of(frame_sources.begin(), frame_sources.end(),
                     [&](const url::Url& f) { return f.origin() == o && f.path() == u.path(); });
}

Decision external_decision(const url::Url& u) {
  static constexpr std::string_view kOutside[] = {"https", "http", "mailto", "tel", "sms"};
  for (const std::string_view s : kOutside)
    if (u.scheme() == s) return Decision::OpenExternally;
  return Decision::Block;
}

}  // namespace tavrin
