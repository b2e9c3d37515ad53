// Costs of the shell's own logic that grow with their input: URL parsing, navigation decisions,
// choosing and forgetting download names, and the app scheme's answers. Each figure is the
// median of several batches; "growth" compares the largest input's figure with the smallest's.
//   bench_core [<testdata dir> [url|navigation|downloads|scheme]]

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app_scheme.h"
#include "core/downloads.h"
#include "core/navigation_guard.h"
#include "core/state/app_config.h"
#include "core/state/config.h"
#include "core/state/shell.h"
#include "fake_app.h"
#include "shell/linux/home_folders_linux.h"
#include "timing.h"
#include "url/url.h"

namespace tavrin::bench {
namespace {

// The WPT mix is judged against this goal; the portal mix is printed without a verdict.
constexpr double kUrlGoalNs = 300;
constexpr double kDecisionGoalMs = 1;
constexpr double kPageGoalUs = 30;
// The portal's origin serves as the allowed origin of the test shell, the stem of the portal mix
// and the innermost address of the nested blobs.
constexpr std::string_view kPortal = "https://hospital.tavrin.net";

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

// A case whose base fails to parse never reaches the list, so a present base is always a parsed
// Url.
struct UrlCase {
  std::string input;
  std::optional<url::Url> base;
};

// Returns an empty list when the file is missing or its text is not a JSON array; parsing is asked
// not to throw, so malformed JSON lands in the array check. Entries without a string "input" are
// skipped.
std::vector<UrlCase> wpt_mix(const std::string& testdata) {
  std::ifstream in(testdata + "/wpt-url/urltestdata.json");
  std::vector<UrlCase> cases;
  if (!in) return cases;
  const auto data = nlohmann::json::parse(in, nullptr, false);
  if (!data.is_array()) return cases;
  for (const auto& c : data) {
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) continue;
    UrlCase k{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) {
      auto base = url::parse(c["base"].get<std::string>());
      // Drops the whole case rather than parsing its input without the base it was written
      // against.
      if (!base) continue;
      k.base = std::move(*base);
    }
    cases.push_back(std::move(k));
  }
  return cases;
}

std::vector<UrlCase> portal_mix() {
  const std::string p(kPortal);
  std::vector<UrlCase> cases;
  for (const std::string& s : std::vector<std::string>{
           p + "/",
           p + "/dashboard",
           p + "/patients/8c1d6f0e-2b7a-4e47-9a55-3f1c2d9e8b10/visits?page=2&sort=-date",
           p + "/lab/results?patient=8c1d6f0e&from=2026-01-01&to=2026-12-31#latest",
           p + "/manifest.webmanifest?desktop-check=1765890000000",
           "https://store-a.tavrin.net/storage/v1/object/sign/documents/2026/report.pdf?token="
           "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJ1cmwiOiJkb2N1bWVudHMvMjAyNi9yZXBvcnQucGRmIn0",
           "blob:" + p + "/0b7e3c5a-11d2-4f0e-8a61-1c2b3d4e5f60",
           "tavrin-app://localhost/index.html?portal=https%3A%2F%2Fhospital.tavrin.net&name="
           "Tavrin%20Hospital&path=%2F",
           "tavrin-app://localhost/desk/index.html?portal=https%3A%2F%2Fhospital.tavrin.net",
           "mailto:support@tavrin.net",
           "about:blank",
           "https://www.tavrin.net/",
       })
    cases.push_back({s, std::nullopt});
  return cases;
}

// Each case is parsed 200 times in turn, since call i takes case i modulo the count; the list must
// not be empty. The per-call seconds are scaled to nanoseconds.
double ns_per_address(const std::vector<UrlCase>& cases) {
  const double per_call = seconds_per_call(cases.size() * 200, [&](std::size_t i) {
    const UrlCase& c = cases[i % cases.size()];
    auto parsed = url::parse(c.input, c.base ? &*c.base : nullptr);
    keep(parsed);
  });
  return per_call * 1e9;
}

void url_figures(const std::string& testdata) {
  std::printf("URL parser, ns per address (goal <= %.0f on the WPT mix)\n", kUrlGoalNs);
  const auto wpt = wpt_mix(testdata);
  if (wpt.empty()) {
    std::printf(
        "  WPT mix: not measured, no wpt-url/urltestdata.json under %s (the shared folder's "
        "testdata; TAVRIN_SHARED=<folder> names it)\n",
        testdata.c_str());
  } else {
    const double ns = ns_per_address(wpt);
    std::printf("  WPT mix (%zu addresses)      %8.0f ns  %s\n", wpt.size(), ns,
                verdict(ns <= kUrlGoalNs));
  }
  // The mix is built twice, once for its count and once to measure.
  std::printf("  portal mix (%zu addresses)    %8.0f ns\n\n", portal_mix().size(),
              ns_per_address(portal_mix()));
}

std::shared_ptr<Shell> portal_shell() {
  auto shell = std::make_shared<Shell>();
  shell->portal_origin = std::string(kPortal);
  // Assumes the constant portal address always parses.
  shell->policy.allowed_origins = {url::parse(kPortal)->origin()};
  shell->policy.document_hosts = {"store-a.tavrin.net"};
  shell->policy.document_path_prefix = "/storage/v1/object/";
  return shell;
}

// The whole decide-policy work for one address in a portal window: parse, then the guard.
double decision_ms(const std::string& address) {
  // A fresh app, shell and handler for each address, so no state carries over between the
  // addresses measured.
  test::FakeApp app;
  const auto shell = portal_shell();
  const auto handler = navigation_handler(app, shell, "main", WindowKind::Portal);
  test::FakeWindow window("main");
  // The two 100 KB addresses exceed 50,000 characters and get 20 calls instead of 200.
  const std::size_t calls = address.size() > 50'000 ? 20 : 200;
  return seconds_per_call(calls,
                          [&](std::size_t) {
                            // As the GTK shell builds it: the address, parsed once.
                            platform::NavigationRequest request{address};
                            // An address that fails to parse leaves the request's parsed field
                            // unset, and the handler still decides on it.
                            if (auto parsed = url::parse(request.url))
                              request.parsed = std::move(*parsed);
                            keep(handler(window, request));
                          }) *
         1e3;
}

// Prepends "blob:" while the result still fits in `bytes`. For 10,240 the inner address is 29
// characters, so 2,042 prefixes (10,210 characters) are added, for 10,239 in all.
std::string nested_blob(std::size_t bytes) {
  std::string inner = std::string(kPortal) + "/x";
  std::string out;
  while (out.size() + inner.size() + 5 <= bytes) out += "blob:";
  return out + inner;
}

void navigation_figures() {
  std::printf("Navigation decision, ms per address (goal < %.0f ms each)\n", kDecisionGoalMs);
  // This stem is 39 characters, so the padding brings each portal address to exactly 1 KB or 100
  // KB.
  const std::string page = std::string(kPortal) + "/patients?q=";
  struct Address {
    const char* name;
    std::string text;
  };
  const Address addresses[] = {
      {"1 KB portal address", page + std::string(1024 - page.size(), 'a')},
      {"100 KB portal address", page + std::string(100 * 1024 - page.size(), 'a')},
      {"10 KB nested blob", nested_blob(10 * 1024)},
      {"100 KB nested blob", nested_blob(100 * 1024)},
  };
  for (const Address& a : addresses) {
    const double ms = decision_ms(a.text);
    std::printf("  %-28s %10.4f ms  %s\n", a.name, ms, verdict(ms < kDecisionGoalMs));
  }
  std::printf("\n");
}

// Each rig has its own download folder under /tmp and a counter that keeps every download's
// address distinct.
struct DownloadRig {
  std::shared_ptr<Shell> shell = portal_shell();
  std::string folder;
  std::size_t next = 0;

  DownloadRig() {
    char tmpl[] = "/tmp/bench_downloads_XXXXXX";
    folder = ::mkdtemp(tmpl) != nullptr ? tmpl : ".";
  }
  ~DownloadRig() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string new_url() {
    return std::string("blob:") + std::string(kPortal) + "/" + std::to_string(next++);
  }
  // Every download suggests the same file name, so each new one must find a name free of all
  // pending ones. An empty string stands for a start that returned no name.
  std::string start(const std::string& u) {
    return start_download(*shell, platform::LinuxHomeFolders{}, u, "/tmp/report.pdf", folder)
        .value_or("");
  }
  // One more download starts and finishes, so the pending count stays where it is.
  void one_more() {
    const std::string u = new_url();
    keep(start(u));
    keep(finish_download(*shell, u, std::nullopt));
  }
  double one_more_us() {
    return seconds_per_call(200, [&](std::size_t) { one_more(); }) * 1e6;
  }
};

// The downloads started here are never finished, so `pending` same-name downloads are in place
// before the timing.
double name_choice_us(std::size_t pending) {
  DownloadRig rig;
  for (std::size_t i = 0; i < pending; ++i) rig.start(rig.new_url());
  return rig.one_more_us();
}

void download_figures() {
  std::printf(
      "Download name choice, us per download (start and finish) with same-name downloads "
      "pending\n");
  const double first = name_choice_us(1);
  double last = first;
  for (const std::size_t pending : {std::size_t{1}, std::size_t{1024}, std::size_t{4096}}) {
    // The one-pending figure is reused, and after the loop `last` holds the 4,096-pending figure,
    // which the growth line divides by the first.
    last = pending == 1 ? first : name_choice_us(pending);
    std::printf("  %5zu pending                  %8.2f us\n", pending, last);
  }
  std::printf("  growth 1 -> 4,096: %.2fx (flat is about 1)\n\n", last / first);

  DownloadRig rig;
  const double before_us = rig.one_more_us();
  // glibc's count of heap bytes held by allocated chunks; the difference across 100,000 finished
  // downloads shows what the shell keeps of them.
  const std::size_t held_before = ::mallinfo2().uordblks;
  for (int i = 0; i < 100'000; ++i) rig.one_more();
  const std::size_t held_after = ::mallinfo2().uordblks;
  // The same rig times a new download again, so a slowdown from remembered downloads would show as
  // after exceeding before.
  const double after_us = rig.one_more_us();
  std::printf("Finished downloads forgotten: 100,000 downloads started and finished\n");
  std::printf("  heap held afterwards          %+8.2f MB\n",
              (static_cast<double>(held_after) - static_cast<double>(held_before)) / 1e6);
  std::printf("  a new download before / after %8.2f / %.2f us\n\n", before_us, after_us);
}

void scheme_figures() {
  const auto config = build_app_config(kBuildIdentity);
  if (!config) {
    std::printf("App scheme: no configuration: %s\n\n", config.error().c_str());
    return;
  }
  std::printf("App scheme, us per answer (goal: one start page load < %.0f us)\n", kPageGoalUs);
  double total = 0;
  // The four answers the start page asks for; their per-answer times are summed into one page load
  // and judged against the goal.
  for (const char* path : {"/index.html", "/offline.js", "/offline.css", "/tavrin-logo.png"}) {
    const double us =
        seconds_per_call(2000, [&](std::size_t) { keep(app_scheme_response(*config, path)); }) *
        1e6;
    total += us;
    std::printf("  %-28s %8.2f us\n", path, us);
  }
  std::printf("  start page load (all four)   %8.2f us  %s\n\n", total,
              verdict(total < kPageGoalUs));
}

}  // namespace
}  // namespace tavrin::bench

int main(int argc, char** argv) {
  // bench_core [<testdata dir> [url|navigation|downloads|scheme]]
  const char* env = std::getenv("TAVRIN_TESTDATA");
  // The test data folder is the first argument; failing that, TAVRIN_TESTDATA if it is set and
  // non-empty; failing that, the built-in folder.
  const std::string testdata = argc > 1 ? argv[1] : env && *env ? env : TAVRIN_TESTDATA_DIR;
  const std::string only = argc > 2 ? argv[2] : "";
  // With no section named every section runs; a name matching no section runs none.
  const auto wanted = [&](const char* section) { return only.empty() || only == section; };
  if (wanted("url")) tavrin::bench::url_figures(testdata);
  if (wanted("navigation")) tavrin::bench::navigation_figures();
  if (wanted("downloads")) tavrin::bench::download_figures();
  if (wanted("scheme")) tavrin::bench::scheme_figures();
  return 0;
}
