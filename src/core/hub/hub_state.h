// What the supervisor reads from the hub agent (its state file and its set-up answer) and what it
// publishes for the tray.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tavrin::hub {

// hub-state.json, written by the agent in the data folder.
struct HubState {
  std::string mode;
  bool orthanc_needed = true;
  std::string agent_state;
  bool paired = false;
  std::optional<std::string> facility;
  std::optional<std::string> hub_state;
  std::uint64_t pending = 0;
  bool operator==(const HubState&) const = default;
};

// The set-up run's reply.
struct Answer {
  bool ok = false;
  std::string orthanc_config;
  bool operator==(const Answer&) const = default;
};

// The supervisor's published status; the initial value has no state, no error, nothing running.
struct HubStatus {
  std::optional<HubState> state;
  std::optional<std::string> error;
  bool agent_running = false;
  bool orthanc_running = false;
  std::optional<pid_t> agent_pid;  // the running agent's process
  bool operator==(const HubStatus&) const = default;
};

inline constexpr std::string_view kStateFile = "hub-state.json";

// The errors are the reader's text.
Result<HubState> read_hub_state(std::string_view text);
Result<Answer> read_answer(std::string_view text);

// The image server's settings from a successful set-up's standard output: the last line that
// begins with "{" (after leading white space) decides alone, and must be an Answer with `ok`.
std::optional<std::string> setup_answer(std::string_view output);

// The last line of a failed set-up's standard error, empty when it wrote none.
std::string last_line(std::string_view output);

}  // namespace tavrin::hub
