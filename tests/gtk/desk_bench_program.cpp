// The offline desk's speed in the whole program, with its own pages and PIN vault cost and a real
// keyring, at 0, 1,000 and 10,000 waiting entries: each figure beside its goal. The entries are
// made in one run of the program; a second run starts on that HOME, where the PIN unlocks the
// desk (its 600,000 rounds are in that figure only), and each reload after it opens the session
// kept in the tab as the program does: the store's key from the keychain, the outbox, the copy.
// Not a test: `make bench` runs gtk_desk_bench with --gtest_also_run_disabled_tests
// --gtest_filter=GtkDeskBench.*.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "desk_seed.h"
#include "program_run.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// One person (PIN 482915, the program's own vault cost), their copy, and `count` waiting entries
// saved at once.
std::string seed_script(int count) {
  return std::string(kRegisterThePc) + R"(
    const userId = '11111111-2222-4333-8444-555555555555';
    const secrets = {userKey: m.seal.newKeyHex(), deviceKey: device.deviceKey,
                     dataKey: m.seal.newKeyHex()};
    const copy = {taken_at: new Date(Date.now() - 3600000).toISOString(),
                  valid_until: new Date(Date.now() + 86400000).toISOString(),
                  patients: [], doctors: [{id: 'dr-1', name: 'Dr. Nasrin', fee: 500}]};
    await m.store.saveCopy(userId, secrets.dataKey, copy, await m.store.copySecret(device, userId));
    await m.store.savePeople([{userId, name: 'Asha Rani', kinds,
        unlockUntil: new Date(Date.now() + 86400000).toISOString(),
        vault: await m.pin.sealVault('482915', secrets), wrong: 0, lastWrongMs: 0}]);
    const who = {userId, dataKey: secrets.dataKey};
    let box = await m.store.loadOutbox(device.deviceId, who);
    for (let i = 0; i < )" +
         std::to_string(count) + R"(; i++) {
      ({outbox: box} = await m.outbox.stage(box, {userId, userKeyHex: secrets.userKey},
          'vitals', {admission_id: 'ad-1', pulse: '72', note: `entry ${i}`},
          `Ward 3 · bed ${i % 40}`, new Date(), crypto.randomUUID()));
    }
    await m.store.saveOutbox(box, who);
    return true;)";
}

// Five more entries staged and saved, each timed, onto the outbox as the page reads it: saved as
// the form saves one (naming the entry it added), then five more saved without naming what changed,
// which compares every entry with its stored form (a save after another window wrote the store).
const char* kSaving = R"(
    const m = {};
    for (const n of ['store', 'outbox']) m[n] = await import(`/desk/lib/${n}.js`);
    const session = await m.store.openSession(
        sessionStorage.getItem('tavrin-offline-desk-session'));
    const device = await m.store.loadDevice();
    const who = {userId: session.userId, dataKey: session.secrets.dataKey};
    let box = await m.store.loadOutbox(device.deviceId, who);
    const times = {named: [], compared: []};
    // In turn, so that neither way has the warmer page.
    for (let i = 0; i < 5; i++) {
      for (const way of ['named', 'compared']) {
        const start = performance.now();
        const staged = await m.outbox.stage(box,
            {userId: who.userId, userKeyHex: session.secrets.userKey}, 'vitals',
            {admission_id: 'ad-1', pulse: '80'}, 'Ward 3 · bed 1', new Date(),
            crypto.randomUUID());
        box = staged.outbox;
        await m.store.saveOutbox(box, who, way === 'named' ? staged.change : null);
        times[way].push(performance.now() - start);
      }
    }
    return times;)";

const char* kListPaint = R"(
    return await new Promise((resolve) => {
      const see = [...document.querySelectorAll('#desk button')].find(
          (b) => b.textContent.includes('See the list'));
      const start = performance.now();
      see.click();
      requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
    });)";

// The program's main window on the desk page, once `selector` is there.
bool open_desk(ProgramRun& program, const std::string& selector) {
  return program_eventually([&] { return program.window("main").has_value(); }) &&
         program.navigate("main", kDeskPage) &&
         program.eval_reaches(
             "main",
             "return document.querySelector(" + nlohmann::json(selector).dump() + ") !== null;",
             "true", seconds(60));
}

// The PIN typed into the person's row and sent, as a clerk does after the program has started:
// milliseconds until the home screen is painted (the PIN's key derivation, the store's key from
// the keychain, the outbox and the copy opened).
const char* kUnlock = R"(
    const form = document.querySelector('form.person');
    form.querySelector('input[type=password]').value = '482915';
    const start = performance.now();
    form.requestSubmit();
    return await new Promise((resolve) => {
      const look = () => document.querySelector('.screen.home') ?
          requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start))) :
          setTimeout(look, 2);
      look();
    });)";

// Milliseconds from the start of the page's new load until `selector` is there and painted;
// when the check comes in after that, the time it came in (so never less than the truth).
std::optional<double> reload_until(ProgramRun& program, const std::string& selector) {
  const auto old = program.eval("main",
                                "setTimeout(() => location.reload()); "
                                "return performance.timeOrigin;");
  if (!old) return std::nullopt;
  const bool fresh = program_eventually(
      [&] {
        const auto now = program.eval("main", "return performance.timeOrigin;", seconds(2));
        return now && *now != *old;
      },
      seconds(60));
  if (!fresh) return std::nullopt;
  const auto ms = program.eval(
      "main",
      "return await new Promise((resolve) => { const look = () => document.querySelector(" +
          nlohmann::json(selector).dump() +
          ") ? requestAnimationFrame(() => setTimeout(() => resolve(performance.now()))) : "
          "setTimeout(look, 2); look(); });",
      seconds(120));
  if (!ms) return std::nullopt;
  return std::stod(*ms);
}

// The sum of these smaps_rollup fields over the program's process and all its children (the web
// and network processes), in MB by process name.
std::map<std::string, double> tree_mb(int root, const std::vector<std::string>& fields) {
  std::map<std::string, double> mb;
  for (const int pid : process_tree(root)) {
    const auto kb = rollup_kb(pid);
    for (const auto& field : fields)
      if (const auto it = kb.find(field); it != kb.end())
        mb[process_name(pid)] += it->second / 1024;
  }
  return mb;
}

double total(const std::map<std::string, double>& mb) {
  double sum = 0;
  for (const auto& [name, value] : mb) sum += value;
  return sum;
}

int program_pid(const ProgramRun& program) {
  int pid = 0;
  for (const auto& line : program.events()) {
    if (line.rfind("boot ", 0) == 0) pid = std::stoi(line.substr(5));
  }
  return pid;
}

void row(const std::string& figure, const std::string& goal, bool met) {
  std::printf("  %-50s goal %-14s %s\n", figure.c_str(), goal.c_str(), met ? "met" : "NOT MET");
}

// Memory per waiting entry after a series of reloads, against the same series with no entries;
// with `growth`, how much the series grew from its first reload to its last.
void memory_rows(const std::string& what, const std::vector<double>& series, double base, int size,
                 bool growth) {
  const double kb = (median(series) - base) * 1024 / size;
  row(what + " per waiting entry " + fixed(kb, 2) + " KB", "<= 5 KB", kb <= 5);
  if (!growth) return;
  const double grown = series.back() - series.front();
  row(what + " growth over 3 reloads " + fixed(grown, 1) + " MB", "flat (< 10 MB)", grown < 10);
}

// DESK_BENCH_SIZES=0,10000 measures only those sizes; the first is the one the others are
// compared with.
std::vector<int> sizes() {
  const char* asked = std::getenv("DESK_BENCH_SIZES");
  std::vector<int> out;
  std::istringstream list(asked ? asked : "0,1000,10000");
  std::string one;
  while (std::getline(list, one, ',')) out.push_back(std::stoi(one));
  return out;
}

TEST(GtkDeskBench, DISABLED_TheDeskAt0And1000And10000WaitingEntries) {
  std::printf("desk in the whole program, real keyring\n");
  double base_pss = -1;
  double base_own = -1;
  double base_idle = -1;
  double base_idle_own = -1;
  double base_spaced = -1;
  for (const int size : sizes()) {
    RefusingProxy proxy;
    ProgramSetup setup{proxy.url(), "", {"hospital.tavrin.net"}, true, Keyring::unlocked};
    // Filled in a run of its own, so that what the filling leaves in a web process is not
    // counted as the desk's.
    ProgramRun filling(setup);
    ASSERT_TRUE(open_desk(filling, "#desk h2")) << filling.diagnostics();
    ASSERT_EQ(filling.eval("main", seed_script(size), seconds(600)), "true")
        << filling.diagnostics();
    ASSERT_TRUE(filling.exit(seconds(60)).exited) << filling.diagnostics();
    setup.home_from = filling.home();
    ProgramRun program(setup);
    ASSERT_TRUE(open_desk(program, "form.person")) << program.diagnostics();
    const auto unlocked = program.eval("main", kUnlock, seconds(120));
    ASSERT_TRUE(unlocked) << program.diagnostics();
    std::vector<double> home;
    std::vector<double> pss;
    std::vector<double> own;
    std::map<std::string, double> parts;
    for (int i = 0; i < 3; ++i) {
      const auto ms = reload_until(program, ".screen.home");
      ASSERT_TRUE(ms) << program.diagnostics();
      home.push_back(*ms);
      parts = tree_mb(program_pid(program), {"Pss"});
      pss.push_back(total(parts));
      // Unlike the proportional size, the private one does not move with what other programs on
      // the machine share of the same libraries.
      own.push_back(total(tree_mb(program_pid(program), {"Private_Clean", "Private_Dirty"})));
    }
    // The same tree while the page stands idle after the last reload: what JavaScriptCore
    // collects and the allocator gives back by then was garbage, not what the page keeps.
    std::vector<double> idle;
    std::vector<double> idle_own;
    std::map<std::string, double> idle_parts;
    for (const int wait : {5, 25}) {
      std::this_thread::sleep_for(seconds(wait));
      idle_parts = tree_mb(program_pid(program), {"Pss"});
      idle.push_back(total(idle_parts));
      idle_own.push_back(total(tree_mb(program_pid(program), {"Private_Clean", "Private_Dirty"})));
    }
    // Reloads as a clerk makes them, seconds apart: back to back, each finds the pages before it
    // not yet collected.
    std::vector<double> spaced;
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(seconds(5));
      ASSERT_TRUE(reload_until(program, ".screen.home")) << program.diagnostics();
      spaced.push_back(total(tree_mb(program_pid(program), {"Pss"})));
    }
    const auto list = program.eval("main", kListPaint, seconds(60));
    ASSERT_TRUE(list) << program.diagnostics();
    const auto saves = program.eval("main", kSaving, seconds(120));
    ASSERT_TRUE(saves) << program.diagnostics();
    const auto save_times = nlohmann::json::parse(*saves);
    const auto save_ms = save_times.at("named").get<std::vector<double>>();
    const auto compared_ms = save_times.at("compared").get<std::vector<double>>();
    ASSERT_TRUE(program.eval("main",
                             "const s = await import('/desk/lib/store.js');"
                             "await s.saveRevoked(Date.now()); return true;"));
    const auto notice = reload_until(program, "[role=alertdialog]");
    ASSERT_TRUE(notice) << program.diagnostics();

    std::printf("%d waiting entries\n", size);
    const double u = std::stod(*unlocked);
    std::printf("  PIN -> home screen after the program starts %s ms (the PIN's 600,000 rounds)\n",
                fixed(u, 0).c_str());
    const double save = median(save_ms);
    row("saving one more entry " + fixed(save, 1) + " ms (median of 5)", "<= 30 ms", save <= 30);
    std::printf(
        "  saving one more entry without naming it, every entry compared %s ms (median "
        "of 5)\n",
        fixed(median(compared_ms), 1).c_str());
    const double h = median(home);
    row("reload -> home screen " + fixed(h, 0) + " ms (median of 3)", "<= 1000 ms", h <= 1000);
    const double l = std::stod(*list);
    row("list's first paint " + fixed(l, 0) + " ms", "<= 300 ms", l <= 300);
    row("reload -> revocation notice " + fixed(*notice, 0) + " ms", "<= 1000 ms", *notice <= 1000);
    std::printf("  tree PSS after each reload %s / %s / %s MB\n", fixed(pss[0], 0).c_str(),
                fixed(pss[1], 0).c_str(), fixed(pss[2], 0).c_str());
    std::string by_process;
    for (const auto& [name, mb] : parts) by_process += " " + name + " " + fixed(mb, 0);
    std::printf("  of which, after the last:%s MB\n", by_process.c_str());
    std::printf("  tree PSS idle 5 s / 30 s after the last reload %s / %s MB (private %s / %s)\n",
                fixed(idle[0], 0).c_str(), fixed(idle[1], 0).c_str(), fixed(idle_own[0], 0).c_str(),
                fixed(idle_own[1], 0).c_str());
    std::string idle_by_process;
    for (const auto& [name, mb] : idle_parts) idle_by_process += " " + name + " " + fixed(mb, 0);
    std::printf("  of which, idle 30 s:%s MB\n", idle_by_process.c_str());
    std::printf("  tree PSS after each of 3 reloads 5 s apart %s / %s / %s MB\n",
                fixed(spaced[0], 0).c_str(), fixed(spaced[1], 0).c_str(),
                fixed(spaced[2], 0).c_str());
    std::printf("  tree private memory after each reload %s / %s / %s MB\n",
                fixed(own[0], 0).c_str(), fixed(own[1], 0).c_str(), fixed(own[2], 0).c_str());
    if (base_pss < 0) {
      base_pss = median(pss);
      base_own = median(own);
      base_idle = idle.back();
      base_idle_own = idle_own.back();
      base_spaced = median(spaced);
    } else {
      std::printf("  per waiting entry idle 30 s after the reload: PSS %s KB, private %s KB\n",
                  fixed((idle.back() - base_idle) * 1024 / size, 2).c_str(),
                  fixed((idle_own.back() - base_idle_own) * 1024 / size, 2).c_str());
      memory_rows("tree PSS", pss, base_pss, size, true);
      memory_rows("tree private memory", own, base_own, size, false);
      memory_rows("tree PSS, reloads 5 s apart,", spaced, base_spaced, size, true);
    }
  }
}

}  // namespace
}  // namespace tavrin::test
