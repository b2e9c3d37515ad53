/*
 * Keeps the zoom preference as a small JSON file in the settings folder, turns zoom menu ids into
 * new zoom levels, and builds the support and website menu texts. load_prefs falls back to 1.0
 * when the folder, the file or the parse fails. read_prefs keeps any value it accepts within 0.5
 * to 2.0, and prefs_text writes the shape that read_prefs reads back.
 */
#include "core/menu.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/backend.h"
#include "core/json_reader.h"
#include "url/url.h"
#include "util/fs.h"

namespace tavrin {
namespace {

constexpr std::string_view kPrefsFile = "preferences.json";

std::optional<double> number_value(json::Reader& r) {
  auto n = r.read_number();
  if (!n) return std::nullopt;
  // The reader's number text goes through strtod unchecked; a huge literal such as 1e999 becomes
  // infinity, and read_prefs turns that into 1.0.
  return std::strtod(n->text.c_str(), nullptr);
}

std::optional<double> read_zoom_record(json::Reader& r) {
  std::optional<double> zoom;
  // Two shapes are accepted: a one-element array such as [1.25], or an object with at most one
  // "zoom" key whose other keys are skipped.
  if (r.peek() == json::Kind::Array) {
    if (!r.begin_array()) return std::nullopt;
    auto more = r.has_element();
    if (!more || !*more) return std::nullopt;
    zoom = number_value(r);
    if (!zoom) return std::nullopt;
    auto end = r.has_element();
    // A second array element rejects the whole record.
    if (!end || *end) return std::nullopt;
    return zoom;
  }
  if (!r.begin_object()) return std::nullopt;
  bool seen = false;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::nullopt;
    if (!*key) break;
    if (**key != "zoom") {
      if (!r.skip_value()) return std::nullopt;
      continue;
    }
    // A repeated zoom key rejects the record, and an object with no zoom key returns empty.
    if (seen) return std::nullopt;
    seen = true;
    zoom = number_value(r);
    if (!zoom) return std::nullopt;
  }
  return zoom;
}

}  // namespace

std::optional<double> read_prefs(std::string_view bytes) {
  json::Reader r(bytes);
  auto zoom = read_zoom_record(r);
  // Trailing content after the record rejects it too.
  if (!zoom || !r.expect_end()) return std::nullopt;
  if (!std::isfinite(*zoom)) return 1.0;
  // Values are clamped, so 3 reads as 2.0 and 0.1 reads as 0.5.
  if (*zoom < 0.5) return 0.5;
  if (*zoom > 2.0) return 2.0;
  return zoom;
}

std::string prefs_text(double zoom) {
  std::string number = "null";
  if (std::isfinite(zoom)) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, zoom, std::chars_format::fixed);
    number.assign(buf, r.ptr);
    // Fixed notation can print a whole number without a point, so 2 is written as "2.0"; a
    // non-finite zoom is written as null.
    if (number.find('.') == std::string::npos) number += ".0";
  }
  return "{\n  \"zoom\": " + number + "\n}";
}

double load_prefs(std::string_view identifier) {
  const auto folder = settings_folder(identifier);
  if (!folder) return 1.0;
  const auto bytes = fs::read_file(fs::join(*folder, kPrefsFile));
  if (!bytes) return 1.0;
  return read_prefs(*bytes).value_or(1.0);
}

void save_prefs(std::string_view identifier, double zoom) {
  const auto folder = settings_folder(identifier);
  if (!folder) return;
  (void)fs::create_dir_all(*folder, 0777);
  (void)fs::write_file(fs::join(*folder, kPrefsFile), prefs_text(zoom));
}

double step_zoom(std::string_view id, double current) {
  if (id == "zoom-in") {
    // Zoom in picks the first step above current plus the tolerance; past the last step it returns
    // 2.0. Zoom out mirrors this from the top, ending at 0.5. Any other unknown id keeps current.
    for (const double s : ZOOM_STEPS)
      if (s > current + kZoomTolerance) return s;
    return 2.0;
  }
  if (id == "zoom-out") {
    for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
      if (*it < current - kZoomTolerance) return *it;
    return 0.5;
  }
  if (id == "zoom-reset") return 1.0;
  return current;
}

std::string website_host(const Catalogue& catalogue) {
  auto u = url::parse(catalogue.website_url);
  // An unparseable or hostless website address gives an empty host, which makes the Eska text end
  // in "on ".
  return u && u->host() ? *u->host() : std::string();
}

std::string support_item_text(const Catalogue& catalogue, Edition edition) {
  std::string mail = catalogue.support_url;
  // "mailto:" is removed only when it stands at the very start.
  if (mail.rfind("mailto:", 0) == 0) mail.erase(0, 7);
  return std::string(edition == Edition::Eska ? "Tavrin Eska Support (" : "Tavrin Support (") +
         mail + ")";
}

std::string website_item_text(const Catalogue& catalogue, Edition edition) {
  if (edition == Edition::Network) return "Tavrin Website";
  return "Tavrin Eska on " + website_host(catalogue);
}

}  // namespace tavrin
