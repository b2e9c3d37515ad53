// The offline desk in the whole program, with a real keyring: a slip printed through the shell
// comes out as a PDF holding the slip's lines, and a revoked PC's rescue file lands in the
// Downloads folder through the real download path and opens with the code shown beside it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "child.h"
#include "desk_seed.h"
#include "program_run.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

std::string shown(const std::string& text) {
  return "return document.body.innerText.includes(" + nlohmann::json(text).dump() + ");";
}

// Registers the PC as number 3, turns offline work on for two people, keeps the first one's copy
// and an unlocked session for them, and stages `count` waiting entries for each.
std::string seed_script(int count, bool revoked) {
  return std::string(kRegisterThePc) + R"(
    const copy = {
      taken_at: new Date(Date.now() - 3600000).toISOString(),
      valid_until: new Date(Date.now() + 86400000).toISOString(),
      patients: [{id: 'pt-1', name: 'Rahima Begum', tavrin_id: 'QNP1001', sex: 'female',
                  birth_year: 1985, phone_tail: '42'}],
      doctors: [{id: 'dr-1', name: 'Dr. Nasrin', fee: 500}],
    };
    const people = [];
    const who = [['11111111-2222-4333-8444-555555555555', 'Asha Rani'],
                 ['66666666-7777-4888-9999-aaaaaaaaaaaa', 'Bilal Ahmed']];
    let first = null;
    for (const [userId, name] of who) {
      const secrets = {userKey: m.seal.newKeyHex(), deviceKey: device.deviceKey,
                       dataKey: m.seal.newKeyHex()};
      first = first ?? {userId, secrets};
      people.push({userId, name, kinds,
                   unlockUntil: new Date(Date.now() + 86400000).toISOString(),
                   vault: await m.pin.sealVault('482915', secrets, 1000), wrong: 0,
                   lastWrongMs: 0});
      await m.store.saveCopy(userId, secrets.dataKey, copy, await m.store.copySecret(device, userId));
      const mine = {userId, dataKey: secrets.dataKey};
      let box = await m.store.loadOutbox(device.deviceId, mine);
      for (let i = 0; i < )" +
         std::to_string(count) + R"(; i++) {
        ({outbox: box} = await m.outbox.stage(box, {userId, userKeyHex: secrets.userKey},
            'vitals', {admission_id: 'ad-1', note: `entry ${i}`}, 'Ward 3', new Date(),
            crypto.randomUUID()));
      }
      await m.store.saveOutbox(box, mine);
    }
    await m.store.savePeople(people);
    sessionStorage.setItem('tavrin-offline-desk-session',
        await m.store.sealSession({...first, atMs: Date.now()}));
    if ()" +
         (revoked ? "true" : "false") + R"() await m.store.saveRevoked(Date.now());
    return true;)";
}

std::string shot(const std::string& name) {
  const fs::path folder = fs::path(TAVRIN_SOURCE_DIR) / "tests" / "gtk" / "shots";
  fs::create_directories(folder);
  return (folder / name).string();
}

std::string click_button(const std::string& starts_with) {
  return "const b = [...document.querySelectorAll('button')].find((n) => "
         "n.textContent.startsWith(" +
         nlohmann::json(starts_with).dump() + ")); if (!b) return false; b.click(); return true;";
}

std::string pdf_text(const fs::path& file) {
  const auto r = run_process({"pdftotext", "-layout", file.string(), "-"});
  return r.exited && r.code == 0 ? r.out : std::string();
}

// The first page of a PDF as pixels (pdftoppm's PPM at 30 dpi): how many are of a colour rather
// than a grey, and how many of its lower half, below a slip, are not white. A picture of it at 60
// dpi goes to `png`.
struct PrintedPage {
  long coloured = -1;
  long shaded_below = -1;
};

PrintedPage printed_page(const fs::path& pdf, const std::string& png) {
  (void)run_process({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile",
                     pdf.string(), png.substr(0, png.size() - 4)});
  const auto r = run_process({"pdftoppm", "-r", "30", "-f", "1", "-l", "1", pdf.string()});
  PrintedPage page;
  std::smatch header;
  const std::string head = r.out.substr(0, 20);
  if (!r.exited || r.code != 0 ||
      !std::regex_search(head, header, std::regex("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s")))
    return page;
  const long width = std::stol(header[1]), height = std::stol(header[2]);
  const std::size_t start = header[0].length();
  if (r.out.size() < start + std::size_t(3 * width * height)) return page;
  const auto at = [&](long x, long y) {
    const auto* p =
        reinterpret_cast<const unsigned char*>(r.out.data() + start + 3 * (y * width + x));
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  page.coloured = 0;
  for (long y = 0; y < height; ++y)
    for (long x = 0; x < width; ++x) {
      const auto [red, green, blue] = at(x, y);
      if (std::max({red, green, blue}) - std::min({red, green, blue}) > 12) ++page.coloured;
    }
  page.shaded_below = 0;
  for (long y = height / 2; y < height; ++y)
    for (long x = 0; x < width; ++x) {
      const auto [red, green, blue] = at(x, y);
      if (std::min({red, green, blue}) < 250) ++page.shaded_below;
    }
  return page;
}

class GtkDeskProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramSetup setup{proxy_.url(), "", {"hospital.tavrin.net"}, true, Keyring::unlocked};
    // A download's closing dialog is modal: left open, it takes the next press on the window.
    setup.scripted_dialogs = true;
    program_ = std::make_unique<ProgramRun>(setup);
    open_desk();
  }

  void open_desk() {
    ASSERT_TRUE(eventually([&] { return program_->window("main").has_value(); }))
        << program_->diagnostics();
    ASSERT_TRUE(program_->navigate("main", kDeskPage)) << program_->diagnostics();
    ASSERT_TRUE(program_->eval_reaches(
        "main", "return document.querySelector('#desk h2') !== null;", "true", seconds(60)))
        << program_->eval("main", "return document.body.innerText;").value_or("no page")
        << program_->diagnostics();
  }

  RefusingProxy proxy_;
  std::unique_ptr<ProgramRun> program_;
};

TEST_F(GtkDeskProgram, APrintedVisitSlipHoldsItsLinesAndTheMark) {
  ProgramRun& program = *program_;
  ASSERT_EQ(program.eval("main", seed_script(0, false), seconds(60)), "true")
      << program.diagnostics();
  open_desk();
  ASSERT_TRUE(program.eval_reaches("main", shown("What you can do with no connection"), "true"))
      << program.diagnostics();
  ASSERT_EQ(program.eval("main", "document.querySelector('[data-kind=visit]').click(); return 1;"),
            "1");
  ASSERT_EQ(program.eval("main",
                         "const find = document.querySelector('input[type=search]');"
                         "find.value = 'rahima'; find.dispatchEvent(new Event('input'));"
                         "document.querySelector('.results .result').click(); return 1;"),
            "1");
  ASSERT_EQ(program.eval("main", click_button("Save and give a provisional slip")), "true");
  ASSERT_TRUE(program.eval_reaches("main", shown("PQ-03-000001"), "true")) << program.diagnostics();
  // The page's print waits for the pages to be laid out: pressed after this call returns.
  EXPECT_EQ(program.eval("main", "setTimeout(() => { " + click_button("Print (or File") +
                                     " }, 500); return true;"),
            "true");
  std::string text;
  EXPECT_TRUE(eventually([&] {
    return !(text = pdf_text(program.prints() / "print-1.pdf")).empty();
  })) << program.diagnostics();
  for (const char* line : {"OPD visit", "PROVISIONAL", "Dhaka General Hospital", "Rahima Begum",
                           "Dr. Nasrin", "PQ-03-000001", "Fee ৳500", "Front desk · Asha Rani"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
  for (const char* absent : {"What you can do with no connection", "Print (or File", "Close"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in:\n" << text;
  // Black on white: none of the window's tint comes along on paper.
  const auto page = printed_page(program.prints() / "print-1.pdf", shot("printed-visit-slip.png"));
  EXPECT_EQ(page.coloured, 0);
  EXPECT_EQ(page.shaded_below, 0);
}

TEST_F(GtkDeskProgram, TheRescueFileOfARevokedPcLandsInDownloadsAndOpensWithItsCode) {
  ProgramRun& program = *program_;
  ASSERT_EQ(program.eval("main", seed_script(25, true), seconds(120)), "true")
      << program.diagnostics();
  const fs::path downloads = program.home() / "Downloads";
  std::string codes[2];
  fs::path files[2];
  for (int run = 0; run < 2; ++run) {
    open_desk();
    ASSERT_TRUE(
        program.eval_reaches("main", shown("50 entries made here were never sent."), "true"))
        << program.diagnostics();
    const auto code =
        program.eval("main", "return document.querySelector('.rescue-code').textContent;");
    ASSERT_TRUE(code);
    codes[run] = nlohmann::json::parse(*code).get<std::string>();
    // Saved for a person's press on the button, as a download needs.
    ASSERT_EQ(
        program.eval(
            "main",
            "const b = [...document.querySelectorAll('button')].find((n) =>"
            " n.textContent.startsWith('Save tavrin-offline-desk-PC03-'));"
            " if (!b) return false; b.id = 'save-rescue'; b.scrollIntoView({block: 'center'});"
            " b.addEventListener('click', (e) => { window.pressed = e.isTrusted; });"
            " return true;"),
        "true");
    if (run == 0) {
      // A script's click on the same button asks for no file.
      ASSERT_EQ(
          program.eval("main", "document.getElementById('save-rescue').click(); return true;"),
          "true");
      EXPECT_EQ(program.eval("main", "return window.pressed;"), "false");
      std::this_thread::sleep_for(seconds(3));
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(downloads, ec))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tavrin-rescue")) << entry.path();
      EXPECT_TRUE(program.dialogs().empty()) << program.diagnostics();
    }
    ASSERT_TRUE(program.click("main", "#save-rescue"));
    EXPECT_TRUE(program.eval_reaches("main", "return window.pressed ?? null;", "true"))
        << "the press did not reach the page";
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(downloads, ec)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".tavrin-rescue") && (run == 0 || entry.path() != files[0]) &&
            !read_file(entry.path().string()).empty()) {
          files[run] = entry.path();
          return true;
        }
      }
      return false;
    })) << program.diagnostics();
    // Closed as a person would, with OK.
    ASSERT_TRUE(eventually([&] { return program.dialogs().size() == std::size_t(run + 1); }))
        << program.diagnostics();
    const auto done = program.dialogs()[run];
    EXPECT_EQ(done["title"], "Download complete");
    EXPECT_NE(done["message"].get<std::string>().find(files[run].filename().string()),
              std::string::npos)
        << done;
    program.answer(run + 1, 0);
  }
  EXPECT_TRUE(std::regex_match(
      files[0].filename().string(),
      std::regex(R"(tavrin-offline-desk-PC03-\d{4}-\d\d-\d\dT\d{4}\.tavrin-rescue)")))
      << files[0];
  EXPECT_NE(codes[0], codes[1]);
  // Opened as support would: each file with its own code, and with no other.
  for (int f = 0; f < 2; ++f) {
    for (int c = 0; c < 2; ++c) {
      const auto opened = program.eval(
          "main",
          "const r = await import('/desk/lib/rescue.js'); try { return (await "
          "r.openRescue(" +
              nlohmann::json(read_file(files[f].string())).dump() + ", " +
              nlohmann::json(codes[c]).dump() +
              ")).outbox.items.filter((i) => i.state === 'waiting').length; } catch (e) "
              "{ return e.message; }");
      EXPECT_EQ(opened, f == c ? "50" : "\"RESCUE_NOT_OPENED\"") << f << c;
    }
  }
}

// A window as large as its screen: at 1024x700, the smallest main window, the view is what the
// menu bar leaves. The start page fits it whole, footer and all; the desk's last line can be
// scrolled to in full; the guardian's disclosure triangle sits on the line of its label; and a
// date of birth is read day first.
TEST(GtkDeskWindowSizes, TheFootersShowAndTheGuardianTriangleSitsOnItsLabel) {
  const struct {
    const char* screen;
    const char* typed;
    const char* stored;
  } sizes[] = {{"1024x700", "25/03/1990", "1990-03-25"}, {"1440x900", "3/4/1990", "1990-04-03"}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.screen);
    RefusingProxy proxy;
    ProgramSetup setup{proxy.url(), "", {"hospital.tavrin.net"}, true, Keyring::unlocked};
    setup.own_screen = size.screen;
    ProgramRun program(setup);
    ASSERT_TRUE(program.eval_reaches(
        "main", "return !document.getElementById('card').hidden && document.body.dataset.state;",
        "\"unreachable\"", seconds(60)))
        << program.diagnostics();
    // With the desk link, the card's tallest form on a hospital PC.
    ASSERT_TRUE(program.eval(
        "main", "localStorage.setItem('tavrin-offline-desk', '1'); location.reload(); return 1;"));
    ASSERT_TRUE(program.eval_reaches("main",
                                     "return !document.getElementById('card').hidden && "
                                     "!document.getElementById('desk').hidden;",
                                     "true", seconds(40)));
    const auto main = program.window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ((*main)["height"], (*main)["screen_height"]) << main->dump();
    EXPECT_LT((*main)["view_height"], (*main)["height"]) << main->dump();
    EXPECT_EQ(program.eval("main",
                           "const f = document.querySelector('.footer').getBoundingClientRect();"
                           "return [innerHeight === " +
                               std::to_string((*main)["view_height"].get<int>()) +
                               ", document.documentElement.scrollHeight <= innerHeight,"
                               " f.bottom <= innerHeight];"),
              "[true,true,true]")
        << program
               .eval("main",
                     "return [innerHeight, document.documentElement.scrollHeight,"
                     " document.querySelector('.footer').getBoundingClientRect().bottom];")
               .value_or("?");
    EXPECT_TRUE(
        program.snapshot("main", shot(std::string("start-desk-link-") + size.screen + ".png")));

    ASSERT_TRUE(program.navigate("main", kDeskPage)) << program.diagnostics();
    ASSERT_TRUE(program.eval_reaches("main", "return document.querySelector('#desk h2') !== null;",
                                     "true", seconds(60)));
    ASSERT_EQ(program.eval("main", seed_script(0, false), seconds(60)), "true")
        << program.diagnostics();
    ASSERT_TRUE(program.navigate("main", kDeskPage));
    ASSERT_TRUE(program.eval_reaches("main", shown("What you can do with no connection"), "true",
                                     seconds(60)));
    constexpr char kLastLineShows[] =
        "scrollTo(0, document.documentElement.scrollHeight);"
        "const last = document.getElementById('desk').lastElementChild.getBoundingClientRect();"
        "return last.top >= 0 && last.bottom <= innerHeight;";
    EXPECT_EQ(program.eval("main", kLastLineShows), "true");
    EXPECT_TRUE(
        program.snapshot("main", shot(std::string("desk-home-end-") + size.screen + ".png")));

    ASSERT_EQ(program.eval("main",
                           "scrollTo(0, 0); document.querySelector('[data-kind=registration]')"
                           ".click(); return 1;"),
              "1");
    ASSERT_TRUE(program.eval_reaches("main", "return !!document.querySelector('details.guardian');",
                                     "true"));
    // The label starts on the summary's first line, to the right of the triangle.
    EXPECT_EQ(program.eval("main",
                           "const s = document.querySelector('details.guardian > summary');"
                           "s.scrollIntoView({block: 'center'});"
                           "const box = s.getBoundingClientRect();"
                           "const label = s.querySelector('.two').getBoundingClientRect();"
                           "return [label.top - box.top < 2, label.left - box.left > 8];"),
              "[true,true]");
    EXPECT_TRUE(
        program.snapshot("main", shot(std::string("desk-registration-") + size.screen + ".png")));
    EXPECT_EQ(program.eval("main", kLastLineShows), "true");

    const auto fill = [&](const std::string& label, const std::string& text) {
      return program.eval("main",
                          "const f = [...document.querySelectorAll('label.field')].find((l) =>"
                          " l.querySelector('.two > span').textContent === " +
                              nlohmann::json(label).dump() +
                              "); f.querySelector('input').value = " + nlohmann::json(text).dump() +
                              "; return 1;") == "1";
    };
    ASSERT_TRUE(fill("Full name", "Nusrat Jahan"));
    ASSERT_TRUE(fill("Date of birth", size.typed));
    ASSERT_TRUE(fill("Address", "House 4, Road 7, Dhanmondi"));
    ASSERT_EQ(program.eval("main", click_button("Save and give a provisional number")), "true");
    ASSERT_TRUE(program.eval_reaches("main", shown("PM-03-000001"), "true"))
        << program.eval("main", "return document.getElementById('desk-notice').textContent;")
               .value_or("?");
    EXPECT_EQ(program.eval("main", stored_date_of_birth("items.at(0)")),
              nlohmann::json(size.stored).dump());
  }
}

// One person's entries in the stored outbox, checked in the page: counted, and chained as the
// seals say (counters 1, 2, 3, ..., each naming the seal of the one before).
constexpr char kOutboxChain[] = R"(
    const s = await import('/desk/lib/store.js');
    const o = await s.loadStoredOutbox();
    const mine = o.items.filter((i) => i.userId === '11111111-2222-4333-8444-555555555555');
    const chained = mine.every((i, n) => i.intent.counter === n + 1 &&
                                         i.intent.prev === (n === 0 ? '' : mine[n - 1].intent.seal));
    return chained ? mine.length : 'broken';)";

// A script that changes a row of the desk's store past its modules, in IndexedDB itself: `how` is
// 'delete', 'flip' (one byte of its sealed bytes) or the row as an earlier run of it gave it
// back ({iv, sealed} as lists of bytes), which is put back. Its answer is the row as it was.
std::string change_row(const std::string& name, const std::string& how) {
  return "const name = " + nlohmann::json(name).dump() + "; const how = " + how + ";" + R"(
    return await new Promise((done) => {
      const open = indexedDB.open('tavrin-offline-desk', 1);
      open.onsuccess = () => {
        const tx = open.result.transaction('kv', 'readwrite');
        const kv = tx.objectStore('kv');
        const read = kv.get(name);
        let was = null;
        read.onsuccess = () => {
          const row = read.result;
          was = row && {iv: [...row.iv], sealed: [...row.sealed]};
          if (how === 'delete') kv.delete(name);
          else if (how === 'flip') kv.put({...row, sealed: row.sealed.map((b, i) => (i === 5 ? b ^ 1 : b))}, name);
          else kv.put({iv: Uint8Array.from(how.iv), sealed: Uint8Array.from(how.sealed)}, name);
        };
        tx.oncomplete = () => {
          open.result.close();
          done(was);
        };
      };
    });)";
}

// A part of the outbox that does not open, or the outbox's head lost while its parts are still
// there: the store's stop screen whichever way the desk comes to it, never the keychain's notice
// and never an empty outbox.
TEST_F(GtkDeskProgram, ALostOutboxHeadOrADamagedPartIsTheStopScreen) {
  ProgramRun& program = *program_;
  ASSERT_EQ(program.eval("main", seed_script(150, false), seconds(120)), "true")
      << program.diagnostics();
  const auto stop_screen = [&](const char* why) {
    EXPECT_TRUE(program.eval_reaches(
        "main",
        // Each time on a page not seen stopped before.
        "if (window.stopSeen) return 'seen';"
        " const code = document.querySelector('.stop-code')?.textContent ?? '';"
        " window.stopSeen = code !== ''; return code;",
        "\"STORE_UNREADABLE\"", seconds(60)))
        << why << ": " << program.eval("main", "return document.body.innerText;").value_or("?")
        << program.diagnostics();
    EXPECT_EQ(program.eval("main", shown("credential store did not answer")), "false") << why;
  };
  const auto head = program.eval("main", change_row("outbox-head", "'delete'"));
  ASSERT_TRUE(head && *head != "null");
  ASSERT_TRUE(program.navigate("main", kDeskPage));
  stop_screen("the head lost");
  ASSERT_TRUE(program.eval("main", change_row("outbox-head", *head)));
  const auto part = program.eval("main", change_row("outbox-part:1", "'flip'"));
  ASSERT_TRUE(part && *part != "null");
  // Asha's session is restored: her outbox does not open.
  ASSERT_TRUE(program.navigate("main", kDeskPage));
  stop_screen("a restored session");
  // Unlocked with her PIN from the people screen: the same.
  ASSERT_TRUE(program.eval("main", "sessionStorage.clear(); return 1;"));
  open_desk();
  ASSERT_TRUE(program.eval_reaches("main", shown("Who is working?"), "true"));
  ASSERT_EQ(program.eval("main",
                         "const form = document.querySelector('form.person');"
                         "form.querySelector('input[type=password]').value = '482915';"
                         "form.querySelector('button[type=submit]').click(); return 1;"),
            "1");
  stop_screen("unlocking");
  // Whole again, the desk opens on everything that was there.
  ASSERT_TRUE(program.eval("main", change_row("outbox-part:1", *part)));
  ASSERT_TRUE(program.eval("main", kOutboxChain).value_or("") == "150");
}

// Each person's entries in the stored outbox, checked in the page: how many there are, whether
// any is there twice, each person's chain (counters 1, 2, 3, ..., each naming the seal of the one
// before) and the names of the unlocked person's registrations, in counter order.
constexpr char kEveryChain[] = R"(
    const s = await import('/desk/lib/store.js');
    const o = await s.loadStoredOutbox();
    const keys = new Set(o.items.map((i) => i.intent.key));
    const people = [...new Set(o.items.map((i) => i.userId))].sort();
    const chains = people.map((id) => {
      const mine = o.items.filter((i) => i.userId === id);
      return mine.every((i, n) => i.intent.counter === n + 1 &&
                                  i.intent.prev === (n === 0 ? '' : mine[n - 1].intent.seal)) ?
          mine.length : 'broken';
    });
    const session = await s.openSession(sessionStorage.getItem('tavrin-offline-desk-session'));
    const box = await s.loadOutbox((await s.loadDevice()).deviceId,
                                   {userId: session.userId, dataKey: session.secrets.dataKey});
    const names = box.items.filter((i) => i.userId === session.userId &&
                                          i.intent.kind === 'registration')
                      .map((i) => JSON.parse(i.intent.body).full_name);
    return {entries: o.items.length, once: keys.size === o.items.length, chains, names};)";

// The desk unlocked with entries (D1); the window goes to the start page and opens the desk again
// (D2), which saves an entry; back two steps, D1 comes from the back/forward cache, the same
// document, still unlocked, and saves one of its own. It saves on top of D2's: every entry once,
// one unbroken chain per person, and D1 shows what the store holds.
TEST_F(GtkDeskProgram, APageBackFromTheCacheSavesOnTopOfWhatTheDeskSavedMeanwhile) {
  ProgramRun& program = *program_;
  ASSERT_EQ(program.eval("main", seed_script(50, false), seconds(120)), "true")
      << program.diagnostics();
  const auto home = [&](int mine) {
    return program.eval_reaches(
        "main", "return document.querySelector('.screen.home p .two > span')?.textContent ?? '';",
        nlohmann::json(std::to_string(mine) +
                       " of yours waiting to send · 0 need attention · 50 of other people waiting")
            .dump(),
        seconds(60));
  };
  const auto registered = [&](const std::string& name) {
    const auto typed =
        program.eval("main",
                     "document.querySelector('[data-kind=registration]').click();"
                     "const fill = (label, text) => {"
                     "  const f = [...document.querySelectorAll('label.field')].find((l) =>"
                     "      l.querySelector('.two > span').textContent === label);"
                     "  f.querySelector('input').value = text; };"
                     "fill('Full name', " +
                         nlohmann::json(name).dump() +
                         "); fill('or age in years', '30'); fill('Address', 'House 4, Road 7');"
                         "return 1;");
    return typed == "1" &&
           program.eval("main", click_button("Save and give a provisional number")) == "true" &&
           program.eval_reaches("main", "return !!document.getElementById('desk-slip');", "true",
                                seconds(60));
  };
  open_desk();
  ASSERT_TRUE(home(50)) << program.eval("main", "return document.body.innerText;").value_or("?");
  ASSERT_EQ(program.eval("main", "window.firstDesk = true; return 1;"), "1");
  ASSERT_TRUE(program.navigate("main", "tavrin-app://localhost/index.html"));
  ASSERT_TRUE(program.eval_reaches(
      "main", "return location.pathname === '/index.html' && document.readyState;", "\"complete\"",
      seconds(30)));
  open_desk();
  ASSERT_TRUE(home(50));
  ASSERT_EQ(program.eval("main", "return window.firstDesk ?? false;"), "false");
  ASSERT_TRUE(registered("Entered on the second page")) << program.diagnostics();
  ASSERT_TRUE(home(51));
  ASSERT_TRUE(program.eval("main", "history.go(-2); return 1;"));
  ASSERT_TRUE(program.eval_reaches(
      "main", "return location.pathname === '/desk/index.html' && (window.firstDesk ?? false);",
      "true", seconds(30)))
      << "the first desk page did not come back from the back/forward cache";
  // Read again before it is shown: the entry the second page saved counts here too.
  ASSERT_TRUE(home(51)) << program.eval("main", "return document.body.innerText;").value_or("?");
  ASSERT_TRUE(registered("Entered on the first page")) << program.diagnostics();
  ASSERT_TRUE(home(52)) << program.eval("main", "return document.body.innerText;").value_or("?");
  const auto stored = program.eval("main", kEveryChain, seconds(60));
  ASSERT_TRUE(stored);
  const auto got = nlohmann::json::parse(*stored);
  EXPECT_EQ(got["entries"], 102) << got;
  EXPECT_EQ(got["once"], true) << got;
  EXPECT_EQ(got["chains"], nlohmann::json::parse("[52, 50]")) << got;
  EXPECT_EQ(got["names"],
            nlohmann::json::parse(R"(["Entered on the second page", "Entered on the first page"])"))
      << got;
}

// Leaving the desk by the header's link to the portal while a save is under way, then opening the
// desk again, anew or by going back: every time the desk starts, and every save is stored whole
// or not at all.
TEST(GtkDeskLeaving, LeavingDuringASaveNeverHoldsUpTheNextStart) {
  TestPortal portal;
  portal.server().serve(
      "/",
      HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>Ward</title>"});
  portal.server().serve("/manifest.webmanifest",
                        HttpResponse{200, {{"Content-Type", "application/manifest+json"}}, "{}"});
  ProgramRun program(ProgramSetup{portal.proxy().url(),
                                  portal.server().certificate_file().string(),
                                  {"hospital.tavrin.net"},
                                  true,
                                  Keyring::unlocked});
  ASSERT_TRUE(eventually([&] { return program.loaded("main", "https://hospital.tavrin.net/"); },
                         seconds(60)))
      << program.diagnostics();
  ASSERT_TRUE(program.navigate("main", kDeskPage));
  ASSERT_TRUE(program.eval_reaches("main", "return !!document.querySelector('#desk .card');",
                                   "true", seconds(60)))
      << program.diagnostics();
  ASSERT_EQ(program.eval("main", seed_script(300, false), seconds(120)), "true")
      << program.diagnostics();
  // The home screen, online: its header has the link to the portal.
  const auto desk_up = [&] {
    return program.eval_reaches("main",
                                "return location.href.startsWith('" + kDeskPage +
                                    "') && !!document.querySelector('#desk .card') &&"
                                    " !!document.querySelector('.bar.online a.btn');",
                                "true", seconds(60));
  };
  const std::string save_and_leave = R"(
    const m = {store: await import('/desk/lib/store.js'),
               outbox: await import('/desk/lib/outbox.js'), pin: await import('/desk/lib/pin.js')};
    const device = await m.store.loadDevice();
    const [person] = await m.store.loadPeople();
    const secrets = await m.pin.openVault('482915', person.vault);
    const who = {userId: person.userId, dataKey: secrets.dataKey};
    const {outbox} = await m.outbox.stage(await m.store.loadOutbox(device.deviceId, who),
        {userId: person.userId, userKeyHex: secrets.userKey}, 'vitals',
        {admission_id: 'ad-1', note: 'one more'}, 'Ward 3', new Date(), crypto.randomUUID());
    const link = document.querySelector('.bar a.btn');
    // Saved again and again until the page goes, so that it goes during one.
    (async () => {
      for (;;) await m.store.saveOutbox(outbox, who);
    })().catch(() => {});
    setTimeout(() => link.click(), DELAY);
    return true;)";
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(desk_up()) << program
                                  .eval("main",
                                        "return location.href + ' ' + document.body.innerText;")
                                  .value_or("?")
                           << program.diagnostics();
    std::string script = save_and_leave;
    script.replace(script.find("DELAY"), 5, std::to_string(run % 5));
    ASSERT_EQ(program.eval("main", script, seconds(60)), "true");
    ASSERT_TRUE(program.eval_reaches("main", "return location.origin;",
                                     "\"https://hospital.tavrin.net\"", seconds(30)));
    if (run % 3 == 2)
      ASSERT_TRUE(program.eval("main", "history.back(); return 1;"));
    else
      ASSERT_TRUE(program.navigate("main", kDeskPage));
  }
  ASSERT_TRUE(desk_up()) << program.diagnostics();
  const auto stored = program.eval("main", kOutboxChain, seconds(60));
  ASSERT_TRUE(stored);
  ASSERT_NE(*stored, "\"broken\"");
  EXPECT_GE(std::stoi(*stored), 300);
  EXPECT_LE(std::stoi(*stored), 320);
}

// Another page of the app's own origin left with a transaction on the desk's store still open
// (the back/forward cache holds it, as it held a desk page before it let go on leaving): the
// desk's start waits for the store only so long, then says it could not start. Once that page
// lets go, the desk starts as before.
TEST_F(GtkDeskProgram, AStartWhoseStoreDoesNotAnswerSaysItCouldNotStart) {
  ProgramRun& program = *program_;
  ASSERT_EQ(program.eval("main", seed_script(0, false), seconds(60)), "true")
      << program.diagnostics();
  ASSERT_TRUE(program.navigate("main", "tavrin-app://localhost/index.html"));
  ASSERT_TRUE(program.eval_reaches(
      "main", "return location.pathname === '/index.html' && document.readyState;", "\"complete\"",
      seconds(30)));
  // Kept busy with one read after another, the transaction never ends by itself.
  ASSERT_EQ(program.eval("main", R"(
    return await new Promise((held) => {
      const open = indexedDB.open('tavrin-offline-desk', 1);
      open.onsuccess = () => {
        const kv = open.result.transaction('kv', 'readwrite').objectStore('kv');
        window.holding = true;
        const again = () => {
          if (window.holding) kv.count().onsuccess = again;
        };
        kv.count().onsuccess = () => {
          again();
          held(true);
        };
      };
      open.onerror = () => held(false);
    });)"),
            "true");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(program.navigate("main", kDeskPage));
  EXPECT_TRUE(program.eval_reaches("main", shown("The offline desk could not start on this PC."),
                                   "true", seconds(60)))
      << program.eval("main", "return location.href + ' ' + document.body.innerText;").value_or("?")
      << program.diagnostics();
  EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(14));
  ASSERT_TRUE(program.eval("main", "history.back(); return 1;"));
  ASSERT_TRUE(program.eval_reaches("main",
                                   "if (location.pathname !== '/index.html') return false;"
                                   " window.holding = false; return true;",
                                   "true", seconds(30)));
  open_desk();
  EXPECT_TRUE(program.eval_reaches("main", shown("What you can do with no connection"), "true",
                                   seconds(30)))
      << program.diagnostics();
}

}  // namespace
}  // namespace tavrin::test
