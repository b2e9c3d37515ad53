// The compiled-in flavour catalogue and the choice of this build's flavour.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tavrin {

enum class Edition { Network, Eska };

struct EskaTarget {
  std::string product_name;
  std::string start_url;
  std::vector<std::string> allowed_origins;
  bool operator==(const EskaTarget&) const = default;
};

struct Flavour {
  std::string id;
  std::string product_name;
  std::string identifier;
  std::string start_url;
  std::vector<std::string> allowed_origins;
  std::vector<std::string> frame_sources;
  bool machines_hub = false;
  bool offline_desk = false;
  // Present when a network build may also serve the Eska portal; choose_target then lets the user
  // pick between them or an own server.
  std::optional<EskaTarget> eska;
  // An Eska edition serves Eska or a stored own server and never asks for a choice.
  Edition edition = Edition::Network;
  bool operator==(const Flavour&) const = default;
};

struct Catalogue {
  std::vector<Flavour> flavours;
  std::vector<std::string> document_hosts;
  std::vector<std::string> eska_document_hosts;
  std::string document_path_prefix;
  std::string support_url;
  std::string website_url;
  std::string copyright;
};

// Declared only, because backend.h defines it and includes this header; this lets network_target
// be declared without a circular include.
struct PortalTarget;

// The error is the JSON reader's text, with line and column.
Result<Catalogue> parse_catalogue(std::string_view text);
// Returns a copy of the first flavour whose identifier matches, or none.
std::optional<Flavour> select_flavour(const Catalogue& catalogue, std::string_view identifier);
Flavour clone_flavour(const Flavour& flavour);
PortalTarget network_target(const Flavour& flavour);
std::vector<std::string> lowercase_hosts(const std::vector<std::string>& hosts);

}  // namespace tavrin
