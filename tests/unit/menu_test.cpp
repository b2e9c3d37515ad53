/*
 * Tests the rules for reading and writing the zoom preference, the zoom steps and the Help item
 * texts. read_prefs accepts an object with a single zoom key or a one-element array and clamps the
 * value. Any other shape gives no value. prefs_text writes a fixed layout, which load_prefs and
 * save_prefs read and write in the settings folder. The locale test runs localedef and switches
 * the process's numeric locale, so it needs that tool installed.
 */
#include "core/app_menu.h"
#include "core/settings_folder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "core/state/backend.h"
#include "temp_home.h"
#include "util/fs.h"
#include "util/json_document.h"

namespace tavrin {
namespace {

TEST(Prefs, ReadingRules) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // Values above 2.0 read as 2.0, and values below 0.5, negatives included, read as 0.5. 1e400
  // overflows a double and reads as 1.0. Each of these gives nullopt: a null or string zoom, a
  // missing or repeated key, text after the document, an empty text, and an array that does not
  // hold exactly one element.
  const Case cases[] = {
      {"{\n  \"zoom\": 1.25\n}", 1.25},
      {R"(  {"zoom":1.05,"other":[1,{"a":null}]} )", 1.05},
      {R"({"zoom":3})", 2.0},
      {R"({"zoom":0.1})", 0.5},
      {R"({"zoom":-7})", 0.5},
      {R"({"zoom":1e400})", 1.0},
      {R"([1.5])", 1.5},
      {R"([1.5,2])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"zoom":null})", std::nullopt},
      {R"({"zoom":"1.5"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"zoom":1.5,"zoom":1.5})", std::nullopt},
      {R"({"zoom":1.5} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(read_prefs(k.text), k.want) << k.text;
}

// GTK sets the process's locale from the environment; a decimal comma there must not change
// how a stored number reads.
TEST(Prefs, ADecimalCommaLocaleReadsTheSameZoom) {
  // The temporary folder serves as LOCPATH, so the locale is built there and not in a system
  // directory.
  const test::TempHome dir;  // a folder of its own for the built locale
  const std::string built = dir.path() + "/de_DE.UTF-8";
  const std::string make = "localedef -i de_DE -f UTF-8 '" + built + "' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << "localedef (package locales) is needed";
  // As GTK does it: the process's numeric locale, not a thread's.
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // LOCPATH is set only around this call, where the C library looks the built locale up.
  const char* const comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  ::unsetenv("LOCPATH");
  ASSERT_NE(comma, nullptr);
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(read_prefs(R"({"zoom":1.5})"), 1.5);
  EXPECT_EQ(read_prefs(R"({"zoom":1e400})"), 1.0);
  // The lower JSON layer is checked as well: 1e-400 underflows and is expected to read as 0.0, not
  // to fail.
  const auto doc = json::parse_document("[2.25, 1e-400]", {8, json::Repeated::Refuse});
  // The locale is restored before the ASSERT, so a failed parse cannot leave later tests in the
  // comma locale.
  std::setlocale(LC_NUMERIC, before.c_str());
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)[0].get<double>(), 2.25);
  EXPECT_EQ((*doc)[1].get<double>(), 0.0);
}

TEST(Prefs, WrittenTextIsExact) {
  // Whole numbers keep one decimal place. Other values get the shortest text that reads back to
  // the same double, so 0.1 + 0.2 gives 0.30000000000000004. Infinity and NaN are written as JSON
  // null.
  EXPECT_EQ(prefs_text(1.0), "{\n  \"zoom\": 1.0\n}");
  EXPECT_EQ(prefs_text(0.67), "{\n  \"zoom\": 0.67\n}");
  EXPECT_EQ(prefs_text(1.25), "{\n  \"zoom\": 1.25\n}");
  EXPECT_EQ(prefs_text(2.0), "{\n  \"zoom\": 2.0\n}");
  EXPECT_EQ(prefs_text(0.1 + 0.2), "{\n  \"zoom\": 0.30000000000000004\n}");
  EXPECT_EQ(prefs_text(std::numeric_limits<double>::infinity()), "{\n  \"zoom\": null\n}");
  EXPECT_EQ(prefs_text(std::nan("")), "{\n  \"zoom\": null\n}");
}

TEST(Prefs, SaveAndLoadRoundTripInTheSettingsFolder) {
  test::TempHome home;
  const std::string id = "net.tavrin.desktop.hospital";
  // With no file yet, loading falls back to 1.0.
  EXPECT_EQ(load_prefs(test::system_home(), id), 1.0);
  save_prefs(test::system_home(), id, 1.75);
  EXPECT_EQ(*fs::read_file(*settings_folder(test::system_home(), id) + "/preferences.json"),
            "{\n  \"zoom\": 1.75\n}");
  EXPECT_EQ(load_prefs(test::system_home(), id), 1.75);
  // A file written by hand with an extra key still loads, so load_prefs follows the read_prefs
  // rules.
  ASSERT_TRUE(fs::write_file(*settings_folder(test::system_home(), id) + "/preferences.json",
                             R"({"zoom":1.1,"x":1})"));
  EXPECT_EQ(load_prefs(test::system_home(), id), 1.1);
  ::unsetenv("HOME");
  // Without HOME no settings folder is found, and loading returns the default 1.0.
  EXPECT_EQ(load_prefs(test::system_home(), id), 1.0);
  save_prefs(test::system_home(), id, 1.5);  // nowhere to write: nothing happens
}

TEST(Zoom, Steps) {
  struct Case {
    const char* id;
    double from, want;
  };
  // Each step lands on a level of a fixed ladder, not on from plus or minus 0.1. From 1.05,
  // zoom-in gives 1.1 and zoom-out gives 1.0. Starts just either side of 0.67 step to 0.75 or 0.5,
  // and starts outside 0.5 to 2.0 land on the nearest bound.
  const Case cases[] = {
      {"zoom-in", 1.0, 1.1},     {"zoom-out", 1.0, 0.9},    {"zoom-in", 1.05, 1.1},
      {"zoom-out", 1.05, 1.0},   {"zoom-in", 2.0, 2.0},     {"zoom-out", 0.5, 0.5},
      {"zoom-in", 0.6695, 0.75}, {"zoom-out", 0.6705, 0.5}, {"zoom-reset", 1.75, 1.0},
      {"zoom-in", 0.1, 0.5},     {"zoom-out", 9.0, 2.0},
  };
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(step_zoom(k.id, k.from), k.want) << k.id << k.from;
}

TEST(Menu, HelpItemTextsFollowTheEdition) {
  // The expected support text shows the address that follows mailto: and adds Eska to the name for
  // that edition. The website item names the host only for Eska.
  Catalogue c;
  c.support_url = "mailto:support@tavrin.net";
  c.website_url = "https://www.tavrin.net/";
  EXPECT_EQ(support_item_text(c, Edition::Network), "Tavrin Support (support@tavrin.net)");
  EXPECT_EQ(support_item_text(c, Edition::Eska), "Tavrin Eska Support (support@tavrin.net)");
  EXPECT_EQ(website_item_text(c, Edition::Network), "Tavrin Website");
  EXPECT_EQ(website_item_text(c, Edition::Eska), "Tavrin Eska on www.tavrin.net");
}

}  // namespace
}  // namespace tavrin
