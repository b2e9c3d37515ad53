// Printing a real window's page: the page's own window.print() and the menu's print command both
// go through the shell's printer, here set to write PDF files; their text is read back.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "child.h"
#include "harness.h"
#include "page_script.h"
#include "program_run.h"
#include "temp_home.h"
#include "test_pages.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using platform::App;
using VoidResult = Result<void, std::string>;

constexpr char kPage[] = "tavrin-app://localhost/slip.html";

// A sheet over the page that a print rule leaves alone on paper.
constexpr char kSlipPage[] = R"(<!doctype html>
<style>
  @media print { body > :not(#sheet) { display: none; } #sheet { position: static; } }
  #sheet { position: fixed; inset: 0; background: white; }
</style>
<main><h1>Screen only heading</h1></main>
<div id="sheet"><h2>Money receipt</h2><p>PB-03-000001 / PR-03-000001</p></div>)";

// Each look runs pdftotext: not so often that it crowds out the print on a busy machine.
constexpr std::chrono::milliseconds kPollEvery{200};
constexpr std::chrono::milliseconds kPrintLimit{30'000};

std::string pdf_text(const fs::path& file) {
  const auto r = run_process({"pdftotext", "-layout", file.string(), "-"});
  return r.exited && r.code == 0 ? r.out : std::string();
}

TEST(GtkPrint, PageAndMenuPrintsReachThePrinter) {
  const TempHome home;
  const fs::path prints = home.path();
  TestPages pages;
  pages.html("/slip.html", kSlipPage);
  Harness h;
  h.config().app_pages = pages.resolver();
  std::string from_page;
  std::string from_menu;
  std::atomic<bool> loaded{false};
  h.builder().setup([&](App& app) -> VoidResult {
    dynamic_cast<platform::GtkApp&>(app).print_into(prints);
    platform::WindowSpec params;
    params.label = "main";
    params.url = kPage;
    params.on_page_load = [&](platform::Window&, const platform::PageLoad& load) {
      if (load.stage == platform::PageLoad::Stage::Finished) loaded = true;
    };
    auto built = app.build_window(std::move(params));
    if (!built) return unexpected(built.error());
    app.tasks().spawn([&, window = *built] {
      const auto first = prints / "print-1.pdf";
      const auto second = prints / "print-2.pdf";
      // WebKit holds a page's print until the view has finished loading, and may drop it if
      // it is asked before.
      EXPECT_TRUE(eventually([&] { return loaded.load(); }));
      // The page's print holds the page until the pages are laid out: asked after this returns.
      EXPECT_TRUE(
          page_value(app, *window, "setTimeout(() => window.print(), 0); return 1").has_value());
      EXPECT_TRUE(eventually([&] { return !(from_page = pdf_text(first)).empty(); }, kPrintLimit,
                             kPollEvery));
      EXPECT_TRUE(window->print().has_value());
      EXPECT_TRUE(eventually([&] { return !(from_menu = pdf_text(second)).empty(); }, kPrintLimit,
                             kPollEvery));
      app.exit(0);
    });
    return Ok{};
  });
  EXPECT_EQ(h.run({}, std::chrono::seconds(90)).code, 0);
  for (const auto* text : {&from_page, &from_menu}) {
    EXPECT_NE(text->find("Money receipt"), std::string::npos) << *text;
    EXPECT_NE(text->find("PB-03-000001 / PR-03-000001"), std::string::npos) << *text;
    EXPECT_EQ(text->find("Screen only heading"), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace tavrin::test
