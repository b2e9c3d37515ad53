// Shared fixture of the page tests: the built-in pages served from the source folder by a small
// static server with the pages' content-security policy, and Debian's Chromium driven headless.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const PAGES_DIR = fileURLToPath(new URL('../../offline/', import.meta.url));
const ROOT = fileURLToPath(new URL('../../', import.meta.url));

// The pages' policy as the program makes it: the text of content_security_policy() in the C++
// source, with the network's domain from the build values.
async function programPolicy() {
  const source = await readFile(join(ROOT, 'src/core/state/app_config.cpp'), 'utf8');
  const body = source.match(
    /std::string content_security_policy\(std::string_view \w+\) \{([\s\S]*?)\n\}/,
  );
  const values = await readFile(join(ROOT, 'cmake/BuildValues.cmake'), 'utf8');
  const domain = values.match(/set\(TAVRIN_DOMAIN "([^"]+)"/);
  if (!body || !domain) throw new Error('the page policy is not where the harness looks for it');
  const pieces = body[1].matchAll(/"((?:[^"\\]|\\.)*)"|std::string\(\w+\)/g);
  return [...pieces].map((m) => (m[1] === undefined ? domain[1] : m[1])).join('');
}

export const CSP = await programPolicy();

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

// An inline script that a served page must not run: the policy has no hash for it.
export const INLINE_PROBE = '<script>window.inlineRan = true;</script>';

export async function startServer() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(PAGES_DIR, rel);
    if (!file.startsWith(PAGES_DIR)) {
      res.writeHead(403).end();
      return;
    }
    try {
      let body = await readFile(file);
      const type = TYPES[extname(file)] ?? 'application/octet-stream';
      const headers = { 'content-type': type, 'cache-control': 'no-store' };
      if (extname(file) === '.html') {
        headers['content-security-policy'] = CSP;
        if (url.searchParams.get('inject') === '1') {
          body = Buffer.from(body.toString('utf8').replace('</head>', `${INLINE_PROBE}</head>`));
        }
      }
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((resolve) => server.close(resolve)) };
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      // Chromium will not start its sandbox as root; a user keeps it.
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--no-first-run',
    ],
  });
}

// The pages' connection state is the test's, never the machine's (a machine without a default
// route is offline to the browser): navigator.onLine reads what the test set, online until it
// says otherwise, and the browser's own online and offline events do not reach the page. Each
// change the test makes comes as the event of its own.
function connectionUnderTest() {
  let online = true;
  Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => online });
  const browsers = (event) => {
    if (event.isTrusted) event.stopImmediatePropagation();
  };
  window.addEventListener('online', browsers, true);
  window.addEventListener('offline', browsers, true);
  window.__testSetOnline = (value) => {
    if (value === online) return;
    online = value;
    window.dispatchEvent(new Event(value ? 'online' : 'offline'));
  };
}

// Every document of the context starts online, as the test's connection says.
export async function useTestConnection(context) {
  await context.addInitScript(connectionUnderTest);
}

// Takes the page off the network or back on: its requests fail while offline (the browser's
// own switch), and the page hears of it as it would from the web view.
export async function setPageOffline(context, page, offline) {
  await context.setOffline(offline);
  await page.evaluate((online) => window.__testSetOnline(online), !offline);
}

// Polls from the test side in real time: the page's own timers are under the fake clock.
export async function until(probe, { timeout = 5000, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Each test's own limit: generous, for a loaded two-core machine, but a hang still ends.
export const LIMIT = { timeout: 120_000 };

export const query = (pairs) => new URLSearchParams(pairs).toString();

// The clock starts here, so every desktop-check stamp in a test is known.
export const T0 = 1_767_225_600_000;

// Notes each fetch the page makes and when it has settled, so a test can wait until the page has
// seen every answer the fake portal gave (the page's own code runs before any later task).
function recordChecks() {
  const realFetch = window.fetch.bind(window);
  const checks = [];
  window.__checks = checks;
  window.fetch = (input, init) => {
    const entry = { url: String(input), settled: false };
    checks.push(entry);
    return realFetch(input, init).finally(() => {
      entry.settled = true;
    });
  };
}

// A fake portal behind every outside address: answers, fails or holds each reachability check
// and each page load as the test says, and records what it was asked.
class Portal {
  constructor(page) {
    this.page = page;
    this.heads = 'answer'; // answer | fail | hold
    // A cancelled page load (net::ERR_ABORTED, no error page) leaves the start page in place, as
    // when the portal page has not arrived or the navigation guard refused it.
    this.documents = 'stay'; // answer | stay
    this.headRequests = [];
    this.documentRequests = [];
    this.held = [];
  }

  async handle(route) {
    const request = route.request();
    if (request.method() === 'HEAD') {
      this.headRequests.push({ url: request.url(), headers: await request.allHeaders() });
      if (this.heads === 'hold') this.held.push(route);
      else await this.settle(route, this.heads);
      return;
    }
    this.documentRequests.push(request.url());
    if (this.documents === 'stay') await route.abort('aborted');
    else await route.fulfill({ status: 200, contentType: 'text/html', body: '<p>portal</p>' });
  }

  async settle(route, how) {
    if (how === 'answer') await route.fulfill({ status: 204 }).catch(() => {});
    else await route.abort('internetdisconnected').catch(() => {});
  }

  // Answers or fails the checks held so far.
  async release(how) {
    const held = this.held;
    this.held = [];
    for (const route of held) await this.settle(route, how);
    await this.quiet();
  }

  // Waits until every check the page has started is either held here or settled in the page.
  async quiet() {
    await until(
      async () => {
        const pending = await this.page
          .evaluate(() => (window.__checks ?? []).filter((c) => !c.settled).map((c) => c.url))
          .catch(() => []); // the page has gone: nothing of it is pending
        const held = this.held.map((route) => route.request().url());
        return pending.every((url) => {
          const i = held.indexOf(url);
          if (i >= 0) held.splice(i, 1);
          return i >= 0;
        });
      },
      { message: 'the checks to settle' },
    );
  }

  async drop() {
    for (const route of this.held) await route.abort().catch(() => {});
    this.held = [];
  }
}

// Opens a built-in page with the fake clock paused at T0 and the fake portal in place.
export async function openPage(fx, file, params, options = {}) {
  const context = await fx.browser.newContext({
    viewport: options.viewport ?? { width: 1024, height: 720 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'no-preference',
  });
  const page = await context.newPage();
  const portal = new Portal(page);
  Object.assign(portal, options.portal ?? {});
  const cspErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) cspErrors.push(m.text());
  });
  await useTestConnection(context);
  await context.route((url) => url.origin !== fx.server.base, (route) => portal.handle(route));
  if (options.mark !== undefined) {
    await context.addInitScript((mark) => {
      if (location.protocol === 'http:' && location.hostname === '127.0.0.1') {
        localStorage.setItem('tavrin-offline-desk', mark);
      }
    }, options.mark);
  }
  await context.addInitScript(recordChecks);
  if (options.init) await context.addInitScript(options.init);
  if (options.cookies) await context.addCookies(options.cookies);
  // Installed a little earlier, as the clock runs until it is paused.
  await page.clock.install({ time: T0 - 10_000 });
  await page.clock.pauseAt(T0);
  const url = `${fx.server.base}/${file}?${query(params)}`;
  // The page may replace itself while it loads, so wait for its own document, not a load event.
  await page.goto(url, { waitUntil: 'commit' });
  await until(() => page.evaluate(() => document.readyState === 'complete').catch(() => false), {
    message: 'the page to load',
  });
  const view = {
    page,
    context,
    portal,
    cspErrors,
    url,
    state: () => page.evaluate(() => document.body.dataset.state),
    status: () => page.textContent('#status'),
    text: (selector) => page.textContent(selector),
    setOffline: (offline) => setPageOffline(context, page, offline),
    // Waits until the page has tried to load the portal `count` times.
    opened: (count = 1) =>
      until(() => portal.documentRequests.length >= count, { message: 'the portal to be opened' }),
    // Moves the fake clock in steps, letting each check that a step starts reach the page.
    async advance(ms, stepMs = 500) {
      for (let left = ms; left > 0; left -= stepMs) {
        await page.clock.runFor(Math.min(stepMs, left));
        await portal.quiet();
      }
    },
    async close() {
      await portal.drop();
      await context.close();
    },
  };
  await portal.quiet();
  return view;
}

// One browser and one server per test file.
export async function fixture() {
  const fx = { server: await startServer(), browser: await launchBrowser() };
  fx.close = async () => {
    await fx.browser.close();
    await fx.server.close();
  };
  return fx;
}
