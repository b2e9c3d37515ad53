// The app scheme's answers, from the page table compiled into the program.
#pragma once

#include <string_view>

#include "core/state/app_config.h"
#include "shell/page_resolver.h"

namespace tavrin {

// The answer for the path of a request on the app scheme's host: the page's bytes with the
// content type of its table entry and, for an HTML page, the build's page policy (with the
// script hashes) as its Content-Security-Policy header. 404 for a path outside the table.
platform::SchemeResponse app_scheme_response(const AppConfig& config, std::string_view path);

// The resolver the window shell serves the scheme with; it keeps a copy of `config`.
platform::PageResolver app_page_resolver(const AppConfig& config);

}  // namespace tavrin
