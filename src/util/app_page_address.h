// The scheme on which the shell serves the program's built-in pages, named once for the core
// and the shell alike.
#pragma once

#include <string_view>

namespace tavrin {

inline constexpr std::string_view kAppScheme = "tavrin-app";
inline constexpr std::string_view kAppHost = "localhost";

// A built-in page's address: the app scheme on its host, no port, no credentials. Takes the
// parsed address (url::Url), which this layer cannot name.
template <class ParsedUrl>
bool is_app_page(const ParsedUrl& u) {
  return u.scheme() == kAppScheme && u.host() && *u.host() == kAppHost && !u.port() &&
         !u.includes_credentials();
}

}  // namespace tavrin
