/*
 * Checks how build_policy turns a flavour, a catalogue and a portal target into a navigation
 * policy, how route_key shortens desk URLs, and what the two startup predicates accept. The
 * helpers catalogue, hospital and target build fresh inputs on each call, so a test can change its
 * copy without touching the others. target fixes the portal name and address and leaves the
 * allowed origins and backend kind to each test.
 */
#include "core/state/shell.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// The first host is mixed case, and FullForm expects build_policy to return it lowercased. The
// Eska list is the one an Eska backend gets in place of document_hosts.
Catalogue catalogue() {
  Catalogue c;
  c.document_hosts = {"Store-A.Tavrin.net", "store-b.tavrin.net"};
  c.eska_document_hosts = {"store-eska.tavrin.net"};
  c.document_path_prefix = "/storage/v1/object/";
  return c;
}

// A flavour with the machines hub on and exactly one frame source. Every BuildPolicy case starts
// from it.
Flavour hospital() {
  Flavour f;
  f.id = "hospital";
  f.machines_hub = true;
  f.frame_sources = {"https://www.openstreetmap.org/export/embed.html"};
  return f;
}

// The kind defaults to Network, which takes the catalogue's document_hosts. The Eska and
// OnPremises cases pass the kind explicitly.
PortalTarget target(std::vector<std::string> origins, BackendKind kind = BackendKind::Network) {
  return PortalTarget{"P", "https://hospital.tavrin.net/", std::move(origins), kind};
}

TEST(BuildPolicy, FullForm) {
  // The second origin carries a port and a fragment. The expected serialization keeps the
  // non-default port 8443 and drops the fragment and path, so only the origin is kept.
  auto p =
      build_policy(hospital(), catalogue(),
                   target({"https://hospital.tavrin.net", "https://x.tavrin.net:8443/#f"}), false);
  ASSERT_TRUE(p) << p.error();
  ASSERT_EQ(p->allowed_origins.size(), 2u);
  EXPECT_EQ(p->allowed_origins[0].ascii_serialization(), "https://hospital.tavrin.net");
  EXPECT_EQ(p->allowed_origins[1].ascii_serialization(), "https://x.tavrin.net:8443");
  ASSERT_EQ(p->frame_sources.size(), 1u);
  EXPECT_EQ(p->document_hosts,
            (std::vector<std::string>{"store-a.tavrin.net", "store-b.tavrin.net"}));
  EXPECT_EQ(p->document_path_prefix, "/storage/v1/object/");
  EXPECT_TRUE(p->machines_hub);
  EXPECT_FALSE(p->choosing);

  // The backend kind alone picks the document host list. Eska swaps in eska_document_hosts, and
  // OnPremises gets an empty list.
  auto eska = build_policy(hospital(), catalogue(),
                           target({"https://e.tavrin.net"}, BackendKind::Eska), false);
  EXPECT_EQ(eska->document_hosts, std::vector<std::string>{"store-eska.tavrin.net"});
  auto own = build_policy(hospital(), catalogue(),
                          target({"https://his.example"}, BackendKind::OnPremises), false);
  EXPECT_TRUE(own->document_hosts.empty());
  EXPECT_EQ(own->frame_sources.size(), 1u);  // the flavour's own frame sources stay
}

TEST(BuildPolicy, AskingFormLetsOnlyBuiltInPagesThrough) {
  // Passing true asks for the choosing form. Even with a machines-hub flavour and a full
  // catalogue, the policy keeps only the path prefix and empties origins, frames and document
  // hosts, with the hub off.
  auto p = build_policy(hospital(), catalogue(), target({}), true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->allowed_origins.empty());
  EXPECT_TRUE(p->frame_sources.empty());
  EXPECT_TRUE(p->document_hosts.empty());
  EXPECT_EQ(p->document_path_prefix, "/storage/v1/object/");
  EXPECT_FALSE(p->machines_hub);
  EXPECT_TRUE(p->choosing);
}

TEST(BuildPolicy, ErrorTexts) {
  struct Case {
    std::vector<std::string> origins;
    std::vector<std::string> frames;
    std::string want;
  };
  // Each expected text is matched as a prefix through rfind(want, 0) == 0, so detail after it,
  // such as after "bad origin not a url: ", is not compared. An origin with a path, or even a bare
  // "?", is rejected as not being an origin only.
  const Case cases[] = {
      {{}, {}, "a flavour needs its portal origin"},
      {{"not a url"}, {}, "bad origin not a url: "},
      {{"https://a.tavrin.net/path"},
       {},
       "an allowed origin is an origin only: https://a.tavrin.net/path"},
      {{"https://a.tavrin.net/?"},
       {},
       "an allowed origin is an origin only: https://a.tavrin.net/?"},
      {{"https://a.tavrin.net"}, {"::"}, "bad frame source ::: "},
  };
  for (const Case& k : cases) {
    Flavour f = hospital();
    // The frame sources are replaced per case, so a bad frame source can be tested while the
    // origin is valid.
    f.frame_sources = k.frames;
    auto p = build_policy(f, catalogue(), target(k.origins), false);
    ASSERT_FALSE(p) << k.want;
    EXPECT_EQ(p.error().rfind(k.want, 0), 0u) << p.error();
  }
}

TEST(RouteKey, DeskPathsAndQueries) {
  struct Case {
    std::string url;
    std::string want;
  };
  // A path equal to /offline/desk, or anything below it, collapses to /offline/desk and loses its
  // trailing slash, subpath, query and fragment. /offline/desktop only shares the text prefix, so
  // it is kept whole. Other paths keep their query and fragment, even empty ones as in "?#frag"
  // and "#".
  const Case cases[] = {
      {"https://h.tavrin.net/", "/"},
      {"https://h.tavrin.net/offline/desk", "/offline/desk"},
      {"https://h.tavrin.net/offline/desk/", "/offline/desk"},
      {"https://h.tavrin.net/offline/desk/visit/3?x=1#top", "/offline/desk"},
      {"https://h.tavrin.net/offline/desktop?x=1#top", "/offline/desktop?x=1#top"},
      {"https://h.tavrin.net/a/b?#frag", "/a/b?#frag"},
      {"https://h.tavrin.net/a?q=1", "/a?q=1"},
      {"https://h.tavrin.net/a#", "/a#"},
  };
  for (const Case& k : cases) {
    auto u = url::parse(k.url);
    ASSERT_TRUE(u) << k.url;
    EXPECT_EQ(route_key(*u), k.want) << k.url;
  }
}

TEST(StartupFlags, HubLaunchAndMainWindow) {
  const std::vector<std::string> with_hub = {"/usr/bin/tavrin-hospital", "--hub"};
  EXPECT_TRUE(hub_launch_requested(hospital(), with_hub));
  Flavour doctor = hospital();
  doctor.machines_hub = false;
  EXPECT_FALSE(hub_launch_requested(doctor, with_hub));
  // The flag must be exactly --hub as its own argument. A case change, a single dash, a suffix, an
  // =value or an extra leading byte all fail.
  for (const char* arg : {"--hubx", "--HUB", "-hub", "--hub=1", "\xff--hub"})
    EXPECT_FALSE(hub_launch_requested(hospital(), {"/p", arg})) << arg;
  // The label must match exactly, and case counts.
  EXPECT_TRUE(is_main_window("main"));
  for (const char* label : {"Main", "main-1", "mainx", "", "portal-1"})
    EXPECT_FALSE(is_main_window(label)) << label;
}

}  // namespace
}  // namespace tavrin
