// The update helper (tavrin-update): the program runs it for each check and each install, so
// that the network, signature and archive libraries are never loaded into the program itself.
// It reads one request on its standard input, does the updater's work and writes one answer on
// its standard output (shell/linux/updater_protocol.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::platform {

struct HelperRules {
  // The program's helper replaces only the install tree that it lies in, and trusts no
  // certificate beyond the system's. Test helpers are pointed at other trees and servers.
  bool own_tree_only = true;
  bool extra_ca_allowed = false;
};

// The answer to one request; a request that is not one, or that the rules refuse, is answered
// with an error.
[[nodiscard]] std::string answer_request(std::string_view request, const HelperRules& rules);

// The install tree of a helper at `exe`: <root>/libexec/tavrin-desktop/tavrin-update.
[[nodiscard]] Result<std::filesystem::path, std::string> tree_of_helper(
    const std::filesystem::path& exe);

// The helper's main: no arguments, the request on standard input, the answer on standard output.
int run_update_helper(int argc, char** argv, const HelperRules& rules);

}  // namespace tavrin::platform
