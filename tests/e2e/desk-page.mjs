// The desk page in headless Chromium at the desk's own second address (the app scheme's name as a
// .localhost host, which Chromium treats as a secure context), served from the source folder with
// the pages' policy. The shell's invoke function is stubbed by a keychain held here, the portal's
// reachability check answers or fails as the test says, and the page's clock is Playwright's.

import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { CSP, PAGES_DIR, T0, until, useTestConnection } from './harness.mjs';

export const DESK_ORIGIN = 'http://tavrin-app.localhost';
export const DESK_URL = `${DESK_ORIGIN}/desk/index.html`;
export const PORTAL = 'https://hospital.tavrin.net';
// Serves the same files, for the address check: another origin, and another folder.
export const OTHER_ORIGIN = 'http://other.localhost';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

const HEX64 = /^[0-9a-f]{64}$/;

// The keychain behind the stubbed desk commands, kept across reloads of the page.
export class Keychain {
  constructor() {
    this.items = new Map();
    this.calls = [];
    this.locked = false;
  }

  answer(cmd, args) {
    this.calls.push({ cmd, slot: args?.slot });
    if (this.locked) return { error: 'OS_STORE_UNREADABLE: keychain -25308' };
    const slot = args?.slot;
    if (cmd === 'desk_secret_fetch') return { value: this.items.get(slot) ?? null };
    if (cmd === 'desk_secret_store') {
      if (!HEX64.test(args.secret)) return { error: 'BAD_SECRET' };
      this.items.set(slot, args.secret);
      return { value: null };
    }
    if (cmd === 'desk_secret_delete') {
      this.items.delete(slot);
      return { value: null };
    }
    return { error: `unknown command ${cmd}` };
  }
}

// Counts the page's work under way (fetches, store transactions, shell calls), so that a test can
// wait until what a step of the clock started has ended, rather than for a fixed time.
function recordWork() {
  let busy = 0;
  const waiting = [];
  const done = () => {
    busy -= 1;
    if (busy === 0) for (const wake of waiting.splice(0)) wake();
  };
  const counted = (promise) => {
    busy += 1;
    return promise.finally(done);
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = (...args) => counted(realFetch(...args));
  const realTransaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function (...args) {
    const tx = realTransaction.apply(this, args);
    busy += 1;
    tx.addEventListener('complete', done, { once: true });
    tx.addEventListener('abort', done, { once: true });
    return tx;
  };
  window.__countWork = counted;
  // Settles once nothing is under way, and still nothing after the tasks already queued have run
  // (what an answer's handler starts counts before the answer's own count ends).
  window.__workDone = async () => {
    for (;;) {
      if (busy > 0) await new Promise((wake) => waiting.push(wake));
      await new Promise((next) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = next;
        channel.port2.postMessage(null);
      });
      if (busy === 0) return;
    }
  };
}

function stubInvoke() {
  window.tavrinShell = {
    invoke: (cmd, args) =>
      (window.__countWork ?? ((p) => p))(window.__deskKeychain(cmd, args)).then((r) =>
        'error' in r ? Promise.reject(r.error) : r.value,
      ),
  };
}

// Opens the desk with the clock paused at `time`. `heads` is 'answer' or 'fail' and may be
// changed on the returned view at any time.
export async function openDesk(browser, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1440, height: 900 },
    colorScheme: options.colorScheme ?? 'light',
  });
  const keychain = options.keychain ?? new Keychain();
  const view = { context, keychain, heads: options.heads ?? 'fail', headRequests: [], errors: [] };
  await useTestConnection(context);
  await context.exposeFunction('__deskKeychain', (cmd, args) => keychain.answer(cmd, args));
  await context.addInitScript(recordWork);
  if (!options.plainBrowser) await context.addInitScript(stubInvoke);
  await context.route('**/*', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (url.origin === DESK_ORIGIN || url.origin === OTHER_ORIGIN) {
      let path = url.pathname;
      if (path.startsWith('/other/')) path = `/desk/${path.slice(7)}`;
      const served = normalize(decodeURIComponent(path)).replace(/^(\.\.[/\\])+/, '');
      try {
        const body = await readFile(join(PAGES_DIR, served));
        const headers = { 'content-type': TYPES[extname(served)], 'cache-control': 'no-store' };
        if (extname(served) === '.html') headers['content-security-policy'] = CSP;
        await route.fulfill({ status: 200, headers, body });
      } catch {
        await route.fulfill({ status: 404, body: '' });
      }
      return;
    }
    if (url.origin === PORTAL && request.method() === 'HEAD') {
      view.headRequests.push(request.url());
      if (view.heads === 'answer') await route.fulfill({ status: 204 }).catch(() => {});
      else await route.abort('internetdisconnected').catch(() => {});
      return;
    }
    await route.abort('blockedbyclient').catch(() => {});
  });
  const page = await context.newPage();
  page.on('pageerror', (e) => view.errors.push(String(e)));
  page.on('console', (m) => {
    // A portal check that fails is logged by the browser; anything else is the page's fault.
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) view.errors.push(m.text());
  });
  await page.clock.install({ time: (options.time ?? T0) - 10_000 });
  await page.clock.pauseAt(options.time ?? T0);
  view.page = page;
  view.goto = async (url = DESK_URL) => {
    await page.goto(url, { waitUntil: 'load' });
    await view.settled();
  };
  // The desk has started once it has drawn its first screen and finished its first connection
  // check (its timers are set right after), or stopped, or said that it is not the desk.
  view.settled = () =>
    until(
      () =>
        page
          .evaluate(() => {
            const desk = document.getElementById('desk');
            if (!desk || desk.children.length === 0 || desk.querySelector(':scope > p.notice')) return false;
            const bar = desk.querySelector('.bar');
            return !bar || !!desk.querySelector('.stop-code') || !/Checking the connection/.test(bar.textContent);
          })
          .catch(() => false),
      { timeout: 20_000, message: 'the desk to start' },
    );
  view.texts = (selector) =>
    page.$$eval(selector, (nodes) => nodes.map((n) => n.textContent.replace(/\s+/g, ' ').trim()));
  // English and Bengali of each two-language text inside `selector`, as [en, bn].
  view.pairs = (selector = '#desk') =>
    page.$$eval(`${selector} .two`, (nodes) =>
      nodes.map((n) => [n.children[0].textContent, n.children[1].textContent]),
    );
  view.buttons = () =>
    page.$$eval('#desk button, #desk a.btn', (nodes) =>
      nodes.map((n) => n.querySelector('.two > span')?.textContent ?? n.textContent),
    );
  view.heading = () => page.textContent('#desk h1 .two > span, #desk h2 .two > span');
  view.notice = () => page.textContent('#desk-notice').then((t) => t ?? '');
  // Moves the fake clock in steps, each once the work the step before started has ended.
  view.workDone = async () => {
    let timer;
    const limit = new Promise((_, fail) => {
      timer = setTimeout(() => fail(new Error("the page's work did not end within 10 s")), 10_000);
    });
    try {
      // A page that has gone has nothing of its own under way.
      await Promise.race([page.evaluate(() => window.__workDone()).catch(() => {}), limit]);
    } finally {
      clearTimeout(timer);
    }
  };
  // With `held`, the test itself holds the page's work (a store kept busy): each step ends once
  // the tasks it queued have run.
  const tasksRun = () =>
    page.evaluate(
      () =>
        new Promise((next) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = next;
          channel.port2.postMessage(null);
        }),
    );
  view.advance = async (ms, step = 5000, { held = false } = {}) => {
    for (let left = ms; left > 0; left -= step) {
      await page.clock.runFor(Math.min(step, left));
      await (held ? tasksRun() : view.workDone());
    }
  };
  view.close = () => context.close();
  return view;
}
