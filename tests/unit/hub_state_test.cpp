/*
 * Tests the pieces the supervisor reads and builds. read_hub_state parses the agent's state JSON
 * with defaults and strict typing, and read_answer and setup_answer pull the set-up program's
 * result out of its output. last_line takes the final line of standard error. The delay and
 * command helpers give the retry timing and the exact command lines for the agent program and
 * Orthanc.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/hub/child.h"
#include "core/hub/hub_state.h"
#include "core/hub/supervisor.h"

namespace tavrin::hub {
namespace {

TEST(HubStateFile, ReadsMembersWithDefaults) {
  const auto empty = read_hub_state("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, HubState{});
  EXPECT_TRUE(empty->orthanc_needed) << "a missing orthanc_needed means the server is needed";

  const auto full = read_hub_state(R"({
    "mode": "drain", "orthanc_needed": false, "agent_state": "online", "paired": true,
    "facility": "Dhaka General", "hub_state": "ready", "pending": 18446744073709551615,
    "extra": {"nested": [true, null, 1.5e3]}
  })");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (HubState{"drain", false, "online", true, "Dhaka General", "ready",
                             18446744073709551615ULL}));

  const auto nulls = read_hub_state(R"({"facility": null, "hub_state": null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(nulls->facility, std::nullopt);
  EXPECT_EQ(nulls->hub_state, std::nullopt);
}

TEST(HubStateFile, RejectsWholeFileOnAnyFault) {
  // pending must be a non-negative integer that fits in 64 bits, written without a fraction or an
  // exponent. Strings are never converted to numbers. Null is refused for the booleans and for
  // mode, while facility and hub_state accept it, as shown above.
  const std::vector<std::string> bad = {
      R"({"pending": -1})",
      R"({"pending": 18446744073709551616})",
      R"({"pending": 1.0})",
      R"({"pending": 1e2})",
      R"({"pending": "3"})",
      R"({"orthanc_needed": 0})",
      R"({"paired": null})",
      R"({"mode": null})",
      R"({"facility": 3})",
      R"({"mode": "idle", "mode": "idle"})",
      R"({"mode": "idle"} {})",
      R"({"mode": "idle")",
      "",
      R"("mode")",
  };
  for (const auto& text : bad) EXPECT_FALSE(read_hub_state(text)) << text;
  // Whitespace after the object is allowed, unlike other trailing text.
  EXPECT_TRUE(read_hub_state("{\"pending\": 0}\n\n"));
}

TEST(SetupAnswer, ReadsTheAnswerObject) {
  // Both members are required, with exact types. Extra members are ignored, and an empty config
  // path is accepted.
  EXPECT_EQ(read_answer(R"({"ok": true, "orthanc_config": "/c.json", "x": [1]})").value(),
            (Answer{true, "/c.json"}));
  EXPECT_EQ(read_answer(R"({"ok": false, "orthanc_config": ""})").value(), (Answer{false, ""}));
  for (const std::string text :
       {R"({"ok": true})", R"({"orthanc_config": "c"})", R"({"ok": 1, "orthanc_config": "c"})",
        R"({"ok": true, "orthanc_config": null})",
        R"({"ok": true, "ok": true, "orthanc_config": "c"})"})
    EXPECT_FALSE(read_answer(text)) << text;
}

TEST(SetupAnswer, TheLastObjectLineDecidesAlone) {
  struct Case {
    std::string output;
    std::optional<std::string> config;
  };
  // Only the last line whose first non-space character is a brace is used. If that line is not a
  // valid answer with ok true, the result is nullopt even when an earlier line was good. Bytes
  // that are not UTF-8 on other lines do not matter.
  const std::vector<Case> cases = {
      {"{\"ok\":true,\"orthanc_config\":\"cfg\"}\n", "cfg"},
      {"preparing\n  {\"ok\": true, \"orthanc_config\": \"cfg\"}  \nstill here\ndone\n", "cfg"},
      {"{\"ok\":true,\"orthanc_config\":\"a\"}\r\n{\"ok\":true,\"orthanc_config\":\"b\"}\r\n", "b"},
      // A later object line that fails wins over an earlier good one.
      {"{\"ok\":true,\"orthanc_config\":\"cfg\"}\n{\"ok\":false}\n", std::nullopt},
      {"{\"ok\":true,\"orthanc_config\":\"cfg\"}\n{not json\n", std::nullopt},
      {"{\"ok\":false,\"orthanc_config\":\"cfg\"}\n", std::nullopt},
      {"{\"ok\":true,\"orthanc_config\":\"cfg\"} trailing\n", std::nullopt},
      // Lines that do not begin with a brace are skipped, empty ones too.
      {"{\"ok\":true,\"orthanc_config\":\"cfg\"}\n   \n[1]\n\"{\"\n", "cfg"},
      {"no answer at all\n", std::nullopt},
      {"", std::nullopt},
      {"{\"ok\":true,\"orthanc_config\":\"caf\\u00e9\"}", "café"},
      {"\xff\xfe\n{\"ok\":true,\"orthanc_config\":\"x\"}\n\xff", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(setup_answer(c.output), c.config) << c.output;
}

TEST(SetupAnswer, LastLineOfStandardError) {
  // A CR LF ending is stripped like a plain LF, and an empty final line still counts, so a\n\n
  // gives an empty string.
  EXPECT_EQ(last_line("first\nlast\n"), "last");
  EXPECT_EQ(last_line("first\r\nlast\r\n"), "last");
  EXPECT_EQ(last_line("only"), "only");
  EXPECT_EQ(last_line(""), "");
  EXPECT_EQ(last_line("a\n\n"), "");
  // Invalid bytes are replaced with U+FFFD rather than rejected.
  EXPECT_EQ(last_line("bad \xff byte\n"), "bad \xEF\xBF\xBD byte");
}

TEST(HubDelays, BackOffAndSetUpRetries) {
  using std::chrono::seconds;
  // The delays double from 2 s and are capped at 60 s: after 32, the next doubling would be 64, so
  // it becomes 60.
  const std::vector<seconds> backoff = {seconds(2),  seconds(4),  seconds(8), seconds(16),
                                        seconds(32), seconds(60), seconds(60)};
  for (std::uint32_t r = 0; r < backoff.size(); ++r) {
    EXPECT_EQ(backoff_delay(r), backoff[r]) << r;
    EXPECT_EQ(setup_retry_delay(r), backoff[r]) << r;
  }
  // Even the largest possible retry count still gives the 60 s cap.
  EXPECT_EQ(backoff_delay(UINT32_MAX), seconds(60));
  EXPECT_EQ(setup_retry_delay(UINT32_MAX), seconds(60));
}

TEST(HubCommands, CommandLines) {
  // The program lives directly in the resources folder. --storage is added only when a storage
  // folder is given, and it is passed as a single argument even when it contains a space.
  const Command setup = setup_command("/R", "/D", std::nullopt);
  EXPECT_EQ(setup.program, "/R/tavrin-orrel-hub");
  EXPECT_EQ(setup.args,
            (std::vector<std::string>{"hub-setup", "--data-dir", "/D", "--resources", "/R"}));
  EXPECT_EQ(setup.in.kind, Stdio::Kind::Null);
  EXPECT_EQ(setup_command("/R", "/D", "/img x").args,
            (std::vector<std::string>{"hub-setup", "--data-dir", "/D", "--resources", "/R",
                                      "--storage", "/img x"}));

  const Command agent = agent_command("/R", "/D");
  EXPECT_EQ(agent.program, "/R/tavrin-orrel-hub");
  EXPECT_EQ(agent.args, (std::vector<std::string>{"hub", "--data-dir", "/D", "--resources", "/R"}));
  // The agent gets a pipe for standard input, while set-up and Orthanc get null input; the agent
  // also has no working folder set.
  EXPECT_EQ(agent.in.kind, Stdio::Kind::Pipe);
  EXPECT_EQ(agent.cwd, std::nullopt);

  const Command orthanc = orthanc_command("/R", "/D", "--config with spaces");
  EXPECT_EQ(orthanc.program, "/R/orthanc/Orthanc");
  EXPECT_EQ(orthanc.args, (std::vector<std::string>{"--config with spaces"}));
  // Orthanc runs from an orthanc folder inside the data directory, and its config argument is
  // passed as one argv entry, spaces included.
  EXPECT_EQ(orthanc.cwd, "/D/orthanc");
  EXPECT_EQ(orthanc.in.kind, Stdio::Kind::Null);
}

}  // namespace
}  // namespace tavrin::hub
