/*
 * Parses the agent's JSON: the state file into HubState and the set-up reply into Answer, both
 * refusing repeated keys. It also picks the answer, or the last line, out of a program's raw
 * output after replacing invalid UTF-8. Fields of HubState absent from the text keep their
 * defaults, while Answer requires both of its fields.
 */
#include "core/hub/hub_state.h"

#include "core/hub/lines.h"
#include "core/state/white_space.h"
#include "util/json_reader.h"
#include "util/utf8.h"

namespace tavrin::hub {

Result<HubState> read_hub_state(std::string_view text) {
  using json::member_into;
  HubState s;
  // `pending` is read by hand as a number. A value that as_u64 refuses fails with an error quoting
  // the number's text.
  const auto pending = [&s](json::Reader& r) -> json::Res<Ok> {
    auto n = r.read_number();
    if (!n) return unexpected(n.error());
    const auto v = n->as_u64();
    if (!v) return unexpected(r.error_at_value("invalid value: `" + n->text + "`, expected u64"));
    s.pending = *v;
    return Ok{};
  };
  const json::Member members[] = {
      member_into("mode", s.mode),
      member_into("orthanc_needed", s.orthanc_needed),
      member_into("agent_state", s.agent_state),
      member_into("paired", s.paired),
      member_into("facility", s.facility),
      member_into("hub_state", s.hub_state),
      {"pending", pending},
  };
  // Any key twice makes the whole text invalid.
  if (auto read = json::read_object(text, members, json::Repeated::Refuse); !read)
    return unexpected(read.error().text());
  return s;
}

Result<Answer> read_answer(std::string_view text) {
  std::optional<bool> ok;
  std::optional<std::string> config;
  const json::Member members[] = {
      {"ok", [&ok](json::Reader& r) { return json::read_into(r, ok.emplace()); }},
      {"orthanc_config",
       [&config](json::Reader& r) { return json::read_into(r, config.emplace()); }},
  };
  if (auto read = json::read_object(text, members, json::Repeated::Refuse); !read)
    return unexpected(read.error().text());
  // Each field is filled only when its key appears, so a missing one is reported here by name.
  if (!ok) return unexpected("missing field `ok`");
  if (!config) return unexpected("missing field `orthanc_config`");
  return Answer{*ok, std::move(*config)};
}

std::optional<std::string> setup_answer(std::string_view output) {
  // Invalid bytes are replaced first, so the lines handed to the JSON reader are valid UTF-8.
  const std::string text = utf8_with_replacement(output);
  const auto lines = split_lines(text);
  // Scans from the last line backwards. The first line starting with "{" decides alone: if it is
  // malformed or has ok false, the result is none even when an earlier line held a good answer.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = text::trim_start(*it);
    if (line.empty() || line.front() != '{') continue;
    auto answer = read_answer(line);
    if (answer && answer->ok) return std::move(answer->orthanc_config);
    return std::nullopt;
  }
  return std::nullopt;
}

std::string last_line(std::string_view output) {
  const std::string text = utf8_with_replacement(output);
  const auto lines = split_lines(text);
  return lines.empty() ? std::string() : std::string(lines.back());
}

}  // namespace tavrin::hub
