// Pop-ups, document windows and links handed to the system.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/navigation_guard.h"
#include "core/state/policy.h"
#include "core/state/shell.h"
#include "shell/app.h"

namespace tavrin {

// The new-window rule for a requested URL.
Decision new_window_decision(const NavigationPolicy& policy, const url::Url& u);
// Answers a page's request for a new window: the params of the window to build next to the
// opener, or none to refuse.
std::optional<platform::WindowSpec> on_new_window(platform::App& app,
                                                  const std::shared_ptr<Shell>& shell,
                                                  const platform::NewWindowRequest& request);
// `carries_press`: the request took a person's press, and the document may download as it opens.
void open_document_window(platform::App& app, const std::shared_ptr<Shell>& shell,
                          const url::Url& u, bool carries_press);
platform::WindowSpec document_window_spec(platform::App& app, const std::shared_ptr<Shell>& shell,
                                          std::string label, const std::string& url);
void open_externally(Shell& shell, const url::Url& u);
// The text handed to the system: the address, and for mailto: without attach/attachment.
std::string outside_address(const url::Url& u);

std::uint64_t next_window_number(Shell& shell);

}  // namespace tavrin
