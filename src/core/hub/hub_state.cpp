#include "core/hub/hub_state.h"

#include "core/hub/json_object.h"
#include "core/hub/text.h"

namespace tavrin::hub {

Result<HubState> read_hub_state(std::string_view text) {
  HubState s;
  auto read = read_object(text, [&](std::string_view key, json::Reader& r) -> Result<Ok> {
    if (key == "mode") return read_into(r, s.mode);
    if (key == "orthanc_needed") return read_into(r, s.orthanc_needed);
    if (key == "agent_state") return read_into(r, s.agent_state);
    if (key == "paired") return read_into(r, s.paired);
    if (key == "facility") return read_into(r, s.facility);
    if (key == "hub_state") return read_into(r, s.hub_state);
    if (key == "pending") {
      auto n = r.read_number();
      if (!n) return unexpected(n.error().text());
      const auto v = n->as_u64();
      if (!v)
        return unexpected(
            r.error_at_value("invalid value: `" + n->text + "`, expected u64").text());
      s.pending = *v;
      return Ok{};
    }
    return skip(r);
  });
  if (!read) return unexpected(read.error());
  return s;
}

Result<Answer> read_answer(std::string_view text) {
  std::optional<bool> ok;
  std::optional<std::string> config;
  auto read = read_object(text, [&](std::string_view key, json::Reader& r) -> Result<Ok> {
    if (key == "ok") return read_into(r, ok.emplace());
    if (key == "orthanc_config") return read_into(r, config.emplace());
    return skip(r);
  });
  if (!read) return unexpected(read.error());
  if (!ok) return unexpected("missing field `ok`");
  if (!config) return unexpected("missing field `orthanc_config`");
  return Answer{*ok, std::move(*config)};
}

std::optional<std::string> setup_answer(std::string_view output) {
  const std::string text = utf8_lossy(output);
  const auto lines = split_lines(text);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trim_start(*it);
    if (line.empty() || line.front() != '{') continue;
    auto answer = read_answer(line);
    if (answer && answer->ok) return std::move(answer->orthanc_config);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string last_line(std::string_view output) {
  const std::string text = utf8_lossy(output);
  const auto lines = split_lines(text);
  return lines.empty() ? std::string() : std::string(lines.back());
}

}  // namespace tavrin::hub
