// The offline desk in the whole program: the desk page in window main of the real shell, its key
// in a real gnome-keyring, and every hand-off step a real navigation of main to the test portal's
// hand-off page (the project's own handoff.js, served as the file itself) and back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "core/state/config.h"
#include "desk_seed.h"
#include "program_run.h"
#include "test_portal.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kDesk = "tavrin-app://localhost/desk/index.html";
const std::string kPortalOrigin = "https://hospital.tavrin.net";
const std::string kPin = "402817";

std::string source(const std::string& path) {
  return read_file(fs::path(TAVRIN_SOURCE_DIR) / path);
}

void serve_handoff_page(TestPortal& portal) {
  auto& server = portal.server();
  server.serve(
      "/",
      HttpResponse{200, {{"Content-Type", "text/html"}}, "<!doctype html><title>Ward</title>"});
  const auto file = [&](const std::string& target, const std::string& path, const char* type) {
    server.serve(target, HttpResponse{200, {{"Content-Type", type}}, source(path)});
  };
  file("/offline/desk", "tests/fakes/desk-portal/index.html", "text/html; charset=utf-8");
  file("/offline/desk-fake/portal.mjs", "tests/fakes/desk-portal/portal.mjs", "text/javascript");
  file("/offline/desk-fake/server.mjs", "tests/fakes/desk-portal/server.mjs", "text/javascript");
  file("/offline/desk-lib/handoff.js", "offline/desk/lib/handoff.js", "text/javascript");
  file("/offline/desk-lib/seal.js", "offline/desk/lib/seal.js", "text/javascript");
  server.serve("/manifest.webmanifest",
               HttpResponse{200, {{"Content-Type", "application/manifest+json"}}, "{}"});
}

ProgramSetup desk_setup(TestPortal& portal, Keyring keyring) {
  return ProgramSetup{portal.proxy().url(),
                      portal.server().certificate_file().string(),
                      {"hospital.tavrin.net", "doctor.tavrin.net", "store-a.tavrin.net"},
                      true,
                      keyring};
}

std::string json(const nlohmann::json& value) { return value.dump(); }

// The desk has drawn a screen and finished its first connection check.
bool desk_settled(ProgramRun& program) {
  return program.eval_reaches(
      "main",
      "return location.href.startsWith('" + kDesk +
          "') && !!document.querySelector('#desk .card') &&"
          " !/Checking the connection/.test(document.querySelector('.bar')?.textContent ?? '');",
      "true", seconds(60));
}

std::string notice(ProgramRun& program) {
  const auto text =
      program.eval("main", "return document.getElementById('desk-notice')?.textContent ?? '';");
  return text ? nlohmann::json::parse(*text).get<std::string>() : "";
}

// Clicks the first button whose text holds `text`, after the current task, once it is there: an
// online-only button waits for the desk's connection check, which may be slow on a loaded machine.
bool click(ProgramRun& program, const std::string& text) {
  return program.eval_reaches("main",
                              "const b = [...document.querySelectorAll('button')].find("
                              "(x) => x.textContent.includes(" +
                                  json(text) +
                                  "));"
                                  "if (!b) return false; setTimeout(() => b.click()); return true;",
                              "true", seconds(45));
}

// Key presses and typing from the X server itself (XTEST through xdotool), into window main.
bool keys(ProgramRun& program, const std::vector<std::string>& names) {
  const auto main = program.window("main");
  if (!main) return false;
  const std::string xid = std::to_string((*main)["xid"].get<unsigned long>());
  if (run_process({"xdotool", "windowfocus", "--sync", xid}).code != 0) return false;
  std::vector<std::string> args = {"xdotool", "key", "--clearmodifiers", "--delay", "60"};
  args.insert(args.end(), names.begin(), names.end());
  return run_process(args).code == 0;
}

bool type(ProgramRun& program, const std::string& text) {
  const auto main = program.window("main");
  if (!main) return false;
  const std::string xid = std::to_string((*main)["xid"].get<unsigned long>());
  if (run_process({"xdotool", "windowfocus", "--sync", xid}).code != 0) return false;
  if (run_process({"xdotool", "type", "--delay", "40", text}).code != 0) return false;
  // xdotool is done once the keys are sent, not once the page has them: a field focused next
  // would take the last ones.
  return program.eval_reaches("main",
                              "const a = document.activeElement;"
                              "return !('value' in a) || a.tagName === 'SELECT' ||"
                              " a.value.endsWith(" +
                                  nlohmann::json(text).dump() + ");",
                              "true");
}

// The focused element: its label's English, or else its own placeholder or text.
std::string focused(ProgramRun& program) {
  const auto got = program.eval(
      "main",
      "const a = document.activeElement;"
      "return a?.closest('label')?.querySelector('.two > span')?.textContent ??"
      " a?.getAttribute('placeholder') ?? a?.querySelector('.two > span')?.textContent ??"
      " a?.tagName ?? '';");
  return got ? nlohmann::json::parse(*got).get<std::string>() : "";
}

// Continue on the ask screen (pressed by the keyboard, or clicked), the portal shows the same
// code, the test presses Confirm.
nlohmann::json trip(ProgramRun& program, bool confirm = true, bool by_keyboard = false) {
  EXPECT_TRUE(
      program.eval_reaches("main", "return !!document.getElementById('ask-code');", "true"));
  const auto code = program.eval("main", "return document.getElementById('ask-code').textContent;");
  if (by_keyboard) {
    EXPECT_EQ(focused(program), "Continue to Tavrin Hospital");
    EXPECT_TRUE(keys(program, {"Return"}));
  } else {
    EXPECT_TRUE(click(program, "Continue to Tavrin Hospital"));
  }
  EXPECT_TRUE(program.eval_reaches(
      "main", "return location.origin === '" + kPortalOrigin + "' && document.body.dataset.state;",
      "\"shown\"", seconds(60)))
      << program.diagnostics();
  const auto shown = program.eval("main", "return window.portalRequest;");
  const auto request = nlohmann::json::parse(shown.value_or("null"));
  EXPECT_EQ(json(request.value("code", "")), code.value_or("?"));
  EXPECT_EQ(
      program.eval("main", std::string("setTimeout(() => window.") +
                               (confirm ? "confirmRequest" : "cancelRequest") + "()); return 1;"),
      "1");
  EXPECT_TRUE(desk_settled(program)) << program.diagnostics();
  return request;
}

// What the store holds, read in the page with the desk's own store module.
nlohmann::json rows(ProgramRun& program) {
  const auto got =
      program.eval("main",
                   "const s = await import('/desk/lib/store.js');"
                   "return {device: await s.loadDevice(), people: await s.loadPeople(),"
                   " pending: await s.loadPending(), outbox: await s.loadStoredOutbox(),"
                   " mode: s.protection()};");
  return nlohmann::json::parse(got.value_or("null"));
}

std::optional<std::string> keychain_pc(ProgramRun& program) {
  return program.eval("main",
                      "return await window.tavrinShell.invoke('desk_secret_fetch', {slot: 'pc'});");
}

// Every file under `dir` whose bytes hold `text` as UTF-8 or as UTF-16LE.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& text) {
  std::string wide;
  for (const char c : text) {
    wide += c;
    wide += '\0';
  }
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = read_file(entry.path());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos)
      found.push_back(entry.path().string());
  }
  return found;
}

TEST(GtkProgramDesk, EveryOperationMakesTheRoundTripWithTheKeyInTheKeychain) {
  TestPortal portal;
  serve_handoff_page(portal);
  ProgramRun program(desk_setup(portal, Keyring::unlocked));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalOrigin + "/"); }, seconds(60)))
      << program.diagnostics();
  ASSERT_TRUE(program.navigate("main", kDesk));
  ASSERT_TRUE(desk_settled(program)) << program.diagnostics();
  EXPECT_EQ(rows(program)["mode"], "os");
  const auto secret = keychain_pc(program);
  ASSERT_TRUE(secret && secret->size() == 66) << secret.value_or("none");

  // Register the PC.
  ASSERT_EQ(
      program.eval("main",
                   "const i = document.querySelector('input[placeholder=\"QRD-XXXX-XXXX-XXXX\"]');"
                   "i.value = 'QRD-AB12-CD34-EF56'; return 1;"),
      "1");
  ASSERT_TRUE(click(program, "Register"));
  EXPECT_EQ(trip(program)["op"], "claim");
  auto stored = rows(program);
  EXPECT_EQ(stored["device"]["deviceNo"], 3) << stored.dump();
  EXPECT_EQ(stored["device"]["portal"], kPortalOrigin);
  EXPECT_NE(notice(program).find("This PC is registered for offline work"), std::string::npos);

  // Turn offline work on, then unlock.
  ASSERT_EQ(
      program.eval("main",
                   "document.querySelector('details.turn-on').open = true;"
                   "const p = document.querySelectorAll('details.turn-on input[type=password]');"
                   "p[0].value = '" +
                       kPin + "'; p[1].value = '" + kPin + "'; return 1;"),
      "1");
  ASSERT_TRUE(click(program, "Turn on"));
  EXPECT_EQ(trip(program)["pc"], "Front desk (03)");
  EXPECT_EQ(rows(program)["people"][0]["name"], "Nasrin Akter");
  ASSERT_EQ(
      program.eval("main", "document.querySelector('form.person input[type=password]').value = '" +
                               kPin +
                               "'; setTimeout(() => document.querySelector('form.person button')"
                               ".click()); return 1;"),
      "1");
  ASSERT_TRUE(program.eval_reaches("main", "return !document.querySelector('form.person');", "true",
                                   seconds(30)));

  ASSERT_TRUE(click(program, "Refresh the copy on this PC"));
  EXPECT_EQ(trip(program)["op"], "copy");
  EXPECT_NE(notice(program).find("The copy on this PC is up to date"), std::string::npos);
  ASSERT_TRUE(click(program, "Renew my offline work here"));
  EXPECT_EQ(trip(program)["op"], "renew");
  EXPECT_NE(notice(program).find("Your offline work on this PC is renewed"), std::string::npos);

  // A hundred entries, staged as the forms would, go in three hand-offs.
  ASSERT_EQ(
      program.eval(
          "main",
          "const s = await import('/desk/lib/store.js');"
          "const o = await import('/desk/lib/outbox.js');"
          "const pin = await import('/desk/lib/pin.js');"
          "const d = await s.loadDevice(); const [p] = await s.loadPeople();"
          "const k = await pin.openVault('" +
              kPin +
              "', p.vault);"
              "const who = {userId: p.userId, dataKey: k.dataKey};"
              "let box = await s.loadOutbox(d.deviceId, who);"
              "for (let i = 0; i < 100; i++) ({outbox: box} = await o.stage(box,"
              " {userId: p.userId, userKeyHex: k.userKey}, 'patient',"
              " {provisional_no: 'PM-03-' + String(i + 1).padStart(6, '0'), name: 'Patient ' + i},"
              " 'Patient ' + i, new Date(Date.now() - 60000 + i), crypto.randomUUID()));"
              "await s.saveOutbox(box, who); setTimeout(() => location.reload()); return 1;",
          seconds(60)),
      "1");
  ASSERT_TRUE(desk_settled(program));
  ASSERT_TRUE(click(program, "Send them now"));
  std::vector<int> batches;
  for (int i = 0; i < 3; ++i) batches.push_back(trip(program)["entries"]);
  EXPECT_EQ(batches, (std::vector<int>{40, 40, 20}));
  EXPECT_NE(notice(program).find("Everything you entered offline has been sent and accepted"),
            std::string::npos);
  stored = rows(program);
  ASSERT_EQ(stored["outbox"]["items"].size(), 100u);
  for (const auto& item : stored["outbox"]["items"]) EXPECT_EQ(item["state"], "applied");
  EXPECT_TRUE(stored["pending"].is_null());

  // Only the portal origin was asked, with no fragment and no referrer.
  for (const auto& r : portal.server().requests()) {
    EXPECT_EQ(r.target.find('#'), std::string::npos) << r.target;
    for (const auto& [name, value] : r.headers)
      EXPECT_NE(name == "referer" || name == "Referer", true) << r.target << " " << value;
  }

  // The database WebKit wrote holds nothing readable: no name, form field, key or secret.
  const fs::path data = program.home() / ".local/share" / std::string(kBuildIdentity.identifier);
  ASSERT_FALSE(files_holding(data, "tavrin-offline-desk").empty()) << "no desk database found";
  const auto device_key = stored["device"]["deviceKey"].get<std::string>();
  const std::vector<std::string> secrets = {
      "Nasrin Akter", "Karim Uddin", "Patient 7",
      "PM-03-000042", device_key,    nlohmann::json::parse(*secret).get<std::string>()};
  for (const auto& clear : secrets) EXPECT_TRUE(files_holding(data, clear).empty()) << clear;

  // The store wiped without its key: the next start reuses the keychain's secret, never a new one.
  ASSERT_EQ(program.eval("main",
                         "await new Promise((done, fail) => { const r ="
                         " indexedDB.deleteDatabase('tavrin-offline-desk'); r.onsuccess = done;"
                         " r.onerror = fail; r.onblocked = fail; });"
                         "setTimeout(() => location.reload()); return 1;"),
            "1");
  ASSERT_TRUE(desk_settled(program));
  EXPECT_EQ(rows(program)["mode"], "os");
  EXPECT_EQ(keychain_pc(program), secret);

  // Its key gone from the keychain, the store is neither opened, emptied nor made again.
  ASSERT_EQ(program.eval("main",
                         "await window.tavrinShell.invoke('desk_secret_delete', {slot: 'pc'});"
                         "setTimeout(() => location.reload()); return 1;"),
            "1");
  ASSERT_TRUE(program.eval_reaches(
      "main", "return document.querySelector('.stop-code')?.textContent ?? '';", "\"KEY_GONE\"",
      seconds(30)));
  EXPECT_EQ(program.eval("main",
                         "return [...document.querySelectorAll('#desk button')].map(b =>"
                         " b.textContent);"),
            "[\"Try againআবার চেষ্টা করুন\"]");
  EXPECT_EQ(keychain_pc(program), "null");
  const auto left = program.eval("main",
                                 "const r = await new Promise((done) => { const o ="
                                 " indexedDB.open('tavrin-offline-desk', 1); o.onsuccess = () =>"
                                 " { const t = o.result.transaction('kv').objectStore('kv')"
                                 ".getAllKeys(); t.onsuccess = () => { o.result.close();"
                                 " done(t.result); }; }; }); return r.sort();");
  EXPECT_EQ(left, "[\"key-check\",\"protection\"]");
}

// Set-up, turning on, unlocking and one entry of each of the five jobs by the keyboard in the
// real window, a slip printed by Enter, and the five sent and answered with their real numbers.
TEST(GtkProgramDesk, KeyboardFirstFromSetUpToOneEntryOfEachJob) {
  TestPortal portal;
  serve_handoff_page(portal);
  ProgramRun program(desk_setup(portal, Keyring::unlocked));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalOrigin + "/"); }, seconds(60)))
      << program.diagnostics();
  ASSERT_TRUE(program.navigate("main", kDesk));
  ASSERT_TRUE(desk_settled(program)) << program.diagnostics();
  const auto on = [&](const std::string& expected) {
    return eventually([&] { return focused(program) == expected; }, seconds(20));
  };

  // Set-up: the code field has the cursor; Enter registers.
  ASSERT_TRUE(on("One-time code")) << focused(program);
  ASSERT_TRUE(type(program, " qrd-ab12-cd34-ef56 "));
  ASSERT_TRUE(keys(program, {"Return"}));
  const auto claimed = trip(program, true, true);
  EXPECT_EQ(claimed["op"], "claim");
  // The fake portal knows the code only as typed here trimmed and upper-cased.
  EXPECT_EQ(rows(program)["device"]["deviceNo"], 3);

  // Nobody yet: the turn-on section's summary has the cursor.
  ASSERT_TRUE(
      on("Turn offline work on for me, or on again after a forgotten PIN (needs a connection)"))
      << focused(program);
  ASSERT_TRUE(keys(program, {"Return", "Tab"}));
  ASSERT_TRUE(on("New PIN")) << focused(program);
  // A PIN too easy to guess: said, and the cursor is back in the first PIN field of the section.
  ASSERT_TRUE(type(program, "123456"));
  ASSERT_TRUE(keys(program, {"Tab"}));
  ASSERT_TRUE(type(program, "123456"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(eventually(
      [&] { return notice(program).find("That PIN is too easy to guess.") == 0; }, seconds(30)));
  ASSERT_TRUE(on("New PIN")) << focused(program);
  EXPECT_EQ(program.eval("main", "return document.querySelector('details.turn-on').open;"), "true");
  ASSERT_TRUE(type(program, kPin));
  ASSERT_TRUE(keys(program, {"Tab"}));
  ASSERT_TRUE(type(program, kPin));
  ASSERT_TRUE(keys(program, {"Return"}));
  // The code's screen comes without the people screen's notice.
  ASSERT_TRUE(
      program.eval_reaches("main", "return !!document.getElementById('ask-code');", "true"));
  EXPECT_EQ(notice(program), "");
  EXPECT_EQ(trip(program, true, true)["op"], "enrol");

  // Unlock: the PIN field has the cursor; a wrong PIN puts it back there.
  ASSERT_TRUE(on("PIN")) << focused(program);
  ASSERT_TRUE(type(program, "000111"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(
      eventually([&] { return notice(program).find("That PIN is not right") == 0; }, seconds(30)));
  ASSERT_TRUE(on("PIN")) << focused(program);
  ASSERT_TRUE(program.eval_reaches(
      "main", "return document.querySelector('form.person input').value;", "\"\""));
  ASSERT_TRUE(type(program, kPin));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(program.eval_reaches("main", "return !document.querySelector('form.person');", "true",
                                   seconds(30)));
  ASSERT_TRUE(click(program, "Refresh the copy on this PC"));
  EXPECT_EQ(trip(program)["op"], "copy");

  const auto open_job = [&](const std::string& kind, const std::string& first) {
    EXPECT_TRUE(program.eval_reaches("main",
                                     "const t = document.querySelector('[data-kind=" + kind +
                                         "]'); if (!t) return false; t.focus(); return true;",
                                     "true"));
    EXPECT_TRUE(keys(program, {"Return"}));
    EXPECT_TRUE(on(first)) << kind << ": " << focused(program);
  };
  const auto focus_field = [&](const std::string& label) {
    return program.eval("main",
                        "const f = [...document.querySelectorAll('label.field')].find((l) =>"
                        " l.querySelector('.two > span').textContent.startsWith(" +
                            json(label) +
                            ")); f.querySelector('input, select').focus(); return 1;") == "1";
  };
  const auto saved = [&](const std::string& shown) {
    return program.eval_reaches(
        "main", "return document.body.innerText.includes(" + json(shown) + ");", "true");
  };

  // Tab, Enter on the slip's Print closes it; the next job waits until it is gone.
  const auto close_slip = [&] {
    return keys(program, {"Tab", "Return"}) &&
           program.eval_reaches("main", "return !document.getElementById('desk-slip');", "true");
  };

  const auto found = [&] {
    const bool there = program.eval_reaches(
        "main", "return !!document.querySelector('.results .result');", "true");
    if (!there)
      ADD_FAILURE() << program
                           .eval("main",
                                 "return document.querySelector('input[type=search]').value;")
                           .value_or("?");
    return there;
  };

  // Registration, saved by Enter in the address; its slip printed by Enter, closed by Tab, Enter.
  // The date of birth is typed day first: a day that April does not have is said, then the 3rd.
  open_job("registration", "Full name");
  ASSERT_TRUE(type(program, "Amina Sultana"));
  ASSERT_TRUE(focus_field("Date of birth"));
  ASSERT_TRUE(type(program, "31/04/1990"));
  ASSERT_TRUE(focus_field("Address"));
  ASSERT_TRUE(type(program, "Mirpur 10, Dhaka"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(
      eventually([&] { return notice(program).find("The date of birth is day/month/year") == 0; }));
  ASSERT_TRUE(focus_field("Date of birth"));
  ASSERT_TRUE(keys(program, {"ctrl+a"}));
  ASSERT_TRUE(type(program, "03/04/1990"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(saved("PM-03-000001"))
      << program
             .eval("main",
                   "return [document.getElementById('desk-notice')?.textContent,"
                   " ...[...document.querySelectorAll('section.form input')].map((i) => i.value)];")
             .value_or("?");
  ASSERT_TRUE(on("Print (or File → Print)")) << focused(program);
  ASSERT_TRUE(program.screenshot("main", "/tmp/desk-window-slip-1440x900.png"));
  ASSERT_TRUE(keys(program, {"Return"}));
  std::string printed;
  EXPECT_TRUE(eventually([&] {
    const auto r =
        run_process({"pdftotext", "-layout", (program.prints() / "print-1.pdf").string(), "-"});
    printed = r.exited && r.code == 0 ? r.out : "";
    return !printed.empty();
  })) << program.diagnostics();
  for (const char* line : {"Patient registration", "PROVISIONAL", "Amina Sultana", "PM-03-000001"})
    EXPECT_NE(printed.find(line), std::string::npos) << line << " in:\n" << printed;
  ASSERT_TRUE(close_slip());
  EXPECT_EQ(program.eval("main", stored_date_of_birth("items.at(-1)")), "\"1990-04-03\"");

  // Visit: the patient picked from the search by Tab, Enter; saved from its button.
  open_job("visit", "Find the patient");
  ASSERT_TRUE(type(program, "TV-100"));
  ASSERT_TRUE(found());
  ASSERT_TRUE(keys(program, {"Tab", "Return"}));
  ASSERT_TRUE(program.eval_reaches("main", "return document.querySelector('.picked')?.textContent;",
                                   "\"Karim Uddin\""));
  ASSERT_TRUE(keys(program, {"Tab", "Tab", "Tab", "Return"}));
  ASSERT_TRUE(saved("PQ-03-000001"));
  // The slip has the cursor once it is up; keys sent before that would land in the form.
  ASSERT_TRUE(on("Print (or File → Print)")) << focused(program);
  // Escape closes it as Close does.
  ASSERT_TRUE(keys(program, {"Escape"}));
  ASSERT_TRUE(
      program.eval_reaches("main", "return !document.getElementById('desk-slip');", "true"));

  // Bill: Enter in the quantity adds the line, Enter in the cash saves.
  open_job("bill", "Find the patient");
  ASSERT_TRUE(type(program, "TV-100"));
  ASSERT_TRUE(found());
  ASSERT_TRUE(keys(program, {"Tab", "Return"}));
  ASSERT_TRUE(focus_field("Quantity"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(saved("CBC × 1 = ৳450"))
      << program.eval("main", "return document.getElementById('desk').innerText;").value_or("?");
  ASSERT_TRUE(focus_field("Cash taken"));
  ASSERT_TRUE(type(program, "450"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(saved("PR-03-000001"));
  ASSERT_TRUE(on("Print (or File → Print)")) << focused(program);
  ASSERT_TRUE(close_slip());

  // Order: chosen in its lists, saved from its button.
  open_job("order", "Patient");
  ASSERT_EQ(program.eval("main",
                         "const [p, t] = document.querySelectorAll('section.form select');"
                         "p.value = 'consult:c1'; t.value = 't1'; return 1;"),
            "1");
  ASSERT_TRUE(click(program, "Save the order (not sent yet)"));
  ASSERT_TRUE(saved("Saved on this PC."));

  // Vitals: Enter in the pulse saves.
  open_job("vitals", "Patient");
  ASSERT_EQ(
      program.eval("main", "document.querySelector('section.form select').value = 'a1'; return 1;"),
      "1");
  ASSERT_TRUE(focus_field("Pulse"));
  ASSERT_TRUE(type(program, "88"));
  ASSERT_TRUE(program.screenshot("main", "/tmp/desk-window-vitals-1440x900.png"));
  ASSERT_TRUE(keys(program, {"Return"}));
  ASSERT_TRUE(
      program.eval_reaches("main", "return !document.querySelector('section.form');", "true"));

  ASSERT_TRUE(click(program, "Send them now"));
  EXPECT_EQ(trip(program)["entries"], 5);
  ASSERT_TRUE(click(program, "See the list"));
  const auto list = program.eval(
      "main",
      "return [...document.querySelectorAll('.entry')].map((e) => [e.dataset.state,"
      " e.querySelector('.real')?.textContent.replace(/\\s+/g, ' ').trim() ?? null]);");
  EXPECT_EQ(list,
            "[[\"applied\",null],[\"applied\",null],"
            "[\"applied\",\"Bill B-3 · receipt R-3বিল B-3 · রসিদ R-3\"],"
            "[\"applied\",\"Queue number: T-2সিরিয়াল নম্বর: T-2\"],"
            "[\"applied\",\"Tavrin ID: TV-1তাভরিন আইডি: TV-1\"]]");
  ASSERT_TRUE(program.screenshot("main", "/tmp/desk-window-list-1440x900.png"));
}

// The connection is cut while the ask screen is up: Continue ends on the start page in offline
// mode, never on the web view's error page, and the desk is one click from there.
TEST(GtkProgramDesk, AHandOffThatLosesTheNetworkEndsOnTheStartPageOffline) {
  TestPortal portal;
  serve_handoff_page(portal);
  ProgramRun program(desk_setup(portal, Keyring::unlocked));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalOrigin + "/"); }, seconds(60)))
      << program.diagnostics();
  ASSERT_TRUE(program.navigate("main", kDesk));
  ASSERT_TRUE(desk_settled(program)) << program.diagnostics();
  ASSERT_EQ(
      program.eval("main",
                   "document.querySelector('input[placeholder=\"QRD-XXXX-XXXX-XXXX\"]').value ="
                   " 'QRD-AB12-CD34-EF56'; return 1;"),
      "1");
  ASSERT_TRUE(click(program, "Register"));
  EXPECT_EQ(trip(program)["op"], "claim");
  ASSERT_EQ(
      program.eval("main",
                   "document.querySelector('details.turn-on').open = true;"
                   "const p = document.querySelectorAll('details.turn-on input[type=password]');"
                   "p[0].value = '" +
                       kPin + "'; p[1].value = '" + kPin + "'; return 1;"),
      "1");
  ASSERT_TRUE(click(program, "Turn on"));
  ASSERT_TRUE(
      program.eval_reaches("main", "return !!document.getElementById('ask-code');", "true"));

  portal.proxy().cut();
  ASSERT_TRUE(click(program, "Continue to Tavrin Hospital"));
  ASSERT_TRUE(program.eval_reaches(
      "main",
      "const q = new URLSearchParams(location.search);"
      "return location.origin + location.pathname === 'tavrin-app://localhost/index.html' &&"
      " ['offline', 'unreachable'].includes(document.body.dataset.state) &&"
      " [q.get('portal'), q.get('path'), q.get('mode')];",
      "[\"https://hospital.tavrin.net\",\"/offline/desk\",\"offline\"]", seconds(40)))
      << program.eval("main", "return location.href + ' ' + document.body.innerText;").value_or("?")
      << program.diagnostics();
  ASSERT_TRUE(program.eval_reaches("main",
                                   "const a = document.getElementById('desk');"
                                   "if (!a || a.hidden) return false;"
                                   "setTimeout(() => a.click()); return true;",
                                   "true"));
  ASSERT_TRUE(desk_settled(program)) << program.diagnostics();
  EXPECT_TRUE(program.eval_reaches("main",
                                   "return !!document.querySelector('details.turn-on') && "
                                   "!!document.querySelector('.bar.offline');",
                                   "true"));
}

// Inside the app there is no weaker key: a keychain that cannot be had stops the desk.
void expect_native_failed(Keyring keyring) {
  TestPortal portal;
  serve_handoff_page(portal);
  ProgramRun program(desk_setup(portal, keyring));
  ASSERT_TRUE(eventually([&] { return program.loaded("main", kPortalOrigin + "/"); }, seconds(60)))
      << program.diagnostics();
  ASSERT_TRUE(program.navigate("main", kDesk));
  ASSERT_TRUE(program.eval_reaches(
      "main", "return document.querySelector('.stop-code')?.textContent ?? '';",
      "\"NATIVE_FAILED\"", seconds(60)))
      << program.diagnostics();
  EXPECT_NE(program.eval("main", "return document.getElementById('desk').textContent;")
                .value_or("")
                .find("This computer's credential store did not answer"),
            std::string::npos);
  EXPECT_EQ(
      program.eval("main", "const s = await import('/desk/lib/store.js'); return s.protection();"),
      "null");
  const auto names = program.eval("main",
                                  "const r = await new Promise((done) => { const o ="
                                  " indexedDB.open('tavrin-offline-desk', 1); o.onupgradeneeded ="
                                  " () => o.result.createObjectStore('kv'); o.onsuccess = () =>"
                                  " { const t = o.result.transaction('kv').objectStore('kv')"
                                  ".getAllKeys(); t.onsuccess = () => { o.result.close();"
                                  " done(t.result); }; }; }); return r;");
  EXPECT_EQ(names, "[]") << "nothing was made";
}

TEST(GtkProgramDesk, WithoutAKeyringTheDeskStopsAndMakesNothing) {
  expect_native_failed(Keyring::none);
}

TEST(GtkProgramDesk, WithALockedKeyringTheDeskStopsAndMakesNothing) {
  expect_native_failed(Keyring::locked);
}

}  // namespace
}  // namespace tavrin::test
