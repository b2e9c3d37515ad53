/*
 * Decides which portal a launch serves and keeps the user's answer in backend.json in the settings
 * folder. read_stored_choice loads the file and validates it through read_choice. choose_target
 * combines that answer with the flavour's edition and optional Eska section into a PortalTarget,
 * and says whether the user still has to be asked. store_choice writes an answer only when no
 * valid one exists yet. A stored own-server address is checked by own_server_origin both when read
 * and when chosen.
 */
#include "core/state/backend.h"

#include <cstdlib>

#include "build_values.h"
#include "core/state/settings_path.h"
#include "core/state/white_space.h"
#include "url/url.h"
#include "util/ascii.h"
#include "util/fs.h"
#include "util/json_reader.h"
#include "util/utf8.h"

namespace tavrin {
namespace {

constexpr std::string_view kChoiceFile = "backend.json";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The body store_choice writes: one JSON line such as {"version":1,"backend":"eska"} followed by a
// newline.
std::string choice_line(BackendKind kind) {
  return std::string(R"({"version":1,"backend":")") + std::string(backend_kind_text(kind)) +
         "\"}\n";
}

}  // namespace

std::string_view backend_kind_text(BackendKind kind) {
  switch (kind) {
    case BackendKind::Network:
      return "network";
    case BackendKind::Eska:
      return "eska";
    case BackendKind::OnPremises:
      return "on_premises";
  }
  // Reached only when kind holds a value outside the three enumerators.
  std::abort();
}

// Only the two names that stand alone; on_premises is handled in read_choice because it needs an
// address.
std::optional<BackendKind> parse_backend_name(std::string_view name) {
  if (name == "network") return BackendKind::Network;
  if (name == "eska") return BackendKind::Eska;
  return std::nullopt;
}

std::optional<BackendChoice> read_choice(std::string_view bytes) {
  // The whole text must be one JSON object; of a repeated key the last value counts.
  struct Seen {
    bool present = false;
    bool is_string = false;
    std::string text;  // a string's value, or a number's text
    bool is_number = false;
  };
  Seen version, backend, address;
  // Builds a member reader that records one key into its slot. Resetting the slot first lets a
  // repeated key replace whatever its earlier occurrence set. Any value other than a string or
  // number is skipped and leaves the slot present but typeless, so the checks below reject it.
  const auto into = [](Seen& slot) {
    return [&slot](json::Reader& r) -> json::Res<Ok> {
      slot = Seen{true};
      if (r.peek() == json::Kind::String) {
        auto s = r.read_string();
        if (!s) return unexpected(s.error());
        slot.is_string = true;
        slot.text = std::move(*s);
        return Ok{};
      }
      if (r.peek() == json::Kind::Number) {
        auto n = r.read_number();
        if (!n) return unexpected(n.error());
        // A number counts only when integral, so a version written as 1.0 or 1e0 is refused below.
        slot.is_number = n->integral;
        slot.text = n->text;
        return Ok{};
      }
      return r.skip_value();
    };
  };
  const json::Member members[] = {
      {"version", into(version)}, {"backend", into(backend)}, {"address", into(address)}};
  if (!json::read_object(bytes, members, json::Repeated::KeepLast)) return std::nullopt;
  if (!version.present || !version.is_number || version.text != "1") return std::nullopt;
  if (!backend.present || !backend.is_string) return std::nullopt;
  if (backend.text == "on_premises") {
    if (!address.present || !address.is_string) return std::nullopt;
    auto origin = own_server_origin(address.text);
    if (!origin) return std::nullopt;
    return BackendChoice{BackendKind::OnPremises, std::move(*origin)};
  }
  // An address beside network or eska makes the whole file invalid rather than being ignored.
  if (address.present) return std::nullopt;
  const auto kind = parse_backend_name(backend.text);
  if (!kind) return std::nullopt;
  return BackendChoice{*kind, {}};
}

std::optional<std::string> own_server_origin(std::string_view address) {
  // The text must be at most 200 bytes, valid UTF-8 and without leading or trailing white space
  // before it is parsed at all.
  if (address.size() > 200) return std::nullopt;
  if (!is_valid_utf8(address) || text::trim(address) != address) return std::nullopt;
  auto url = url::parse(address);
  if (!url) return std::nullopt;
  if (url->scheme() != "https") return std::nullopt;
  if (!url->username().empty() || !url->password().empty()) return std::nullopt;
  if (!url->path().empty() && url->path() != "/") return std::nullopt;
  if (url->query()) return std::nullopt;
  if (url->fragment()) return std::nullopt;
  if (!url->host()) return std::nullopt;
  const std::string host = ascii_lower(*url->host());
  const std::string domain = ascii_lower(build::kNetworkDomain);
  // The network's own domain and its subdomains are refused, compared in ASCII lower case; a host
  // that ends with the domain text without a dot before it still passes.
  if (host.empty() || host == domain || ends_with(host, "." + domain)) return std::nullopt;
  // The serialized origin has scheme, host and any port but no trailing slash, which
  // own_server_target then adds for the start URL.
  return url->origin().ascii_serialization();
}

PortalTarget own_server_target(std::string_view product_name, std::string_view origin) {
  return PortalTarget{std::string(product_name),
                      std::string(origin) + "/",
                      {std::string(origin)},
                      BackendKind::OnPremises};
}

TargetChoice choose_target(const Flavour& flavour, const std::optional<BackendChoice>& stored) {
  std::optional<BackendChoice> answer = stored;
  // A stored own-server origin that no longer passes the checks counts as no answer at all.
  if (answer && answer->kind == BackendKind::OnPremises && !own_server_origin(answer->origin))
    answer.reset();
  const bool own = answer && answer->kind == BackendKind::OnPremises;

  // The Eska edition never asks: it serves a stored own server, and otherwise its own start URL,
  // even when network or eska was stored.
  if (flavour.edition == Edition::Eska) {
    if (own) return {own_server_target(flavour.product_name, answer->origin), false};
    return {PortalTarget{flavour.product_name, flavour.start_url, flavour.allowed_origins,
                         BackendKind::Eska},
            false};
  }
  // Without an Eska section there is nothing to choose. With one and no valid answer, the network
  // portal opens and asking is set so the user is offered the choice.
  if (!flavour.eska) return {network_target(flavour), false};
  if (!answer) return {network_target(flavour), true};
  switch (answer->kind) {
    case BackendKind::Network:
      return {network_target(flavour), false};
    case BackendKind::Eska:
      return {PortalTarget{flavour.eska->product_name, flavour.eska->start_url,
                           flavour.eska->allowed_origins, BackendKind::Eska},
              false};
    case BackendKind::OnPremises:
      return {own_server_target(flavour.eska->product_name, answer->origin), false};
  }
  std::abort();
}

std::vector<std::string> document_hosts(BackendKind kind, const Catalogue& catalogue) {
  switch (kind) {
    case BackendKind::Network:
      return catalogue.document_hosts;
    case BackendKind::Eska:
      return catalogue.eska_document_hosts;
    case BackendKind::OnPremises:
      return {};
  }
  std::abort();
}

std::optional<BackendChoice> read_stored_choice(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  // A missing or unreadable file and one that fails read_choice both give no answer.
  auto bytes = fs::read_file(fs::join(*folder, kChoiceFile));
  if (!bytes) return std::nullopt;
  return read_choice(*bytes);
}

Result<void, BackendChoiceError> store_choice(const std::optional<std::string>& folder,
                                              BackendKind kind) {
  using E = BackendChoiceError;
  if (!folder) return unexpected(E{E::Kind::NoSettingsFolder, {}});
  const std::string path = fs::join(*folder, kChoiceFile);
  // A file already holding a valid choice is kept and reported as AlreadyChosen; an invalid or
  // unreadable one is overwritten.
  if (auto bytes = fs::read_file(path); bytes && read_choice(*bytes))
    return unexpected(E{E::Kind::AlreadyChosen, {}});
  if (auto made = fs::create_dir_all(*folder, 0777); !made)
    return unexpected(E{E::Kind::Io, made.error()});
  if (auto written = fs::write_file(path, choice_line(kind)); !written)
    return unexpected(E{E::Kind::Io, written.error()});
  return Ok{};
}

}  // namespace tavrin
