// The release manifest ("latest.json") that the updater fetches:
//
//   {
//     "version": "1.2.0",                          strict SemVer, required
//     "notes": "What changed",                     optional text (or null)
//     "pub_date": "2025-01-31T12:00:00Z",          optional text (RFC 3339)
//     "platforms": {                               required
//       "linux-x86_64": {
//         "url": "https://.../tavrin-hospital-1.2.0-linux-x86_64.tar.gz",   https, required
//         "signature": "untrusted comment: ...\n...\ntrusted comment: ...\n...\n"
//       }                                          the .minisig file's text as it is, required
//     }
//   }
//
// Other members are ignored; other platforms' entries are not read. A member given twice in
// one object makes the manifest invalid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/semver.h"

namespace tavrin::platform {

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // of this platform's archive
  std::string signature;  // its .minisig text
};

// "linux-" followed by the machine this program was built for, e.g. "linux-x86_64".
std::string_view current_platform_key();

// The manifest's release for `platform_key`; a text that is not such a manifest is an error.
[[nodiscard]] Result<ReleaseManifest, std::string> parse_release_manifest(
    std::string_view json_text, std::string_view platform_key);

}  // namespace tavrin::platform
