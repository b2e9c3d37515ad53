// The app scheme on a WebKit web context, answered from the program's page resolver.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/page_resolver.h"

namespace tavrin::platform {

// Registers kAppScheme as a secure scheme (its pages are secure contexts, so Web Crypto and
// the storage APIs work) and answers it from `resolver` (404 everywhere without one).
void register_app_scheme(WebKitWebContext* context, PageResolver resolver);

// An address on the app scheme's own host, without port or credentials: a built-in page.
bool is_app_page(std::string_view uri);

// Main thread, as a document commits in `view`'s main frame: whether the app's files may go to
// the view's page from now on (only while that document is a built-in page). Until the first
// commit (a new window's empty document, a pop-up left at about:blank) they do not.
void page_committed_in(WebKitWebView* view);

}  // namespace tavrin::platform
