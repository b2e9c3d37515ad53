// Opening outside: hands a URL to the system's default handler (implemented in
// shell/linux/opener.cpp).
#pragma once

#include <string>

namespace tavrin::shell {

// Returns at once; the handler runs and is waited for on a thread of its own.
void open_outside(const std::string& url);

}  // namespace tavrin::shell
