// Which portal a launch serves, and the backend-choice file that remembers the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/state/flavour.h"
#include "util/result.h"

namespace tavrin {

enum class BackendKind : std::uint8_t { Network = 0, Eska = 1, OnPremises = 2 };
std::string_view backend_kind_text(BackendKind kind);

struct PortalTarget {
  std::string product_name;
  std::string start_url;
  std::vector<std::string> allowed_origins;
  BackendKind backend = BackendKind::Network;
  bool operator==(const PortalTarget&) const = default;
};

// The stored answer: Network, Eska, or an own server with its origin text.
struct BackendChoice {
  BackendKind kind = BackendKind::Network;
  std::string origin;  // OnPremises only
  bool operator==(const BackendChoice&) const = default;
};

struct BackendChoiceError {
  enum class Kind { AlreadyChosen, NoSettingsFolder, Io } kind;
  std::string message;  // Io only
};

struct TargetChoice {
  PortalTarget target;
  bool asking = false;
};

std::optional<BackendChoice> read_choice(std::string_view bytes);
std::optional<BackendKind> parse_backend_name(std::string_view name);
std::optional<std::string> own_server_origin(std::string_view address);
TargetChoice choose_target(const Flavour& flavour, const std::optional<BackendChoice>& answer);
PortalTarget own_server_target(std::string_view product_name, std::string_view origin);
std::vector<std::string> document_hosts(BackendKind kind, const Catalogue& catalogue);
// The answer kept in backend.json of the settings folder (none: no folder), read leniently.
std::optional<BackendChoice> read_stored_choice(const std::optional<std::string>& folder);
Result<void, BackendChoiceError> store_choice(const std::optional<std::string>& folder,
                                              BackendKind kind);

}  // namespace tavrin
