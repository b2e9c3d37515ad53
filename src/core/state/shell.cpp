/*
 * Builds the navigation policy from the flavour, catalogue and portal target, and holds small
 * helpers the shell uses around it: a route key for a URL, the main-window label test and the hub
 * launch check. Parse failures come back as Result errors that name the failing entry.
 */
#include "core/state/shell.h"

namespace tavrin {

Result<std::vector<url::Url>> parse_frame_sources(const std::vector<std::string>& sources) {
  std::vector<url::Url> out;
  out.reserve(sources.size());
  for (const std::string& s : sources) {
    auto u = url::parse(s);
    // The first bad entry ends the parse, and the entries parsed before it are dropped along with
    // it.
    if (!u) return unexpected("bad frame source " + s + ": " + u.error());
    out.push_back(std::move(*u));
  }
  return out;
}

Result<NavigationPolicy> build_policy(const Flavour& flavour, const Catalogue& catalogue,
                                      const PortalTarget& target, bool asking) {
  NavigationPolicy p;
  p.document_path_prefix = catalogue.document_path_prefix;
  // While the person is choosing a backend, the policy carries only the document prefix and the
  // choosing flag. No origin, frame source or document host is checked or set.
  if (asking) {
    p.choosing = true;
    return p;
  }
  if (target.allowed_origins.empty()) return unexpected("a flavour needs its portal origin");
  for (const std::string& entry : target.allowed_origins) {
    auto u = url::parse(entry);
    if (!u) return unexpected("bad origin " + entry + ": " + u.error());
    if (u->path() != "/" || u->query())
      return unexpected("an allowed origin is an origin only: " + entry);
    p.allowed_origins.push_back(u->origin());
  }
  auto frames = parse_frame_sources(flavour.frame_sources);
  if (!frames) return unexpected(frames.error());
  p.frame_sources = std::move(*frames);
  p.document_hosts = lowercase_hosts(document_hosts(target.backend, catalogue));
  p.machines_hub = flavour.machines_hub;
  p.choosing = false;
  return p;
}

bool is_main_window(std::string_view label) { return label == "main"; }

std::string route_key(const url::Url& url) {
  const std::string path = url.path();
  constexpr std::string_view kDesk = "/offline/desk";
  // Every path under /offline/desk maps to one key without query or fragment, so /offline/desk/a/b
  // gives /offline/desk, while /offline/desktop is no match.
  if (path == kDesk || (path.size() > kDesk.size() && path.compare(0, kDesk.size(), kDesk) == 0 &&
                        path[kDesk.size()] == '/'))
    return std::string(kDesk);
  // Other paths keep their query and fragment, so /p?x=1#y gives "/p?x=1#y".
  std::string out = path;
  if (url.query()) out += "?" + *url.query();
  if (url.fragment()) out += "#" + *url.fragment();
  return out;
}

bool hub_launch_requested(const Flavour& flavour, const std::vector<std::string>& args) {
  if (!flavour.machines_hub) return false;
  for (const std::string& a : args)
    if (a == "--hub") return true;
  return false;
}

}  // namespace tavrin
