// The whole program as a Linux desktop program: its window's sizes are its web view's and fit
// the screen, the window names the application id and carries its icon in every size, and the
// built-in pages draw English in a Latin face and Bengali in the Bengali one.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_output.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

using std::chrono::seconds;

const std::string kChoosePage =
    "tavrin-app://localhost/choose.html?"
    "portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin+Hospital&path=%2F&mode=start";
const std::string kPortalPage = "https://hospital.tavrin.net/";

ProgramSetup wired_to(TestPortal& portal, bool network_chosen) {
  ProgramSetup setup{portal.proxy().url(),
                     portal.server().certificate_file().string(),
                     {"hospital.tavrin.net"},
                     network_chosen};
  return setup;
}

void serve_portal(TestPortal& portal) {
  portal.server().serve("/", HttpResponse{200,
                                          {{"Content-Type", "text/html"}},
                                          "<!doctype html><title>Ward round</title>ward"});
  portal.server().serve("/manifest.webmanifest",
                        HttpResponse{200, {{"Content-Type", "application/manifest+json"}}, "{}"});
}

// The icons in the window's _NET_WM_ICON as the X server holds them: each size's ARGB pixels.
std::map<long, std::vector<unsigned long>> window_icons(long xid) {
  const auto r = run_process({"xprop", "-len", "4000000", "-id", std::to_string(xid), "-notype",
                              "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"},
                             {.timeout = std::chrono::seconds(20)});
  std::map<long, std::vector<unsigned long>> icons;
  const auto eq = r.out.find('=');
  if (r.code != 0 || eq == std::string::npos) return icons;
  std::vector<unsigned long> numbers;
  std::istringstream in(r.out.substr(eq + 1));
  std::string cell;
  while (std::getline(in, cell, ',')) numbers.push_back(std::strtoul(cell.c_str(), nullptr, 10));
  for (std::size_t i = 0; i + 1 < numbers.size();) {
    const auto w = numbers[i];
    const auto h = numbers[i + 1];
    if (w != h || w == 0 || i + 2 + w * h > numbers.size()) return {};
    icons[static_cast<long>(w)].assign(numbers.begin() + static_cast<long>(i) + 2,
                                       numbers.begin() + static_cast<long>(i + 2 + w * h));
    i += 2 + w * h;
  }
  return icons;
}

// The installed icon of one size, in the same ARGB form.
std::vector<unsigned long> installed_icon(long size) {
  const std::string side = std::to_string(size);
  const std::string file = std::string(TAVRIN_BINARY_DIR) + "/install-icons/hospital/" + side +
                           "x" + side + "/apps/net.tavrin.desktop.hospital.png";
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
  std::vector<unsigned long> pixels;
  if (picture == nullptr) {
    ADD_FAILURE() << file << ": " << (error != nullptr ? error->message : "cannot load");
    if (error != nullptr) g_error_free(error);
    return pixels;
  }
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* data = gdk_pixbuf_read_pixels(picture);
  for (int y = 0; y < gdk_pixbuf_get_height(picture); y++)
    for (int x = 0; x < gdk_pixbuf_get_width(picture); x++) {
      const guchar* p = data + y * stride + x * channels;
      const unsigned long a = channels == 4 ? p[3] : 255;
      pixels.push_back(a << 24 | static_cast<unsigned long>(p[0]) << 16 |
                       static_cast<unsigned long>(p[1]) << 8 | p[2]);
    }
  g_object_unref(picture);
  return pixels;
}

TEST(GtkDesktopProgram, TheWindowIsTheAppsWithItsIconAndItsViewHasTheAskedSize) {
  TestPortal portal;
  ProgramRun program(wired_to(portal, false));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kChoosePage); }))
      << program.diagnostics();
  const auto main = program.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ((*main)["view_width"], 1440) << main->dump();
  EXPECT_EQ((*main)["view_height"], 900) << main->dump();
  // The menu bar lies above the view, inside the window.
  EXPECT_EQ((*main)["width"], 1440) << main->dump();
  EXPECT_GT((*main)["height"], 900) << main->dump();

  const long xid = (*main)["xid"];
  const auto wm_class = run_process({"xprop", "-id", std::to_string(xid), "WM_CLASS"});
  EXPECT_EQ(
      wm_class.out,
      "WM_CLASS(STRING) = \"net.tavrin.desktop.hospital\", \"net.tavrin.desktop.hospital\"\n");
  const auto icons = window_icons(xid);
  std::set<long> sizes;
  for (const auto& [size, pixels] : icons) sizes.insert(size);
  EXPECT_EQ(sizes, (std::set<long>{16, 24, 32, 48, 64, 128, 256}));
  // The same pixels as the installed theme's, in the property's order (alpha, red, green, blue).
  for (const long size : {16L, 256L}) {
    const auto shown = icons.find(size);
    const auto expected = installed_icon(size);
    EXPECT_TRUE(shown != icons.end() && shown->second == expected) << size;
  }
}

TEST(GtkDesktopProgram, OnAnEightHundredBySixHundredScreenTheWindowFitsTheScreen) {
  TestPortal portal;
  ProgramSetup setup = wired_to(portal, false);
  setup.own_screen = "800x600";
  ProgramRun program(setup);
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kChoosePage); }, seconds(45)))
      << program.diagnostics();
  // Placed once it is shown.
  ASSERT_TRUE(program_eventually([&] {
    const auto w = program.window("main");
    return w && (*w)["visible"] == true && (*w)["view_width"] > 1;
  }));
  const auto main = *program.window("main");
  EXPECT_EQ(main["screen_width"], 800) << main.dump();
  EXPECT_GE(main["x"], 0) << main.dump();
  EXPECT_GE(main["y"], 0) << main.dump();
  EXPECT_LE(main["x"].get<int>() + main["width"].get<int>(), 800) << main.dump();
  EXPECT_LE(main["y"].get<int>() + main["height"].get<int>(), 600) << main.dump();
  // The view takes what the screen leaves: its minimum gives way too.
  EXPECT_EQ(main["view_width"], 800) << main.dump();
  EXPECT_LT(main["view_height"], 600) << main.dump();
  EXPECT_GT(main["view_height"], 500) << main.dump();
  EXPECT_EQ(main["height"], 600) << main.dump();
}

TEST(GtkDesktopProgram, AWindowThatAPageOpensGetsTheViewSizeItAskedForAndNoLessThanTheMinimum) {
  TestPortal portal;
  serve_portal(portal);
  ProgramRun program(wired_to(portal, true));
  ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kPortalPage); }, seconds(45)))
      << program.diagnostics();
  struct Ask {
    const char* features;
    const char* label;
    std::pair<int, int> view;
  };
  const Ask asks[] = {
      {"width=700,height=500", "portal-1", {700, 500}},  // as asked
      {"width=300,height=200", "portal-2", {640, 480}},  // the minimum
      {"", "portal-3", {1200, 820}},                     // none asked
      {"width=760", "portal-4", {760, 820}},             // a width only
  };
  // One at a time, so that each gets the label of its turn.
  for (const Ask& ask : asks) {
    ASSERT_TRUE(program.eval(
        "main", std::string("window.open('/', '_blank', '") + ask.features + "'); return 1;"));
    ASSERT_TRUE(program_eventually([&] {
      const auto w = program.window(ask.label);
      return w && (*w)["visible"] == true;
    })) << program.diagnostics();
  }
  for (const Ask& ask : asks) {
    const std::string name = ask.label;
    const auto [width, height] = ask.view;
    EXPECT_TRUE(program_eventually([&] {
      const auto w = program.window(name);
      return w && (*w)["visible"] == true && (*w)["view_width"] == width &&
             (*w)["view_height"] == height;
    })) << name
        << ": " << program.windows().dump() << program.diagnostics();
  }
}

// The width of a text in a font stack against its width in single faces: a face that is
// there draws the text alike wherever it is named.
constexpr char kFaces[] = R"JS(
  const width = (text, family) => {
    const c = document.createElement('canvas').getContext('2d');
    c.font = `20px ${family}`;
    return c.measureText(text).width;
  };
  const stack = (sel) => getComputedStyle(document.querySelector(sel)).fontFamily;
  const en = 'How does your organisation use Tavrin? 0123456789 (Not sure?) · support@';
  const bn = document.querySelector('#choose-title .bn').textContent;
  const faces = ['Cantarell', 'DejaVu Sans', 'Lohit Bengali'];
  const single = (text) => Object.fromEntries(faces.map((f) => [f, width(text, `"${f}"`)]));
  const drawnIn = (text, family) => {
    const w = width(text, family);
    return Object.entries(single(text)).filter(([, v]) => v === w).map(([f]) => f);
  };
  return {
    en: drawnIn(en, stack('#choose-title')),
    footer: drawnIn(en, stack('.footer')),
    bn: drawnIn(bn, stack('#choose-title .bn')),
    dark: matchMedia('(prefers-color-scheme: dark)').matches,
  };
)JS";

TEST(GtkDesktopProgram, TheBuiltInPagesDrawEnglishInALatinFaceAndBengaliInTheBengaliFace) {
  for (const bool dark : {false, true}) {
    TestPortal portal;
    ProgramSetup setup = wired_to(portal, false);
    if (dark) setup.env["GTK_THEME"] = "Adwaita:dark";
    ProgramRun program(setup);
    ASSERT_TRUE(program_eventually([&] { return program.loaded("main", kChoosePage); }))
        << program.diagnostics();
    ASSERT_TRUE(program.eval_reaches(
        "main", "return document.fonts.status + document.body.dataset.state;", "\"loadedchoose\""));
    const auto got = program.eval("main", kFaces);
    ASSERT_TRUE(got) << program.diagnostics();
    const auto faces = nlohmann::json::parse(*got);
    // A Latin face of the stack: DejaVu Sans under the tests' display, GTK's own face behind
    // system-ui; Cantarell, the next one named, on a GNOME desktop.
    for (const char* text : {"en", "footer"}) {
      ASSERT_EQ(faces[text].size(), 1u) << *got;
      EXPECT_NE(faces[text][0], "Lohit Bengali") << *got;
    }
    EXPECT_EQ(faces["bn"], nlohmann::json::array({"Lohit Bengali"})) << *got;
    EXPECT_EQ(faces["dark"], dark) << *got;
    EXPECT_TRUE(program.eval_reaches(
        "main", "return document.getAnimations().filter((a) => a.playState === 'running').length;",
        "0"));
    EXPECT_TRUE(program.screenshot(
        "main", (test_output_dir() / (dark ? "choose-dark.png" : "choose-light.png")).string()));
  }
}

}  // namespace
}  // namespace tavrin::test
