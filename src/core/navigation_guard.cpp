/*
 * Decides, for each navigation a window asks about, whether the address loads, is refused, opens a
 * document window, goes to the system's handler, stores a backend choice or starts the pairing
 * flow, and then carries that out. A request runs through navigation_handler: a parse check,
 * initiator_of, decide_navigation, carry_out, and then navigation_verdict turns the decision into
 * the window's verdict. decide_navigation only reads the Shell and the address; every side effect
 * is in carry_out. The two tavrin schemes are parsed strictly: a choice link takes exactly one
 * query pair, and a pairing link takes exactly one code pair.
 */
#include "core/navigation_guard.h"
#include "core/settings_folder.h"

#include <algorithm>

#include "core/hub/hub_record.h"
#include "core/hub/start.h"
#include "core/hub_flows.h"
#include "core/hub_window.h"
#include "core/state/policy.h"
#include "core/state/white_space.h"
#include "core/windows.h"
#include "shell/services.h"
#include "util/ascii.h"

namespace tavrin {
namespace {

// A missing query gives an empty list, so callers can search the pairs without checking for a
// query first.
std::vector<url::FormPair> query_pairs(const url::Url& u) {
  if (!u.query()) return {};
  return url::form_urlencoded_parse(*u.query());
}

bool empty_or_root_path(const url::Url& u) { return u.path().empty() || u.path() == "/"; }

// Gives a decision with no backend and no pairing code; the link helpers fill those in afterwards.
NavigationDecision decided(Decision decision) {
  return NavigationDecision{decision, std::nullopt, std::nullopt};
}

// An outside link: handed to the system when it is one of the outside schemes and the person
// asked for it.
NavigationDecision refuse_or_open_outside(const url::Url& u, Initiator who) {
  // external_decision picks the outcome from the address alone; only its OpenExternally is then
  // turned into Block when the page started the navigation, and every other outcome passes through
  // unchanged.
  const Decision d = external_decision(u);
  return decided(d == Decision::OpenExternally && !may_open_outside(who) ? Decision::Block : d);
}

NavigationDecision choice_link_decision(const Shell& shell, std::string_view label,
                                        const url::Url& u) {
  // Starts as Block, so each failed check below returns a refusal that carries no backend.
  NavigationDecision d = decided(Decision::Block);
  if (!shell.policy.choosing) return d;
  const auto kind = parse_choice_link(u);
  // A well-formed choice link counts only in the window labelled "main", and only while the shell
  // is still asking for a backend.
  if (!kind || label != "main" || !shell.asking) return d;
  d.decision = Decision::ChooseBackend;
  d.backend = kind;
  return d;
}

NavigationDecision pairing_link_decision(const Shell& shell, const url::Url& u, Initiator who) {
  // Starts as Block; the code is attached only after every check has passed.
  NavigationDecision d = decided(Decision::Block);
  // A frame, a timer or a redirect may not ask to make this computer the hub.
  if (!shell.policy.machines_hub || who != Initiator::PersonInTopFrame) return d;
  // parse_pairing_link runs only after the policy and initiator checks, so a refused initiator
  // never has its code read.
  auto code = parse_pairing_link(u);
  if (!code) return d;
  d.decision = Decision::MachinesHub;
  d.pairing_code = std::move(code);
  return d;
}

NavigationDecision portal_rules(const Shell& shell, std::string_view label, const url::Url& u,
                                Initiator who) {
  // The checks run in order: the two tavrin schemes first, so they never reach the origin checks
  // or the outside handler; then the addresses that load in place; then document links; and
  // anything left is treated as outside.
  const NavigationPolicy& p = shell.policy;
  if (u.scheme() == "tavrin-backend") return choice_link_decision(shell, label, u);
  if (u.scheme() == "tavrin-hub") return pairing_link_decision(shell, u, who);
  if (is_allowed_origin(p.allowed_origins, u) || is_allowed_blob(p.allowed_origins, u) ||
      is_launcher(u) || is_frame_source(p.frame_sources, u))
    return decided(Decision::Allow);
  if (is_document_link(p, u)) return decided(Decision::OpenDocumentWindow);
  return refuse_or_open_outside(u, who);
}

// A document window loads document links in place; the portal's own addresses, including launchers
// and any blob, are blocked rather than loaded or handed to the system.
NavigationDecision document_rules(const Shell& shell, const url::Url& u, Initiator who) {
  const NavigationPolicy& p = shell.policy;
  if (is_document_link(p, u)) return decided(Decision::Allow);
  if (is_allowed_origin(p.allowed_origins, u) || is_launcher(u) || u.scheme() == "blob")
    return decided(Decision::Block);
  return refuse_or_open_outside(u, who);
}

NavigationDecision hub_window_rules(const Shell& shell, const url::Url& u, Initiator who) {
  const NavigationPolicy& p = shell.policy;
  if (u.scheme() == "http" && u.host() && (*u.host() == "127.0.0.1" || *u.host() == "localhost") &&
      u.port() == hub::kHubPagePort)
    return decided(Decision::Allow);
  // Blocking tavrin-hub here means a pairing link pressed inside the hub window does nothing.
  if (is_allowed_origin(p.allowed_origins, u) || is_launcher(u) || u.scheme() == "blob" ||
      u.scheme() == "tavrin-hub")
    return decided(Decision::Block);
  return refuse_or_open_outside(u, who);
}

void store_choice_and_restart(platform::App& app, const Shell& shell, BackendKind kind) {
  // A restart follows when the choice was stored or one was already stored; any other error leaves
  // the app running on its current backend.
  const auto stored = store_choice(settings_folder(*app.services().home, shell.identifier), kind);
  if (stored || stored.error().kind == BackendChoiceError::Kind::AlreadyChosen) app.restart();
}

// Turned on: make sure it runs and show the code in its window; otherwise offer to turn it on.
void on_pairing_link(platform::App& app, const std::shared_ptr<Shell>& shell,
                     const std::string& code) {
  // With no hub state under management, the pairing link is dropped.
  const auto hub = app.try_state<hub::Hub>();
  if (!hub) return;
  // Stamped as it comes, so that the newest link's code wins whichever flow ends last.
  auto stamped = hub::stamp_pairing_code(*hub, code);
  if (hub::hub_settings(*hub).enabled) {
    // The start waits for the keychain, and for a turn-off under way: off the main thread. A
    // hub turned off meanwhile asks to be turned on, as on a PC that is not the hub.
    (void)app.tasks().spawn_blocking([&app, shell, hub, stamped = std::move(stamped)]() mutable {
      // When the start reports the hub as Off, the turn-on flow takes the stamped code instead of
      // the window.
      if (hub::start_hub_if_enabled(app, hub::kKeyWaitAsked) == hub::StartOutcome::Off) {
        hub::turn_on_hub(app, shell, std::move(stamped));
        return;
      }
      // The code is kept before the window opens.
      hub::keep_pairing_code(*hub, std::move(stamped));
      hub::open_hub_window(app, shell, std::nullopt);
    });
    return;
  }
  (void)app.tasks().spawn(
      [&app, shell, stamped = std::move(stamped)] { hub::turn_on_hub(app, shell, stamped); });
}

}  // namespace

bool own_mark_ok(const Shell& shell, const url::Url& u) {
  const auto pairs = query_pairs(u);
  const bool marked = std::any_of(pairs.begin(), pairs.end(),
                                  [](const url::FormPair& p) { return p.first == "own"; });
  if (!marked) return true;
  if (shell.backend != BackendKind::OnPremises) return false;
  // The pairs are counted before the search, so a duplicate portal pair cannot pass just because
  // its first value matches.
  const auto portals = std::count_if(pairs.begin(), pairs.end(),
                                     [](const url::FormPair& p) { return p.first == "portal"; });
  if (portals != 1) return false;
  const auto portal = std::find_if(pairs.begin(), pairs.end(),
                                   [](const url::FormPair& p) { return p.first == "portal"; });
  // find_if cannot return end here, because the count above was exactly one.
  return portal->second == shell.portal_origin;
}

Initiator initiator_of(bool is_user_gesture, bool pressed_in_top_frame) {
  // Without a gesture the press location is ignored; the navigation counts as the page's own.
  if (!is_user_gesture) return Initiator::Page;
  return pressed_in_top_frame ? Initiator::PersonInTopFrame : Initiator::Person;
}

bool may_open_outside(Initiator who) { return who != Initiator::Page; }

NavigationDecision decide_navigation(const Shell& shell, std::string_view label, const url::Url& u,
                                     WindowKind kind, Initiator who) {
  // The own-mark check runs before every window kind's rules, so a launcher with a dishonest mark
  // is blocked even where the rules would load launchers.
  if (is_launcher(u) && !own_mark_ok(shell, u)) return decided(Decision::Block);
  // About pages load in every window kind.
  if (is_about_page(u)) return decided(Decision::Allow);
  switch (kind) {
    case WindowKind::Portal:
      return portal_rules(shell, label, u, who);
    case WindowKind::Document:
      return document_rules(shell, u, who);
    case WindowKind::HubWindow:
      return hub_window_rules(shell, u, who);
  }
  // Reached only for a value outside the three window kinds, which is refused.
  return decided(Decision::Block);
}

void carry_out(platform::App& app, const std::shared_ptr<Shell>& shell, const url::Url& u,
               const NavigationDecision& decision, bool carries_press) {
  // Allow, OpenPortalWindow and Block take no action here; whether the address loads is left to
  // the caller's verdict.
  switch (decision.decision) {
    case Decision::OpenDocumentWindow:
      open_document_window(app, shell, u, carries_press);
      return;
    case Decision::OpenExternally:
      open_externally(*shell, u);
      return;
    case Decision::ChooseBackend:
      // A ChooseBackend or MachinesHub decision without its payload does nothing.
      if (decision.backend) store_choice_and_restart(app, *shell, *decision.backend);
      return;
    case Decision::MachinesHub:
      if (decision.pairing_code) on_pairing_link(app, shell, *decision.pairing_code);
      return;
    case Decision::Allow:
    case Decision::OpenPortalWindow:
    case Decision::Block:
      return;
  }
}

platform::NavigationVerdict navigation_verdict(const NavigationDecision& decision,
                                               const platform::NavigationRequest& request) {
  // Only Allow loads. Every other decision, even one already carried out, such as opening a
  // document window, leaves this window ignoring the request, unless the request asks for a
  // download.
  if (decision.decision == Decision::Allow) return platform::NavigationVerdict::Use;
  return request.asks_download ? platform::NavigationVerdict::Download
                               : platform::NavigationVerdict::Ignore;
}

// Passes no press to carry_out, so a window it opens carries none.
bool on_navigation(platform::App& app, const std::shared_ptr<Shell>& shell, std::string_view label,
                   const url::Url& u, WindowKind kind, Initiator who) {
  const NavigationDecision decision = decide_navigation(*shell, label, u, kind, who);
  carry_out(app, shell, u, decision);
  return decision.decision == Decision::Allow;
}

std::function<platform::NavigationVerdict(platform::Window&, const platform::NavigationRequest&)>
navigation_handler(platform::App& app, std::shared_ptr<Shell> shell, std::string label,
                   WindowKind kind) {
  // The shell and label are moved into the closure; the app is captured by reference.
  return [&app, shell = std::move(shell), label = std::move(label), kind](
             platform::Window&, const platform::NavigationRequest& request) {
    // An address the parser refuses is refused too.
    if (!request.parsed) return platform::NavigationVerdict::Ignore;
    // Each request is judged on its own gesture and press flags.
    const Initiator who = initiator_of(request.is_user_gesture, request.pressed_in_top_frame);
    const NavigationDecision decision =
        decide_navigation(*shell, label, *request.parsed, kind, who);
    carry_out(app, shell, *request.parsed, decision, request.carries_press);
    return navigation_verdict(decision, request);
  };
}

std::optional<BackendKind> parse_choice_link(const url::Url& u) {
  if (u.scheme() != "tavrin-backend" || u.host() != std::optional<std::string>("choose") ||
      !empty_or_root_path(u) || u.fragment())
    return std::nullopt;
  const auto pairs = query_pairs(u);
  if (pairs.size() != 1 || pairs[0].first != "backend") return std::nullopt;
  return parse_backend_name(pairs[0].second);
}

// Leaves `it` just past the pair it found, so a second call searches only the pairs after it.
std::optional<std::string> pairing_code_param(std::vector<url::FormPair>::const_iterator& it,
                                              std::vector<url::FormPair>::const_iterator end) {
  while (it != end && it->first != "code") ++it;
  if (it == end) return std::nullopt;
  // Trimming and upper-casing let a lower-case or space-padded code pass the group checks.
  std::string code = ascii_upper(text::trim(it->second));
  ++it;
  return code;
}

// Each group must be exactly four ASCII digits or capital letters; an empty list passes.
bool pairing_groups_ok(const std::vector<std::string>& groups) {
  return std::all_of(groups.begin(), groups.end(), [](const std::string& g) {
    return g.size() == 4 && std::all_of(g.begin(), g.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
  });
}

std::optional<std::string> parse_pairing_link(const url::Url& u) {
  if (u.scheme() != "tavrin-hub" || u.host() != std::optional<std::string>("pair") ||
      !empty_or_root_path(u) || u.fragment())
    return std::nullopt;
  const auto pairs = query_pairs(u);
  auto it = pairs.cbegin();
  auto code = pairing_code_param(it, pairs.cend());
  // A second code pair refuses the link even when both values are the same.
  if (!code || pairing_code_param(it, pairs.cend())) return std::nullopt;
  std::vector<std::string> groups;
  std::size_t start = 0;
  // Splits on each dash; a doubled, leading or trailing dash produces an empty group that fails
  // the checks. For example, "qrv-ab12-cd34-ef56" is upper-cased and splits into QRV, AB12, CD34
  // and EF56.
  while (true) {
    const auto dash = code->find('-', start);
    groups.push_back(
        code->substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  // The first group must be the literal QRV, which is three letters, so only the other three
  // groups get the four-character check.
  if (groups.size() != 4 || groups[0] != "QRV") return std::nullopt;
  if (!pairing_groups_ok({groups.begin() + 1, groups.end()})) return std::nullopt;
  return code;
}

}  // namespace tavrin
