/*
 * Reads and writes hub.json and works out the hub's folders. Parsing refuses repeated keys,
 * composing escapes paths with json_string, and loading falls back to the defaults on any failure.
 * The folder functions use HOME first and the account's home folder second.
 */
#include "core/hub/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/hub/lines.h"
#include "core/state/backend.h"
#include "core/state/settings_path.h"
#include "util/fs.h"
#include "util/json_reader.h"
#include "util/utf8.h"

namespace tavrin::hub {
namespace {

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// An unset path is written as the literal null.
std::string json_path(const std::optional<std::string>& path) {
  return path ? json_string(*path) : "null";
}

std::string_view json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

Result<Settings> read_hub_settings(std::string_view text) {
  using json::member_into;
  Settings s;
  const json::Member members[] = {
      member_into("enabled", s.enabled),
      member_into("data_dir", s.data_dir),
      member_into("storage_dir", s.storage_dir),
      member_into("firewall", s.firewall),
  };
  // Any key twice makes the whole text invalid.
  if (auto read = json::read_object(text, members, json::Repeated::Refuse); !read)
    return unexpected(read.error().text());
  return s;
}

std::optional<std::string> compose_hub_settings(const Settings& s) {
  // json_string passes non-UTF-8 bytes through unchanged, so a record with such a path is refused
  // instead.
  if ((s.data_dir && !is_valid_utf8(*s.data_dir)) ||
      (s.storage_dir && !is_valid_utf8(*s.storage_dir)))
    return std::nullopt;
  std::string out = "{\n";
  out += "  \"enabled\": " + std::string(json_bool(s.enabled)) + ",\n";
  out += "  \"data_dir\": " + json_path(s.data_dir) + ",\n";
  out += "  \"storage_dir\": " + json_path(s.storage_dir) + ",\n";
  // The last member has no trailing comma, and the closing brace ends the text without a line
  // break.
  out += "  \"firewall\": " + std::string(json_bool(s.firewall)) + "\n";
  out += "}";
  return out;
}

Settings load_hub_settings(const std::optional<std::string>& folder) {
  if (!folder) return {};
  const auto text = fs::read_file(fs::join(*folder, kSettingsFile));
  // An unreadable file and an invalid record both give the defaults, so a broken hub.json reads as
  // turned off.
  if (!text) return {};
  return read_hub_settings(*text).value_or(Settings{});
}

std::optional<std::string> hub_settings_folder(const platform::HomeFolders& home,
                                               std::string_view identifier) {
  if (auto variable = home.home_variable()) return settings_folder_under(variable, identifier);
  // No HOME: the account's own home folder stands in for it.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
      identifier == "..")
    return std::nullopt;
  const auto account = home.account_home();
  if (!account) return std::nullopt;
  return fs::join(application_support(*account), identifier);
}

std::string hub_data_dir(const platform::HomeFolders& home, const Settings& settings) {
  if (settings.data_dir) return *settings.data_dir;
  // Without HOME the data folder falls under /tmp, giving /tmp/Library/Application Support/Tavrin
  // Hospital/Hub.
  const std::string base = home.home_variable().value_or("/tmp");
  return fs::join(fs::join(application_support(base), "Tavrin Hospital"), "Hub");
}

std::optional<std::string> hub_resources_dir(const std::optional<std::string>& app_resources) {
  if (!app_resources) return std::nullopt;
  std::string dir = fs::join(*app_resources, "hub");
  struct stat st {};
  // stat follows links, so a link to a regular file counts; a folder or a missing program gives
  // none.
  if (::stat(fs::join(dir, kAgentProgram).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return dir;
}

}  // namespace tavrin::hub
