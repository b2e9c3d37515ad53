/*
 * Tests the hub's settings file, hub.json. read_hub_settings accepts only a strict JSON object,
 * and compose_hub_settings writes a fixed six-line layout, or nothing when a path is not valid
 * UTF-8. Load and write move the settings between that text and the Hub's guarded in-memory
 * Settings. The folder helpers are checked against HOME, and hub_resources_dir is checked against
 * whether the agent program is present.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/hub/hub_record.h"
#include "core/hub/settings.h"
#include "temp_home.h"

namespace tavrin::hub {
namespace {

namespace sfs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string rather than an error.
std::string slurp(const sfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the file's contents in binary mode, so the bytes compared later are exactly the text
// given here.
void spit(const sfs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct ReadCase {
  std::string text;
  std::optional<Settings> expected;  // none: invalid
};

TEST(HubSettings, ReadsByTheFileRules) {
  const Settings defaults;
  Settings enabled;
  enabled.enabled = true;
  Settings full{true, "/data", "/images", true};
  // Null is accepted for the two folder keys and read as unset, but it is refused for the
  // booleans. Unknown keys of any shape are ignored, as long as the JSON as a whole is valid and
  // no key repeats.
  const std::vector<ReadCase> cases = {
      {"{}", defaults},
      {R"({"enabled": true})", enabled},
      {R"({"enabled":true,"data_dir":"/data","storage_dir":"/images","firewall":true})", full},
      {R"({"enabled":true,"data_dir":null,"storage_dir":null})", enabled},
      {R"({"enabled": true, "other": [1, {"x": null}]})", enabled},
      {"{\"enabled\": true}\n  \t\r\n", enabled},
      {R"({"storage_dir":"caf\u00e9 \"x\""})", Settings{false, std::nullopt, "café \"x\"", false}},
      // A key twice, a wrong type, trailing text or no JSON: the whole file is invalid.
      {R"({"enabled": true, "enabled": false})", std::nullopt},
      {R"({"other": 1, "other": 2})", std::nullopt},
      {R"({"enabled": 1})", std::nullopt},
      {R"({"enabled": "true"})", std::nullopt},
      {R"({"firewall": null})", std::nullopt},
      {R"({"data_dir": 5})", std::nullopt},
      {R"({"enabled": true} x)", std::nullopt},
      {R"({"enabled": true}})", std::nullopt},
      {R"({"enabled": true,})", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {R"({"data_dir": "\ud800"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = read_hub_settings(c.text);
    // ASSERT stops at the first case whose validity is wrong, so the comparison below never
    // dereferences an empty expected value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

TEST(HubSettings, WritesSixLinesInDeclaredOrder) {
  EXPECT_EQ(compose_hub_settings(Settings{}),
            "{\n  \"enabled\": false,\n  \"data_dir\": null,\n  \"storage_dir\": null,\n"
            "  \"firewall\": false\n}");
  const Settings odd{true, "/a \"b\"\\c\n\x01\x7f", "/p/ছবি", true};
  EXPECT_EQ(compose_hub_settings(odd),
            "{\n  \"enabled\": true,\n  \"data_dir\": \"/a \\\"b\\\"\\\\c\\n\\u0001\x7f\",\n"
            "  \"storage_dir\": \"/p/ছবি\",\n  \"firewall\": true\n}");
  // What is written reads back the same.
  EXPECT_EQ(read_hub_settings(*compose_hub_settings(odd)).value(), odd);
  // A byte that cannot begin UTF-8 (0xff), or a lead byte with nothing after it (0xc3 at the end),
  // makes the whole compose return nullopt.
  EXPECT_EQ(compose_hub_settings(Settings{true, std::string("/bad\xff"), std::nullopt, false}),
            std::nullopt);
  EXPECT_EQ(compose_hub_settings(Settings{true, std::nullopt, std::string("/\xc3"), false}),
            std::nullopt);
}

class HubSettingsFiles : public ::testing::Test {
 protected:
  test::TempHome home;
  // The path is built from home.path() but not created; each test makes the folder only when it
  // needs the file to exist.
  const std::string folder = home.path() + "/Library/Application Support/net.tavrin.test";
};

TEST_F(HubSettingsFiles, LoadFallsBackToDefaultsQuietly) {
  // Every failure path of load returns the defaults without reporting anything: no folder given,
  // no file, or a file that read_hub_settings rejects.
  EXPECT_EQ(load_hub_settings(std::nullopt), Settings{});
  EXPECT_EQ(load_hub_settings(folder), Settings{});  // no folder, no file
  sfs::create_directories(folder);
  spit(folder + "/hub.json", R"({"enabled": true, "enabled": false})");
  EXPECT_EQ(load_hub_settings(folder), Settings{});
  spit(folder + "/hub.json", R"({"enabled": true, "data_dir": "/d"})");
  // Keys missing from the file keep their defaults, so storage_dir stays unset and firewall stays
  // false.
  EXPECT_EQ(load_hub_settings(folder), (Settings{true, "/d", std::nullopt, false}));
}

TEST_F(HubSettingsFiles, RewritesCarryWhatTheFileHeld) {
  sfs::create_directories(folder);
  spit(folder + "/hub.json", R"({"firewall": true, "data_dir": "/srv/hub", "x": 1})");
  Hub hub(load_hub_settings(folder));
  // A data_dir in the settings replaces the default data folder under the home.
  EXPECT_EQ(hub_data_dir(test::system_home(), hub_settings(hub)), "/srv/hub");

  // Turned on with an image folder, then off: two writes, the second keeps the folder.
  hub.settings.with([](Settings& s) {
    s.enabled = true;
    s.storage_dir = "/images";
  });
  // The write covers the whole current Settings, so the firewall value from the original file is
  // carried along even though this edit never touched it.
  write_hub_settings(hub, folder);
  EXPECT_EQ(load_hub_settings(folder), (Settings{true, "/srv/hub", "/images", true}));
  hub.settings.with([](Settings& s) { s.enabled = false; });
  write_hub_settings(hub, folder);
  // The rewritten file holds only the four known keys; the unknown key x from the first file is
  // gone.
  EXPECT_EQ(slurp(folder + "/hub.json"),
            "{\n  \"enabled\": false,\n  \"data_dir\": \"/srv/hub\",\n"
            "  \"storage_dir\": \"/images\",\n  \"firewall\": true\n}");
}

TEST_F(HubSettingsFiles, WriteFailsQuietlyAndKeepsTheMemoryCopy) {
  Hub hub(Settings{});
  hub.settings.with([](Settings& s) { s.enabled = true; });
  write_hub_settings(hub, std::nullopt);  // no settings folder: nothing anywhere
  EXPECT_FALSE(sfs::exists(home.path() + "/Library"));

  // The missing chain of folders is created before hub.json is written.
  write_hub_settings(hub, folder);  // the folder is made
  const std::string written = slurp(folder + "/hub.json");
  ASSERT_NE(written.find("\"enabled\": true"), std::string::npos);

  // A storage path that is not UTF-8 makes compose fail. The write then leaves the old file byte
  // for byte, while the memory copy keeps the bad path.
  hub.settings.with([](Settings& s) { s.storage_dir = std::string("/not\xfftext"); });
  write_hub_settings(hub, folder);
  EXPECT_EQ(slurp(folder + "/hub.json"), written) << "a path that is not UTF-8 writes nothing";
  EXPECT_EQ(hub_settings(hub).storage_dir, std::string("/not\xfftext"));

  // A plain file named blocker makes the folder blocker/sub impossible to create, and the write
  // still returns without reporting anything.
  spit(home.path() + "/blocker", "");
  write_hub_settings(hub, home.path() + "/blocker/sub");  // cannot be made: silent
  EXPECT_TRUE(hub_settings(hub).enabled);
}

// Four threads each set a distinct storage_dir and write fifty times. The texts are long (2000 to
// 8000 bytes), so a torn or mixed write would leave a file that matches none of the four valid
// texts.
TEST_F(HubSettingsFiles, ConcurrentWritersNeverInterleave) {
  Hub hub(Settings{});
  write_hub_settings(hub, folder);
  std::set<std::string> valid;
  for (int i = 0; i < 4; ++i) {
    const Settings s{i % 2 == 0, std::nullopt, std::string(2000 * (i + 1), 'a' + i), false};
    valid.insert(*compose_hub_settings(s));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 50; ++n) {
        hub.settings.with([&](Settings& s) {
          s.enabled = i % 2 == 0;
          s.storage_dir = std::string(2000 * (i + 1), 'a' + i);
        });
        write_hub_settings(hub, folder);
        (void)hub_settings(hub);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The final file must be exactly one writer's complete text.
  EXPECT_TRUE(valid.count(slurp(folder + "/hub.json")));
  // The file must also match the settings left in memory, so the last write to land carried the
  // last change.
  EXPECT_EQ(slurp(folder + "/hub.json"), *compose_hub_settings(hub_settings(hub)));
}

TEST_F(HubSettingsFiles, FoldersFollowHome) {
  EXPECT_EQ(hub_settings_folder(test::system_home(), "net.tavrin.desktop.hospital"),
            home.path() + "/Library/Application Support/net.tavrin.desktop.hospital");
  // Without a data_dir, the data folder is a fixed path under the home. A relative data_dir is
  // returned as given, not resolved.
  EXPECT_EQ(hub_data_dir(test::system_home(), Settings{}),
            home.path() + "/Library/Application Support/Tavrin Hospital/Hub");
  EXPECT_EQ(hub_data_dir(test::system_home(), Settings{false, "relative/x", std::nullopt, false}),
            "relative/x");

  // Without HOME: the data folder lies under /tmp, the settings folder under the account's home.
  passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string account = pw->pw_dir;
  // An unset HOME and an empty HOME must behave the same way.
  for (const bool empty : {false, true}) {
    if (empty) {
      ::setenv("HOME", "", 1);
    } else {
      ::unsetenv("HOME");
    }
    // The data folder falls back to /tmp, unlike the settings folder checked next, which falls
    // back to the account's home.
    EXPECT_EQ(hub_data_dir(test::system_home(), Settings{}),
              "/tmp/Library/Application Support/Tavrin Hospital/Hub");
    EXPECT_EQ(hub_settings_folder(test::system_home(), "net.tavrin.desktop.hospital"),
              account + "/Library/Application Support/net.tavrin.desktop.hospital");
  }
}

TEST_F(HubSettingsFiles, ResourcesCountOnlyWithTheAgentProgram) {
  const std::string app = home.path() + "/Resources";
  // Only a folder holding hub/tavrin-orrel-hub that resolves to a regular file counts. Symlinks
  // are followed, so a link to a file passes, while a directory or a dangling link fails.
  EXPECT_EQ(hub_resources_dir(std::nullopt), std::nullopt);
  EXPECT_EQ(hub_resources_dir(app), std::nullopt);
  sfs::create_directories(app + "/hub");
  EXPECT_EQ(hub_resources_dir(app), std::nullopt) << "hub without the program";
  sfs::create_directories(app + "/hub/tavrin-orrel-hub");
  EXPECT_EQ(hub_resources_dir(app), std::nullopt) << "a folder in the program's place";
  sfs::remove(app + "/hub/tavrin-orrel-hub");
  spit(app + "/real-agent", "");
  sfs::create_symlink(app + "/real-agent", app + "/hub/tavrin-orrel-hub");
  EXPECT_EQ(hub_resources_dir(app), app + "/hub") << "a link to a file counts";
  sfs::remove(app + "/real-agent");
  EXPECT_EQ(hub_resources_dir(app), std::nullopt) << "a dangling link does not";
  sfs::remove(app + "/hub/tavrin-orrel-hub");
  spit(app + "/hub/tavrin-orrel-hub", "");
  EXPECT_EQ(hub_resources_dir(app), app + "/hub");
}

}  // namespace
}  // namespace tavrin::hub
