// The hub's settings record, its file hub.json, and the three folders the hub works with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/home_folders.h"
#include "util/result.h"

namespace tavrin::hub {

struct Settings {
  bool enabled = false;
  std::optional<std::string> data_dir;     // overrides the hub data folder
  std::optional<std::string> storage_dir;  // where full-quality images go
  bool firewall = false;                   // carried through every rewrite, never acted on
  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFile = "hub.json";
inline constexpr std::string_view kAgentProgram = "tavrin-orrel-hub";

// Parses hub.json. The error is the reader's text.
Result<Settings> read_hub_settings(std::string_view text);

// The written form of hub.json: six lines, no final line break. None when a path is not UTF-8.
std::optional<std::string> compose_hub_settings(const Settings& settings);

// The settings read at setup from hub.json in `folder`; the defaults when there is no folder,
// the file cannot be read or it is not a valid record.
Settings load_hub_settings(const std::optional<std::string>& folder);

// `Library/Application Support/<identifier>` under the user's home folder (HOME when set and
// not empty, else the account's home in the user database); none when there is no home.
std::optional<std::string> hub_settings_folder(const platform::HomeFolders& home,
                                               std::string_view identifier);

// `data_dir` when set, else HOME (or /tmp) then `Library/Application Support/Tavrin Hospital/Hub`.
std::string hub_data_dir(const platform::HomeFolders& home, const Settings& settings);

// The folder `hub` of the app's resources folder, when the agent program in it is a regular
// file (links followed); none otherwise, or when the resources folder is unknown.
std::optional<std::string> hub_resources_dir(const std::optional<std::string>& app_resources);

}  // namespace tavrin::hub
