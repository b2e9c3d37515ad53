// The updater's HTTPS fetches through libcurl: HTTPS only (redirects included), the peer and
// host name verified, the proxy taken from the usual environment variables (https_proxy,
// no_proxy, ...), time-outs and a size cap so that a stalled or endless answer ends in an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tavrin::platform::updater_http {

struct FetchLimits {
  std::size_t max_bytes;
  long total_seconds;  // the whole transfer
};

inline constexpr FetchLimits kManifestLimits{1 << 20, 60};
inline constexpr FetchLimits kArchiveLimits{std::size_t{1} << 30, 30 * 60};

// Success when `url` is an absolute https URL.
[[nodiscard]] Result<void, std::string> check_https_url(std::string_view url);

// The body of a 2xx answer to a GET of `url`; any other status is an error. `extra_ca_file`
// adds one trusted CA file to the system's (test binaries only).
[[nodiscard]] Result<std::vector<std::uint8_t>, std::string> https_get(
    std::string_view url, const FetchLimits& limits,
    const std::optional<std::filesystem::path>& extra_ca_file);

}  // namespace tavrin::platform::updater_http
