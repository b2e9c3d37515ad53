// The offline desk in the whole program: the desk page in window main of the real shell, its key
// in a real gnome-keyring, and every hand-off step a real navigation of main to the test portal's
// hand-off page (the project's own handoff.js, served as the file itself) and back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state/config.h"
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

// Continue on the ask screen, the portal shows the same code, the test presses Confirm.
nlohmann::json trip(ProgramRun& program, bool confirm = true) {
  EXPECT_TRUE(
      program.eval_reaches("main", "return !!document.getElementById('ask-code');", "true"));
  const auto code = program.eval("main", "return document.getElementById('ask-code').textContent;");
  EXPECT_TRUE(click(program, "Continue to Tavrin Hospital"));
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
