// The build identity that each flavour's program carries.
#pragma once
#include <span>
#include <string_view>

namespace tavrin {

// One size of the window icon: size x size RGBA pixels, rows top to bottom.
struct WindowIconPixels {
  unsigned size;
  std::string_view rgba;
};

struct BuildIdentity {
  std::string_view flavour_id;
  std::string_view product_name;
  std::string_view identifier;
  std::string_view version;
  std::string_view package_name;
  std::string_view update_endpoint;
  std::string_view updater_pubkey;  // base64 of the two-line minisign public key file
  std::string_view install_mode;
  // The one capability a build may carry: its commands, granted to these windows and to the
  // built-in pages only.
  std::string_view capability_name;
  std::span<const std::string_view> capability_windows;
  std::span<const std::string_view> capability_grants;
  std::span<const unsigned char> window_icon_rgba;  // 32x32 RGBA
  // The window icon in the hicolor sizes, scaled when the program was built.
  std::span<const WindowIconPixels> window_icons;
};

// Defined once per program, from its flavours/<id>.conf.json.
extern const BuildIdentity kBuildIdentity;

}  // namespace tavrin
