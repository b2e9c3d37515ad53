# Build-time inputs compiled into the program: the flavour catalogue (with the build values filled
# in), the build values themselves and each flavour's build identity. Nothing here is read from
# disk at run time.

# A byte array literal of a file's contents, as "0x..,0x..," text.
function(tavrin_bytes_literal file out_var)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

configure_file(${CMAKE_SOURCE_DIR}/flavours.json ${GEN}/flavours.json @ONLY)
tavrin_bytes_literal(${GEN}/flavours.json FLAVOURS_BYTES)
file(CONFIGURE OUTPUT ${GEN}/flavours_json.cpp CONTENT [=[
// Generated from flavours.json; do not edit.
#include "core/state/embedded.h"
namespace {
constexpr unsigned char kBytes[] = {@FLAVOURS_BYTES@ 0x00};
}
namespace tavrin {
std::string_view embedded_flavours_json() {
  return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};
}
}  // namespace tavrin
]=] @ONLY)

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_values.h.in ${GEN}/build_values.h @ONLY)

# The built-in page table: every file of offline/ that the pages are made of.
set(TAVRIN_PAGES
    /index.html /offline.js /offline.css /choose.html /choose.js /choose.css /tavrin-logo.png
    /desk/index.html /desk/desk.css /desk/lib/app.js /desk/lib/page.js /desk/lib/words.js
    /desk/lib/dom.js /desk/lib/session.js /desk/lib/portal_trip.js /desk/lib/screens.js
    /desk/lib/form_words.js /desk/lib/forms.js /desk/lib/revocation.js /desk/lib/policy.js /desk/lib/cash.js
    /desk/lib/search.js /desk/lib/rescue.js /desk/lib/store.js /desk/lib/store_rows.js
    /desk/lib/store_outbox.js /desk/lib/store_people.js /desk/lib/store_removal.js /desk/lib/custody.js
    /desk/lib/pin.js /desk/lib/clock.js /desk/lib/seal.js /desk/lib/outbox.js /desk/lib/item_list.js
    /desk/lib/numbers.js /desk/lib/handoff.js)
set(page_files "")
foreach(p IN LISTS TAVRIN_PAGES)
  list(APPEND page_files ${CMAKE_SOURCE_DIR}/offline${p})
endforeach()
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_executable(embed_pages tools/embed_pages.cpp)
target_include_directories(embed_pages PRIVATE src)
target_link_libraries(embed_pages PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)
add_custom_command(OUTPUT ${GEN}/pages.cpp
                   COMMAND embed_pages ${CMAKE_SOURCE_DIR}/offline ${GEN}/pages.cpp ${TAVRIN_DOMAIN}
                           ${TAVRIN_PAGES}
                   DEPENDS embed_pages ${page_files}
                   COMMENT "Compressing the built-in pages")

set(TAVRIN_GENERATED_SRC ${GEN}/flavours_json.cpp ${GEN}/pages.cpp)

# One build identity per flavour, from flavours/<id>.conf.json.
file(GLOB conf_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/flavours/*.conf.json)
set(TAVRIN_FLAVOURS "")
foreach(conf IN LISTS conf_files)
  get_filename_component(id ${conf} NAME)
  string(REPLACE ".conf.json" "" id ${id})
  list(APPEND TAVRIN_FLAVOURS ${id})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${conf})
  file(READ ${conf} json)
  string(CONFIGURE "${json}" json @ONLY)
  string(JSON product GET "${json}" productName)
  string(JSON identifier GET "${json}" identifier)
  string(JSON version GET "${json}" version)
  string(JSON endpoint GET "${json}" plugins updater endpoints 0)
  string(JSON install_mode GET "${json}" plugins updater windows installMode)
  # The capability grants: commands of the build's own manifest given to a window and to the
  # built-in pages only. At most one capability per build in this layout.
  string(JSON ncap LENGTH "${json}" app security capabilities)
  set(grants "")
  set(cap_windows "")
  set(cap_name "")
  if(ncap GREATER 0)
    string(JSON cap_name GET "${json}" app security capabilities 0 identifier)
    string(JSON nperm LENGTH "${json}" app security capabilities 0 permissions)
    math(EXPR last "${nperm} - 1")
    foreach(i RANGE ${last})
      string(JSON p GET "${json}" app security capabilities 0 permissions ${i})
      string(APPEND grants "\"${p}\",")
    endforeach()
    string(JSON nwin LENGTH "${json}" app security capabilities 0 windows)
    math(EXPR last "${nwin} - 1")
    foreach(i RANGE ${last})
      string(JSON w GET "${json}" app security capabilities 0 windows ${i})
      string(APPEND cap_windows "\"${w}\",")
    endforeach()
  endif()
  set(icon32 ${CMAKE_SOURCE_DIR}/icons/${id}/32x32.rgba)
  if(EXISTS ${icon32})
    tavrin_bytes_literal(${icon32} ICON_BYTES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon32})
  else()
    set(ICON_BYTES "")
  endif()
  # The window icons in the hicolor sizes come from the build (icon_sizes); a build without the
  # GTK shell shows no window and has none.
  if(NOT TAVRIN_WITH_GTK)
    file(CONFIGURE OUTPUT ${GEN}/window_icons_${id}.inc
         CONTENT "constexpr std::span<const tavrin::WindowIconPixels> kWindowIcons{};\n")
  endif()
  file(CONFIGURE OUTPUT ${GEN}/identity_${id}.cpp CONTENT [=[
// Generated from flavours/@id@.conf.json; do not edit.
#include "core/state/config.h"
namespace {
constexpr std::string_view kGrants[] = {@grants@ ""};
constexpr std::string_view kWindows[] = {@cap_windows@ ""};
constexpr unsigned char kIcon[] = {@ICON_BYTES@ 0x00};
#include "window_icons_@id@.inc"
}  // namespace
namespace tavrin {
const BuildIdentity kBuildIdentity{
    .flavour_id = "@id@",
    .product_name = "@product@",
    .identifier = "@identifier@",
    .version = "@version@",
    .package_name = "tavrin-desktop",
    .update_endpoint = "@endpoint@",
    .updater_pubkey = "@TAVRIN_UPDATER_PUBKEY@",
    .install_mode = "@install_mode@",
    .capability_name = "@cap_name@",
    .capability_windows = {kWindows, sizeof kWindows / sizeof kWindows[0] - 1},
    .capability_grants = {kGrants, sizeof kGrants / sizeof kGrants[0] - 1},
    .window_icon_rgba = {kIcon, sizeof kIcon - 1},
    .window_icons = kWindowIcons,
};
}  // namespace tavrin
]=] @ONLY)
endforeach()
