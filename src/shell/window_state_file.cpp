/*
 * Reads and writes the window-state file as a JSON object keyed by window label. Parsing keeps an
 * entry only when it has integer width and height in 1..32767; it keeps a position only when both
 * x and y are in range, and it reads each flag as false unless it is the boolean true.
 * WindowStateStore loads the file once, when it is built. get and put then work only on memory,
 * and save writes the whole map back.
 */
#include "shell/window_state_file.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "util/fs.h"
#include "util/json_document.h"

namespace tavrin::platform {
namespace {

using nlohmann::json;

// Sizes and places an X11 window can have; anything else is a broken entry.
constexpr long long kMaxSize = 32767;
constexpr long long kMinCoord = -32768;
constexpr long long kMaxCoord = 32767;

// A float such as 800.0 or a string such as "800" counts as absent, since is_number_integer
// rejects both.
std::optional<long long> integer(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

// Anything but the JSON boolean true reads as false, including 1 and "true".
bool flag(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

std::optional<WindowGeometry> parse_entry(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto width = integer(entry, "width");
  const auto height = integer(entry, "height");
  if (!width || !height || *width < 1 || *width > kMaxSize || *height < 1 || *height > kMaxSize)
    return std::nullopt;
  WindowGeometry g;
  g.width = static_cast<int>(*width);
  g.height = static_cast<int>(*height);
  const auto x = integer(entry, "x");
  const auto y = integer(entry, "y");
  // A half-given or out-of-range position drops both coordinates, which keeps the both-or-neither
  // rule, while the size still counts; x=10 with y=40000 gives a window with no position.
  if (x && y && *x >= kMinCoord && *x <= kMaxCoord && *y >= kMinCoord && *y <= kMaxCoord) {
    g.x = static_cast<int>(*x);
    g.y = static_cast<int>(*y);
  }
  g.maximized = flag(entry, "maximized");
  g.fullscreen = flag(entry, "fullscreen");
  return g;
}

}  // namespace

WindowGeometries parse_window_states(std::string_view text) {
  WindowGeometries out;
  // A label that appears twice keeps its last entry. Text that fails to parse, or whose top level
  // is not an object, yields an empty map.
  const auto doc = tavrin::json::parse_document(
      text, {.max_depth = 8, .repeated = tavrin::json::Repeated::KeepLast});
  if (!doc || !doc->is_object()) return out;
  for (const auto& [label, entry] : doc->items()) {
    if (auto g = parse_entry(entry)) out.emplace(label, *g);
  }
  return out;
}

std::string serialize_window_states(const WindowGeometries& states) {
  json doc = json::object();
  for (const auto& [label, g] : states) {
    json entry = {{"width", g.width}, {"height", g.height}};
    // Coordinates are written only as a pair, so a parse of this output gets the same position
    // back.
    if (g.x && g.y) {
      entry["x"] = *g.x;
      entry["y"] = *g.y;
    }
    entry["maximized"] = g.maximized;
    entry["fullscreen"] = g.fullscreen;
    doc[label] = std::move(entry);
  }
  return doc.dump();
}

WindowStateStore::WindowStateStore(std::filesystem::path file) : file_(std::move(file)) {
  // A file that cannot be read (a folder, a FIFO, too large) is no file.
  if (const auto text = fs::read_file(file_.string())) states_ = parse_window_states(*text);
}

std::optional<WindowGeometry> WindowStateStore::get(std::string_view label) const {
  const auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateStore::put(std::string_view label, const WindowGeometry& geometry) {
  // Replaces any earlier entry for the label; nothing reaches the disk until save.
  states_.insert_or_assign(std::string(label), geometry);
}

Result<void, std::string> WindowStateStore::save() const {
  std::error_code ec;
  // The error code is not checked; save's result comes from the write alone.
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (auto written = fs::write_file(file_.string(), serialize_window_states(states_)); !written)
    return unexpected("cannot write " + file_.string() + ": " + written.error());
  return Ok{};
}

}  // namespace tavrin::platform
