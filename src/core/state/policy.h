// Pure tests applied to a parsed URL before a window loads it, opens a window for it, lets a
// download through, zooms it or trusts a command from it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/state/shell.h"
#include "url/url.h"
#include "util/app_page_address.h"

namespace tavrin {

enum class Decision : std::uint8_t {
  Allow = 0,
  OpenPortalWindow = 1,
  OpenDocumentWindow = 2,
  OpenExternally = 3,
  Block = 4,
  MachinesHub = 5,
  ChooseBackend = 6,
};

bool is_allowed_origin(const std::vector<url::Origin>& allowed, const url::Url& u);
bool is_allowed_blob(const std::vector<url::Origin>& allowed, const url::Url& u);
bool is_launcher(const url::Url& u);
bool is_document_link(const NavigationPolicy& policy, const url::Url& u);
bool is_about_page(const url::Url& u);
bool is_frame_source(const std::vector<url::Url>& frame_sources, const url::Url& u);
Decision external_decision(const url::Url& u);

}  // namespace tavrin
