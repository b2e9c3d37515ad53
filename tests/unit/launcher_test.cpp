#include "core/launcher.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Launcher, QueryIsByteExact) {
  EXPECT_EQ(launcher_query("https://hospital.tavrin.net", "Tavrin Hospital", "/",
                           LauncherMode::Start, false, false),
            "portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin+Hospital&path=%2F&mode=start");
  EXPECT_EQ(launcher_query("https://his.example:8443", "Tavrin Eska Hospital", "/a b?x=1&y#f*-._~",
                           LauncherMode::Offline, true, true),
            "portal=https%3A%2F%2Fhis.example%3A8443&name=Tavrin+Eska+Hospital"
            "&path=%2Fa+b%3Fx%3D1%26y%23f*-._%7E&mode=offline&qa=1&own=1");
  EXPECT_EQ(launcher_query("o", "হাসপাতাল", "/", LauncherMode::Start, false, false),
            "portal=o&name=%E0%A6%B9%E0%A6%BE%E0%A6%B8%E0%A6%AA%E0%A6%BE%E0%A6%A4%E0%A6%BE%E0%A6%B2"
            "&path=%2F&mode=start");
}

std::unique_ptr<Shell> shell(BackendKind backend, bool asking = false) {
  auto s = std::make_unique<Shell>();
  s->flavour.product_name = "Tavrin Eska Hospital";
  s->portal_origin = "https://his.example";
  s->start_path = "/";
  s->backend = backend;
  s->asking = asking;
  return s;
}

TEST(Launcher, MainWindowAddress) {
  EXPECT_EQ(main_window_address(*shell(BackendKind::Network, true)),
            "tavrin-app://localhost/choose.html?portal=https%3A%2F%2Fhis.example"
            "&name=Tavrin+Eska+Hospital&path=%2F&mode=start");
  EXPECT_EQ(main_window_address(*shell(BackendKind::OnPremises)),
            "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhis.example"
            "&name=Tavrin+Eska+Hospital&path=%2F&mode=start&own=1");
}

TEST(Launcher, PageTitleCleanUp) {
  const auto eska = shell(BackendKind::Eska);
  const std::string product = "Tavrin Eska Hospital";
  struct Case {
    std::string title, want;
  };
  const Case cases[] = {
      {"  Patients \t\n list  ", "Patients list"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"\u200B\u202E\u2066\uFEFF", product},
      {" \u3000 ", product},
      {"", product},
      {"see https://evil.example", product},
      {"a \u200B b", "a  b"},
      {"বহির্বিভাগ — রোগী", "বহির্বিভাগ — রোগী"},
      {std::string(79, 'y') + " \u200Bz", std::string(79, 'y')},
  };
  for (const Case& k : cases) EXPECT_EQ(clean_page_title(*eska, k.title), k.want) << k.title;
  EXPECT_EQ(clean_page_title(*shell(BackendKind::Network), "Anything"), product);
}

TEST(Launcher, UserAgent) {
  EXPECT_EQ(user_agent("1.0.0"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
            "Gecko) TavrinDesktop/1.0.0");
}

}  // namespace
}  // namespace tavrin
