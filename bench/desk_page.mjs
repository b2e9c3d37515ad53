// The offline desk page in headless Chromium with its real IndexedDB and Web Crypto, at 0, 1,000
// and 10,000 waiting entries: what a clerk waits for, and what the page holds per entry.
// DESK_BENCH_PAGES=<folder> serves another copy of the pages (an older tree, to compare).

import {readFile} from 'node:fs/promises';
import {extname, join, normalize} from 'node:path';
import {performance} from 'node:perf_hooks';

import {DESK_ORIGIN, DESK_URL, Keychain} from '../tests/e2e/desk-page.mjs';
import {ASHA, inDesk, seedDesk} from '../tests/e2e/desk-seed.mjs';
import {CSP, launchBrowser, PAGES_DIR} from '../tests/e2e/harness.mjs';

const PAGES = process.env.DESK_BENCH_PAGES ?? PAGES_DIR;
const SIZES = (process.env.DESK_BENCH_SIZES ?? '0,1000,10000').split(',').map(Number);
const RELOADS = 3;
const SAVES = 5;
const TYPES = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
               '.css': 'text/css; charset=utf-8', '.png': 'image/png'};

export const COPY = {
  taken_at: new Date(Date.now() - 3600000).toISOString(),
  valid_until: new Date(Date.now() + 86400000).toISOString(),
  patients: [{id: 'pt-1', name: 'Rahima Begum', tavrin_id: 'QNP1001', sex: 'female',
              birth_year: 1985, phone_tail: '42'}],
  doctors: [{id: 'dr-1', name: 'Dr. Nasrin', fee: 500}],
  prices: [],
};

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The desk as the page tests serve it, from `pages` (a folder of built-in pages), with the page's
// own clock (the figures are its times).
export async function openBenchDesk(browser, pages = PAGES) {
  const context = await browser.newContext({viewport: {width: 1440, height: 900}});
  const keychain = new Keychain();
  await context.exposeFunction('__deskKeychain', (cmd, args) => keychain.answer(cmd, args));
  await context.addInitScript(() => {
    window.tavrinShell = {
      invoke: (cmd, args) => window.__deskKeychain(cmd, args)
                                 .then((r) => ('error' in r ? Promise.reject(r.error) : r.value)),
    };
  });
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== DESK_ORIGIN) {
      await route.abort('internetdisconnected').catch(() => {});
      return;
    }
    const served = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    try {
      const body = await readFile(join(pages, served));
      const headers = {'content-type': TYPES[extname(served)], 'cache-control': 'no-store'};
      if (extname(served) === '.html') headers['content-security-policy'] = CSP;
      await route.fulfill({status: 200, headers, body});
    } catch {
      await route.fulfill({status: 404, body: ''});
    }
  });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  return {context, page, cdp};
}

// Milliseconds from the start of the page's load until `selector` is there and painted.
export async function loadedUntil(page, selector) {
  await page.reload({waitUntil: 'commit'});
  await page.waitForFunction((s) => document.querySelector(s) !== null, selector,
                             {polling: 'raf', timeout: 120000});
  return page.evaluate(() => new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now())));
  }));
}

async function heapBytes(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const {usedSize} = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

// The proportional set size of the page's renderer processes, from /proc. The browser process is
// left out: a test context keeps IndexedDB in its memory, where the program keeps it on disk.
async function rendererPss(browser) {
  const session = await browser.newBrowserCDPSession();
  let pids;
  try {
    const {processInfo} = await session.send('SystemInfo.getProcessInfo');
    pids = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
  } finally {
    await session.detach();
  }
  let kb = 0;
  for (const pid of pids) {
    try {
      const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      kb += Number(rollup.match(/^Pss:\s+([0-9]+) kB/m)?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
  }
  return kb * 1024;
}

// Stages `count` entries for the unlocked person in the page and saves them once.
export function fill(page, count, secrets) {
  return inDesk(page, async (m, {count: n, userId, secrets: s}) => {
    const device = await m.store.loadDevice();
    const who = {userId, dataKey: s.dataKey};
    let box = await m.store.loadOutbox(device.deviceId, who);
    for (let i = 0; i < n; i++) {
      ({outbox: box} = await m.outbox.stage(
           box, {userId, userKeyHex: s.userKey}, 'vitals',
           {admission_id: 'ad-1', pulse: '72', note: `entry ${i}`}, `Ward 3 · bed ${i % 40}`,
           new Date(), crypto.randomUUID()));
    }
    await m.store.saveOutbox(box, who);
    return box.items.length;
  }, {count, userId: ASHA.userId, secrets});
}

// One more entry staged and saved onto the outbox as the page has it, SAVES times.
function saving(page, secrets) {
  return inDesk(page, async (m, {userId, secrets: s, saves}) => {
    const device = await m.store.loadDevice();
    const who = {userId, dataKey: s.dataKey};
    let box = await m.store.loadOutbox(device.deviceId, who);
    const times = [];
    for (let i = 0; i < saves; i++) {
      const start = performance.now();
      let change;
      ({outbox: box, change} = await m.outbox.stage(
           box, {userId, userKeyHex: s.userKey}, 'vitals', {admission_id: 'ad-1', pulse: '80'},
           'Ward 3 · bed 1', new Date(), crypto.randomUUID()));
      await m.store.saveOutbox(box, who, change);
      times.push(performance.now() - start);
    }
    return times;
  }, {userId: ASHA.userId, secrets, saves: SAVES});
}

// From the press of "See the list" until the frame that shows it has been painted.
function listPaint(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const see = [...document.querySelectorAll('#desk button')].find(
        (b) => b.textContent.includes('See the list'));
    const start = performance.now();
    see.click();
    requestAnimationFrame(() => setTimeout(() => resolve({
                                             ms: performance.now() - start,
                                             rows: document.querySelectorAll('ul.entries li').length,
                                           })));
  }));
}

async function atSize(browser, size) {
  const {context, page, cdp} = await openBenchDesk(browser);
  try {
    await page.goto(DESK_URL, {waitUntil: 'load'});
    await page.waitForFunction(() => document.querySelector('#desk .bar') !== null);
    const {secretsOf} = await seedDesk(page, [ASHA], COPY);
    const secrets = secretsOf[ASHA.userId];
    await page.waitForFunction(() => document.querySelector('.screen.home') !== null);
    const filled = performance.now();
    if (size > 0) await fill(page, size, secrets);
    const fillMs = performance.now() - filled;
    const home = [];
    const heap = [];
    const pss = [];
    for (let i = 0; i < RELOADS; i++) {
      home.push(await loadedUntil(page, '.screen.home'));
      heap.push(await heapBytes(cdp));
      pss.push(await rendererPss(browser));
    }
    const list = await listPaint(page);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 200)));
    const save = await saving(page, secrets);
    await inDesk(page, (m) => m.store.saveRevoked(Date.now()));
    const notice = await loadedUntil(page, '[role=alertdialog]');
    return {size, fillMs, home, heap, pss, list, save, notice};
  } finally {
    await context.close();
  }
}

function row(goal, figure, met) {
  console.log(`  ${figure.padEnd(46)} goal ${goal.padEnd(24)} ${met ? 'met' : 'NOT MET'}`);
}

export async function deskPage() {
  const browser = await launchBrowser();
  try {
    console.log(`desk page in Chromium (${PAGES === PAGES_DIR ? 'this tree' : PAGES})`);
    const runs = [];
    for (const size of SIZES) {
      const run = await atSize(browser, size);
      runs.push(run);
      const base = runs[0];
      const saveMs = median(run.save);
      console.log(`${size} waiting entries (filled in ${(run.fillMs / 1000).toFixed(1)} s)`);
      row('<= 30 ms', `saving one more entry ${saveMs.toFixed(1)} ms (median of ${SAVES})`,
          saveMs <= 30);
      const homeMs = median(run.home);
      row('<= 1000 ms', `reload -> home screen ${homeMs.toFixed(0)} ms (median of ${RELOADS})`,
          homeMs <= 1000);
      row('<= 300 ms', `list's first paint ${run.list.ms.toFixed(0)} ms (${run.list.rows} rows)`,
          run.list.ms <= 300);
      row('<= 1000 ms', `reload -> revocation notice ${run.notice.toFixed(0)} ms`,
          run.notice <= 1000);
      const heaps = run.heap.map((b) => `${(b / 1048576).toFixed(1)}`).join(' / ');
      const trees = run.pss.map((b) => `${(b / 1048576).toFixed(0)}`).join(' / ');
      console.log(`  JS heap after each reload ${heaps} MB; renderer PSS ${trees} MB`);
      if (size > 0 && run !== base) {
        const heapPer = (median(run.heap) - median(base.heap)) / size;
        const pssPer = (median(run.pss) - median(base.pss)) / size;
        row('<= 5 KB', `JS heap per waiting entry ${(heapPer / 1024).toFixed(2)} KB`,
            heapPer <= 5120);
        row('<= 5 KB', `renderer PSS per waiting entry ${(pssPer / 1024).toFixed(2)} KB`,
            pssPer <= 5120);
        const growth = run.heap.at(-1) - run.heap[0];
        row('flat (< 1 MB)', `JS heap growth over ${RELOADS} reloads ${(growth / 1048576).toFixed(2)} MB`,
            growth < 1048576);
        const grown = run.pss.at(-1) - run.pss[0];
        row('flat (< 10 MB)', `renderer PSS growth over ${RELOADS} reloads ${(grown / 1048576).toFixed(1)} MB`,
            grown < 10 * 1048576);
      }
    }
  } finally {
    await browser.close();
  }
}
