// The navigation guard: every navigation of every frame of every window asks it first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/policy.h"
#include "core/state/shell.h"
#include "shell/app.h"
#include "url/form_urlencoded.h"

namespace tavrin {

enum class WindowKind : std::uint8_t { Portal = 0, Document = 1, HubWindow = 2 };

// Who started a navigation: the person (a click or key in that window), the person through a
// link pressed in the window's top frame, or the page on its own (a frame's address, a timer,
// a refresh, a script, a form sent by script).
enum class Initiator : std::uint8_t { Page = 0, Person = 1, PersonInTopFrame = 2 };
Initiator initiator_of(bool is_user_gesture, bool pressed_in_top_frame = false);
// Only an address the person asked for goes to the system's handler; a page on its own may
// not open programs on the computer.
bool may_open_outside(Initiator who);

// What the guard decided about one navigation, with what carrying it out needs beside the
// address asked about (which the caller holds: a page's address may be 100 KB, not to be copied).
struct NavigationDecision {
  Decision decision = Decision::Block;      // Allow, Block, OpenDocumentWindow, OpenExternally,
                                            // ChooseBackend or MachinesHub
  std::optional<BackendKind> backend;       // ChooseBackend: the choice to store
  std::optional<std::string> pairing_code;  // MachinesHub: the code of the pairing link
};

// The guard's rules; decides only, acts on nothing.
// An outside address that the page asked for on its own is refused (Block).
NavigationDecision decide_navigation(const Shell& shell, std::string_view label, const url::Url& u,
                                     WindowKind kind, Initiator who = Initiator::Page);
// The one place a decision about `u` is carried out (restart, store, start the hub, open a
// window, hand to the system). `carries_press`: the request took a person's press, which a
// window it opens carries.
void carry_out(platform::App& app, const std::shared_ptr<Shell>& shell, const url::Url& u,
               const NavigationDecision& decision, bool carries_press = false);

// What the window does with `request` once `decision` is carried out: an allowed address
// loads; a refused `<a download>` of a blob: or data: address is the download it asks for.
platform::NavigationVerdict navigation_verdict(const NavigationDecision& decision,
                                               const platform::NavigationRequest& request);
// Decides and carries out; true when the address loads.
bool on_navigation(platform::App& app, const std::shared_ptr<Shell>& shell, std::string_view label,
                   const url::Url& u, WindowKind kind, Initiator who = Initiator::Page);
// The handler a window's params carries: asks the guard about the address the shell parsed.
std::function<platform::NavigationVerdict(platform::Window&, const platform::NavigationRequest&)>
navigation_handler(platform::App& app, std::shared_ptr<Shell> shell, std::string label,
                   WindowKind kind);

std::optional<BackendKind> parse_choice_link(const url::Url& u);
std::optional<std::string> parse_pairing_link(const url::Url& u);
// Advances `it` to the next pair named "code" and gives its value trimmed and upper-cased.
std::optional<std::string> pairing_code_param(std::vector<url::FormPair>::const_iterator& it,
                                              std::vector<url::FormPair>::const_iterator end);
bool pairing_groups_ok(const std::vector<std::string>& groups);
// The built-in page's own-server mark is honest.
bool own_mark_ok(const Shell& shell, const url::Url& u);

}  // namespace tavrin
