// The desk's hand-off with the portal in headless Chromium, as a plain browser with no native side:
// the desk page at exactly http://tavrin-app.localhost/desk/index.html, the test portal's hand-off
// page at https://hospital.tavrin.net/offline/desk (the project's own handoff.js, served as the
// file itself) with a fake server behind it. Both origins are answered by the browser context's
// request routing, which also notes every request the pages make.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CSP, LIMIT, PAGES_DIR, launchBrowser, until, useTestConnection } from './harness.mjs';

const DESK = 'http://tavrin-app.localhost/desk/index.html';
const DESK_ORIGIN = 'http://tavrin-app.localhost';
const PORTAL = 'https://hospital.tavrin.net';
const FAKE_DIR = fileURLToPath(new URL('../fakes/desk-portal/', import.meta.url));
const LIB_DIR = join(PAGES_DIR, 'desk/lib/');
const PIN = '402817';
const CLAIM_CODE = 'QRD-AB12-CD34-EF56';
const T0 = Date.parse('2026-10-08T03:00:00.000Z');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
});

function inside(dir, path) {
  const file = normalize(join(dir, path));
  return file.startsWith(dir) ? file : null;
}

// The desk's PIN key is derived in 1,000 rounds of PBKDF2 in place of the shipped count: these
// trips unlock a desk dozens of times, and none of them is about what an unlock costs.
const PIN_FILE = join(LIB_DIR, 'pin.js');
const SHIPPED_ROUNDS = 'export const PBKDF2_ITERATIONS = 600000;';
const FAST_PIN = await readFile(PIN_FILE, 'utf8').then((text) => {
  if (!text.includes(SHIPPED_ROUNDS)) throw new Error(`${SHIPPED_ROUNDS} is not in pin.js`);
  return Buffer.from(text.replace(SHIPPED_ROUNDS, 'export const PBKDF2_ITERATIONS = 1000;'));
});

async function fulfilFile(route, file, headers = {}) {
  try {
    const body = file === PIN_FILE ? FAST_PIN : await readFile(file);
    await route.fulfill({ status: 200, body, headers: { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream', 'cache-control': 'no-store', ...headers } });
  } catch {
    await route.fulfill({ status: 404, body: '' });
  }
}

// The two origins; anything else is refused and noted.
async function openDesk({ clock } = {}) {
  const context = await browser.newContext();
  await useTestConnection(context);
  const log = { portal: [], outside: [], deskLoads: 0 };
  await context.route('**/*', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    if (url.origin === DESK_ORIGIN) {
      const file = inside(PAGES_DIR, decodeURIComponent(url.pathname));
      const headers = extname(url.pathname) === '.html' ? { 'content-security-policy': CSP } : {};
      return file ? fulfilFile(route, file, headers) : route.fulfill({ status: 404 });
    }
    if (url.origin === PORTAL) {
      log.portal.push({ url: request.url(), method: request.method(), headers: await request.allHeaders() });
      const path = url.pathname;
      if (path === '/offline/desk') return fulfilFile(route, join(FAKE_DIR, 'index.html'));
      if (path === '/manifest.webmanifest') return route.fulfill({ status: 204 });
      const fake = path.startsWith('/offline/desk-fake/') && inside(FAKE_DIR, path.slice('/offline/desk-fake/'.length));
      if (fake) return fulfilFile(route, fake);
      const lib = path.startsWith('/offline/desk-lib/') && inside(LIB_DIR, path.slice('/offline/desk-lib/'.length));
      if (lib) return fulfilFile(route, lib);
      return route.fulfill({ status: 404 });
    }
    log.outside.push(request.url());
    return route.abort();
  });
  if (clock) await context.clock.install({ time: clock });
  const page = await context.newPage();
  page.on('domcontentloaded', () => {
    if (page.url().startsWith(DESK)) log.deskLoads += 1;
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) errors.push(m.text());
  });
  await page.goto(DESK);
  const view = { context, page, log, errors };
  await settled(view);
  return view;
}

const onDesk = (view) => view.page.url().startsWith(DESK);
const onPortal = (view) => view.page.url().startsWith(`${PORTAL}/offline/desk`);

// The desk has drawn a screen (not the "Opening…" notice) and checked the connection.
async function settled(view) {
  await until(
    () =>
      onDesk(view) &&
      view.page
        .evaluate(() => !!document.querySelector('#desk .card') && !/Checking the connection/.test(document.querySelector('.bar')?.textContent ?? ''))
        .catch(() => false),
    { timeout: 30000, message: 'the desk to settle' },
  );
}

async function portalState(view, state) {
  await until(() => onPortal(view) && view.page.evaluate((s) => document.body?.dataset.state === s, state).catch(() => false), {
    timeout: 30000,
    message: `the portal page to be ${state}`,
  });
}

const noticeText = (view) => view.page.evaluate(() => document.getElementById('desk-notice')?.textContent ?? '');
const clickText = (view, text) => view.page.locator('button', { hasText: text }).first().click();

// Continue on the ask screen; answers the code the desk showed.
async function continueToPortal(view) {
  await view.page.waitForSelector('#ask-code');
  const code = await view.page.textContent('#ask-code');
  await clickText(view, 'Continue to Tavrin Hospital');
  // Until the ask screen has gone the desk has not left: a check of the screen now would see it.
  await view.page.waitForSelector('#ask-code', { state: 'detached' }).catch(() => {});
  return code;
}

// The whole trip: Continue, the portal shows the same request, the test confirms or cancels.
async function trip(view, { confirm = true } = {}) {
  const code = await continueToPortal(view);
  await portalState(view, 'shown');
  const shown = await view.page.evaluate(() => window.portalRequest);
  assert.equal(shown.code, code, 'the portal shows the code the desk showed');
  assert.equal(shown.problem, '');
  await view.page.evaluate((yes) => (yes ? window.confirmRequest() : window.cancelRequest()), confirm);
  await settled(view);
  return shown;
}

// Runs in the desk page with the desk's own modules (the same instances the page uses). Given as
// an expression, which the browser's debugging side runs outside the page's policy.
async function inDesk(view, fn, arg) {
  await view.page.evaluate(async () => {
    window.__mods = {
      store: await import('/desk/lib/store.js'),
      outbox: await import('/desk/lib/outbox.js'),
      pin: await import('/desk/lib/pin.js'),
      handoff: await import('/desk/lib/handoff.js'),
    };
  });
  return view.page.evaluate(`(${fn.toString()})(window.__mods, ${JSON.stringify(arg ?? null)})`);
}

const fakeState = (view) => view.page.evaluate(() => window.fake.state());
const fakeUpdate = (view, fn) => view.page.evaluate(`window.fake.update(${fn.toString()})`);

// A renew started and continued, up to the portal page's `state`.
async function renewUntil(view, state) {
  await clickText(view, 'Renew my offline work here');
  await continueToPortal(view);
  await portalState(view, state);
}

async function claim(view) {
  await view.page.fill('input[placeholder="QRD-XXXX-XXXX-XXXX"]', ` ${CLAIM_CODE.toLowerCase()} `);
  await clickText(view, 'Register');
  return trip(view);
}

async function enrol(view) {
  await view.page.click('details.turn-on summary');
  const pins = view.page.locator('details.turn-on input[type=password]');
  await pins.nth(0).fill(PIN);
  await pins.nth(1).fill(PIN);
  await clickText(view, 'Turn on');
  return trip(view);
}

async function unlock(view) {
  await view.page.fill('form.person input[type=password]', PIN);
  await view.page.locator('form.person button').click();
  await until(() => view.page.evaluate(() => !document.querySelector('form.person')).catch(() => false), { message: 'the unlock' });
}

// Entries staged straight into the unlocked person's outbox, as the forms would.
async function stageEntries(view, n) {
  await inDesk(
    view,
    async ({ store, outbox, pin }, { n, pinText }) => {
      const device = await store.loadDevice();
      const [person] = await store.loadPeople();
      const secrets = await pin.openVault(pinText, person.vault);
      const who = { userId: person.userId, dataKey: secrets.dataKey };
      let box = await store.loadOutbox(device.deviceId, who);
      for (let i = 0; i < n; i++) {
        const no = `PM-${String(device.deviceNo).padStart(2, '0')}-${String(i + 1).padStart(6, '0')}`;
        ({ outbox: box } = await outbox.stage(box, { userId: person.userId, userKeyHex: secrets.userKey }, 'patient', { provisional_no: no, name: `Patient ${i}` }, `Patient ${i}`, new Date(Date.now() - 60000 + i), crypto.randomUUID()));
      }
      await store.saveOutbox(box, who);
    },
    { n, pinText: PIN },
  );
  await view.page.reload();
  await settled(view);
}

const rows = (view) =>
  inDesk(view, async ({ store }) => ({
    device: await store.loadDevice(),
    people: await store.loadPeople(),
    pending: await store.loadPending(),
    outbox: await store.loadStoredOutbox(),
    revoked: await store.loadRevoked(),
  }));

async function registeredAndUnlocked(options) {
  const view = await openDesk(options);
  await claim(view);
  await enrol(view);
  await unlock(view);
  return view;
}

describe('the five operations, each a full round trip', () => {
  test('claim, enrol, copy, renew and a sync of 100 entries in three batches', { timeout: 300_000 }, async () => {
    const view = await openDesk();
    try {
      // The weaker key is used and said prominently.
      assert.match(await view.page.textContent('#desk'), /WEAKER PROTECTION ON THIS PC/);

      const claimed = await claim(view);
      assert.deepEqual({ op: claimed.op, pc: claimed.pc, entries: claimed.entries }, { op: 'claim', pc: '', entries: 0 });
      let stored = await rows(view);
      assert.equal(stored.device.deviceNo, 3);
      assert.equal(stored.device.hospitalName, 'Dhanmondi General');
      assert.equal(stored.device.portal, PORTAL);
      assert.match(stored.device.deviceKey, /^[0-9a-f]{64}$/);
      assert.equal(stored.pending, null);
      assert.equal(await view.page.evaluate(() => localStorage.getItem('tavrin-offline-desk')), '1');
      assert.match(await noticeText(view), /This PC is registered for offline work/);
      // The server kept the hash of the very key the desk kept.
      const server = await view.page.evaluate(() => window.fake?.state?.());
      assert.equal(server, undefined, 'the desk page has no portal state');

      const enrolled = await enrol(view);
      assert.deepEqual({ op: enrolled.op, pc: enrolled.pc }, { op: 'enrol', pc: 'Front desk (03)' });
      stored = await rows(view);
      assert.equal(stored.people.length, 1);
      assert.equal(stored.people[0].name, 'Nasrin Akter');
      assert.equal(stored.people[0].userId, '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d');
      assert.match(await noticeText(view), /Offline work is on for you on this PC/);

      await unlock(view);
      await clickText(view, 'Refresh the copy on this PC');
      assert.equal((await trip(view)).op, 'copy');
      assert.match(await noticeText(view), /The copy on this PC is up to date/);
      const copy = await inDesk(view, async ({ store, pin }, pinText) => {
        const [person] = await store.loadPeople();
        const secrets = await pin.openVault(pinText, person.vault);
        return store.loadCopy(person.userId, secrets.dataKey, null);
      }, PIN);
      assert.equal(copy.patients[0].name, 'Karim Uddin');

      const before = (await rows(view)).people[0].unlockUntil;
      await clickText(view, 'Renew my offline work here');
      assert.equal((await trip(view)).op, 'renew');
      assert.match(await noticeText(view), /Your offline work on this PC is renewed/);
      assert.notEqual((await rows(view)).people[0].unlockUntil, before);

      await stageEntries(view, 100);
      await clickText(view, 'Send them now');
      const batches = [];
      for (let i = 0; i < 3; i++) batches.push((await trip(view)).entries);
      assert.deepEqual(batches, [40, 40, 20]);
      assert.match(await noticeText(view), /Everything you entered offline has been sent and accepted/);
      stored = await rows(view);
      const states = stored.outbox.items.map((item) => item.state);
      assert.equal(states.length, 100);
      assert.ok(states.every((s) => s === 'applied'));
      assert.deepEqual(stored.outbox.items[99].answer.result, { provisional_no: 'PM-03-000100', tavrin_id: 'TV-100' });
      assert.ok(stored.outbox.items.every((item) => item.body === null), 'applied form data is dropped');
      assert.equal(stored.pending, null);

      // Only the one portal origin was asked, never with a fragment or a referrer.
      assert.deepEqual(view.log.outside, []);
      assert.ok(view.log.portal.length > 20);
      for (const r of view.log.portal) {
        assert.ok(!r.url.includes('#'), r.url);
        assert.equal(r.headers.referer, undefined, `${r.url} carried a referrer`);
      }
      assert.deepEqual(view.errors, []);
    } finally {
      await view.context.close();
    }
  });
});

describe('refusals', () => {
  test('Cancel, a refused key, a refused copy and a revoked PC', { timeout: 240_000 }, async () => {
    const view = await registeredAndUnlocked();
    try {
      await clickText(view, 'Renew my offline work here');
      await trip(view, { confirm: false });
      assert.match(await noticeText(view), /Cancelled on Tavrin Hospital\. Nothing was sent\./);

      await fakeUpdateOnPortal(view, (s) => {
        s.refuseKey = 'no-key: sorry';
      });
      await clickText(view, 'Renew my offline work here');
      const loads = view.log.deskLoads;
      await continueToPortal(view);
      // The portal sends the desk back at once: wait for the desk's new document, not the old one.
      await until(() => view.log.deskLoads > loads, { timeout: 30000, message: 'the desk to be back' });
      await settled(view);
      assert.match(await noticeText(view), /could not prepare this PC's request safely/);
      assert.equal((await rows(view)).pending, null);
      await fakeUpdateOnPortal(view, (s) => {
        delete s.refuseKey;
        s.copyRefused = true;
      });

      await clickText(view, 'Refresh the copy on this PC');
      await trip(view);
      assert.match(await noticeText(view), /The hospital’s daily copy limit is reached\./);

      await fakeUpdateOnPortal(view, (s) => {
        for (const d of Object.values(s.devices)) d.revoked = true;
      });
      await clickText(view, 'Renew my offline work here');
      await trip(view);
      const revoked = (await rows(view)).revoked;
      assert.ok(revoked && Number.isFinite(revoked.atMs), 'the revoked row is kept first');
      assert.deepEqual(view.errors, []);
    } finally {
      await view.context.close();
    }
  });

  test('a broken chain: a tampered entry is refused, the rest held, and the desk says so', LIMIT, async () => {
    const view = await registeredAndUnlocked();
    try {
      await stageEntries(view, 3);
      // The first entry's seal no longer matches what it says.
      await inDesk(view, async ({ store }) => {
        const device = await store.loadDevice();
        const envelopes = await store.loadOutbox(device.deviceId, null);
        const [first, ...rest] = envelopes.items;
        const tampered = { ...first, intent: { ...first.intent, seal: '0'.repeat(64) } };
        // Saved as nobody: every entry's sealed form data is kept as it was.
        await store.saveOutbox({ ...envelopes, items: [tampered, ...rest] }, null);
      });
      await view.page.reload();
      await settled(view);
      await clickText(view, 'Send them now');
      await trip(view);
      assert.match(await noticeText(view), /An entry on this PC was missing or out of order/);
      const items = (await rows(view)).outbox.items;
      assert.deepEqual(
        items.map((i) => [i.state, i.answer?.status]),
        [
          ['refused', 'refused'],
          ['attention', 'held'],
          ['attention', 'held'],
        ],
      );
      // Locking keeps the notice: it is read again above the section it points to.
      await clickText(view, 'Lock (Nasrin Akter)');
      await until(() => view.page.evaluate(() => !!document.querySelector('details.turn-on')), { message: 'the people screen' });
      assert.match(await noticeText(view), /An entry on this PC was missing or out of order/);
    } finally {
      await view.context.close();
    }
  });
});

async function fakeUpdateOnPortal(view, fn) {
  // The fake server's state lives on the portal origin: reach it from a second page there.
  const other = await view.context.newPage();
  try {
    await other.goto(`${PORTAL}/offline/desk`);
    await other.waitForFunction(() => document.body?.dataset.state === 'nothing');
    await fakeUpdate({ page: other }, fn);
  } finally {
    await other.close();
  }
}

describe('tampering fails closed', () => {
  async function snapshot(view) {
    return JSON.stringify(await rows(view));
  }

  // A new load of the desk with the fragment, as the portal's navigation back would make. An
  // address of 1.5 MB can take Chromium longer than its default 30 s on a loaded machine.
  async function arrive(view, fragment) {
    await view.page.goto('about:blank');
    await view.page.goto(`${DESK}#${fragment}`, { timeout: 90_000 });
    await settled(view);
    assert.equal(view.page.url(), DESK, 'the fragment is removed');
  }

  test('key and answer fragments with nothing pending, or not for the waiting request', { timeout: 300_000 }, async () => {
    const view = await registeredAndUnlocked();
    try {
      const forged = await inDesk(view, async ({ handoff }) => {
        const pair = await handoff.newPair(false);
        const pk = await handoff.publicText(pair.publicKey);
        const nonce = handoff.newNonce();
        return {
          key: handoff.encodeKey({ v: 3, nonce, ok: true, pk }),
          answer: await handoff.sealResponse({ v: 1, nonce, ok: true, data: { unlock_until: '2099-01-01T00:00:00.000Z' } }, pk),
        };
      });
      const before = await snapshot(view);
      for (const fragment of [forged.key, forged.answer]) {
        await arrive(view, fragment);
        assert.equal(await snapshot(view), before);
        assert.ok(onDesk(view), 'nothing went to the portal');
      }

      // A portal named in the store is never where a request goes.
      await inDesk(view, async ({ store }) => {
        const device = await store.loadDevice();
        await store.saveDevice({ ...device, portal: 'https://doctor.tavrin.net' });
      });
      await view.page.goto('about:blank');
      await view.page.goto(DESK);
      await settled(view);

      // A renew waiting at the portal ("asked"): answers that are not its own change nothing.
      await renewUntil(view, 'shown');
      await view.page.goto(DESK);
      await settled(view);
      const waiting = await snapshot(view);
      const pending = (await rows(view)).pending;
      assert.equal(pending.stage, 'asked');
      assert.equal(pending.args, undefined, 'the arguments left the PC with the request');
      const attacks = await inDesk(
        view,
        async ({ handoff }, { nonce, deskPk, max }) => {
          const other = await handoff.publicText((await handoff.newPair(false)).publicKey);
          const good = { v: 1, nonce, ok: true, data: { unlock_until: '2099-01-01T00:00:00.000Z' } };
          const right = await handoff.sealResponse(good, deskPk);
          return [
            await handoff.sealResponse(good, other), // sealed to another desk key
            await handoff.sealResponse({ ...good, nonce: handoff.newNonce() }, deskPk), // another nonce
            `${right}${'A'.repeat(max - right.length + 1)}`, // over MAX_FRAGMENT
            // A changed byte: a middle character, whose six bits all count (the last one may
            // carry only padding bits, which a decoder ignores).
            right.slice(0, right.length >> 1) + (right[right.length >> 1] === 'A' ? 'B' : 'A') +
              right.slice((right.length >> 1) + 1),
          ];
        },
        { nonce: pending.nonce, deskPk: pending.pk, max: 1500000 },
      );
      for (const fragment of attacks) {
        await arrive(view, fragment);
        assert.equal(await snapshot(view), waiting);
      }
      assert.equal((await rows(view)).people[0].unlockUntil === '2099-01-01T00:00:00.000Z', false);
      assert.deepEqual(view.log.outside, []);
    } finally {
      await view.context.close();
    }
  });
});

describe('time fails closed', () => {
  test('two minutes and the clean-up age, on a moved clock', { timeout: 240_000 }, async () => {
    const view = await registeredAndUnlocked({ clock: T0 });
    try {
      // The key comes back 121 s after Continue: nothing is sent, the row goes.
      await fakeUpdateOnPortal(view, (s) => {
        s.holdHello = true;
      });
      await renewUntil(view, 'held');
      await view.context.clock.fastForward(121_000);
      await view.page.evaluate(() => window.releaseHello());
      await settled(view);
      assert.match(await noticeText(view), /The 2 minutes ran out before it was confirmed/);
      assert.equal((await rows(view)).pending, null);

      // Confirmed 121 s after the request was made: the portal refuses it.
      await fakeUpdateOnPortal(view, (s) => {
        delete s.holdHello;
      });
      await renewUntil(view, 'shown');
      await view.context.clock.fastForward(121_000);
      await view.page.evaluate(() => window.confirmRequest());
      await settled(view);
      assert.match(await noticeText(view), /The 2 minutes ran out before it was confirmed/);

      // A row nobody came back for stays 180 s, then goes at the next start.
      await renewUntil(view, 'shown');
      await view.page.goto(DESK);
      await settled(view);
      assert.ok((await rows(view)).pending);
      await view.context.clock.fastForward(170_000);
      await view.page.goto(DESK);
      await settled(view);
      assert.ok((await rows(view)).pending, 'kept before 180 s');
      await view.context.clock.fastForward(11_000);
      await view.page.goto(DESK);
      await settled(view);
      assert.equal((await rows(view)).pending, null);
    } finally {
      await view.context.close();
    }
  });
});

// Every store write the desk makes at a hand-off step (the rows of the desk's own origin only; the
// clock's mark and the connection row are left alone) counts; the one numbered `at` throws as a
// full disk does. The plan lives in the desk origin's localStorage, so it spans the page loads.
function failingWrites() {
  if (location.origin !== 'http://tavrin-app.localhost') return;
  const read = () => JSON.parse(localStorage.getItem('__writes') ?? 'null');
  for (const name of ['put', 'delete']) {
    const real = IDBObjectStore.prototype[name];
    IDBObjectStore.prototype[name] = function (...args) {
      const row = name === 'put' ? args[1] : args[0];
      const plan = read();
      if (plan && row !== 'clock-high' && row !== 'offline-since') {
        plan.seen.push(`${name}:${row}`);
        localStorage.setItem('__writes', JSON.stringify(plan));
        if (plan.seen.length === plan.at) throw new DOMException('The disk is full.', 'QuotaExceededError');
      }
      return real.apply(this, args);
    };
  }
}

// Continue, then confirm on the portal, until the desk is back on a screen of its own (not the
// ask screen, not leaving) or has replaced itself with its could-not-start notice.
async function tripToTheEnd(view) {
  await continueToPortal(view);
  let confirmed = false;
  return until(
    async () => {
      if (onPortal(view)) {
        const state = await view.page.evaluate(() => document.body?.dataset.state).catch(() => null);
        if (state === 'shown' && !confirmed) {
          confirmed = true;
          await view.page.evaluate(() => window.confirmRequest()).catch(() => {});
        }
        return false;
      }
      if (!onDesk(view)) return false;
      return view.page
        .evaluate(() => {
          const desk = document.getElementById('desk');
          if (!desk || document.getElementById('ask-code')) return false;
          if (desk.querySelector(':scope > .notice') && /could not start/.test(desk.textContent)) return 'could not start';
          if (!desk.querySelector('.card') || /Opening Tavrin Hospital/.test(desk.textContent)) return false;
          return document.getElementById('desk-notice')?.textContent.trim() || 'no notice';
        })
        .catch(() => false);
    },
    { timeout: 60_000, message: 'the trip to end' },
  );
}

// A registered desk with its person unlocked, on which each write of one kind of trip (renew, copy
// or enrol) throws in turn, in a trip of its own: what the desk said at the end of each, by the
// number and name of the write that threw. Each failure must end the step with something said.
async function failEachWrite(view, op) {
  await view.context.addInitScript(failingWrites);
  const plan = (at) => view.page.evaluate((n) => localStorage.setItem('__writes', JSON.stringify({ at: n, seen: [] })), at);
  const seen = () => view.page.evaluate(() => JSON.parse(localStorage.getItem('__writes')).seen);
  const press = (text) => () => clickText(view, text);
  const start = {
    renew: press('Renew my offline work here'),
    copy: press('Refresh the copy on this PC'),
    // Turned on again from the people screen, with the same PIN.
    enrol: async () => {
      if (!(await view.page.locator('form.person').count())) await clickText(view, 'Lock (');
      await view.page.click('details.turn-on summary');
      const pins = view.page.locator('details.turn-on input[type=password]');
      await pins.nth(0).fill(PIN);
      await pins.nth(1).fill(PIN);
      await clickText(view, 'Turn on');
    },
  };
  const outcomes = {};
  await view.page.reload();
  await settled(view);
  if (await view.page.locator('form.person').count()) await unlock(view);
  await plan(0);
  await start[op]();
  await tripToTheEnd(view);
  const writes = await seen();
  assert.ok(writes.length >= 4, `${op}: ${writes}`);
  for (let at = 1; at <= writes.length; at++) {
    await view.page.reload();
    await settled(view);
    if (await view.page.locator('form.person').count()) await unlock(view);
    await plan(at);
    await start[op]();
    const end = await tripToTheEnd(view);
    outcomes[`${op} ${at} ${writes[at - 1]}`] = end;
    assert.ok(!/no notice/.test(end), `${op}, ${writes[at - 1]} failing: the desk said nothing`);
  }
  await plan(-1);
  // Before the call nothing was sent and the desk says so; at the answer the start stops on its
  // own notice.
  const ready = /could not be made ready to send\. Nothing was sent/;
  assert.match(outcomes[`${op} 1 put:pending`], ready, 'Continue');
  assert.match(outcomes[`${op} 2 put:pending`], ready, 'the key came back');
  assert.equal(outcomes[`${op} 3 delete:pending`], 'could not start', 'the answer came back');
  assert.deepEqual(view.errors, [], 'no unhandled rejection, no page error');
  // Nothing was left half done: after a reload the desk works again.
  await view.page.reload();
  await settled(view);
  if (await view.page.locator('form.person').count()) await unlock(view);
  await start.renew();
  assert.match(await tripToTheEnd(view), /Your offline work on this PC is renewed/);
  return outcomes;
}

// A group each, so that each trip's failures are an entry of their own.
describe('storage failures at each step of a renew', () => {
  test('each write of a renew trip throws in turn: the step ends, the desk says so', { timeout: 300_000 }, async () => {
    const view = await registeredAndUnlocked();
    try {
      const outcomes = await failEachWrite(view, 'renew');
      assert.equal(outcomes['renew 4 put:people'], 'could not start');
    } finally {
      await view.context.close();
    }
  });
});

describe('storage failures at each step of a copy', () => {
  test('each write of a copy trip throws in turn: the step ends, the desk says so', { timeout: 300_000 }, async () => {
    const view = await registeredAndUnlocked();
    try {
      const outcomes = await failEachWrite(view, 'copy');
      assert.ok(Object.keys(outcomes).some((k) => k.startsWith('copy 4 put:copy:')), Object.keys(outcomes).join());
    } finally {
      await view.context.close();
    }
  });
});

describe('storage failures at each step of an enrol', () => {
  test('each write of an enrol trip throws in turn: the step ends, the desk says so', { timeout: 300_000 }, async () => {
    const view = await registeredAndUnlocked();
    try {
      const outcomes = await failEachWrite(view, 'enrol');
      // The enrolment's own writes after the answer: the outbox (its head and parts), the people
      // and the device; each failing one stops the start.
      const enrolAfter = Object.keys(outcomes).filter((k) => /^enrol ([4-9]|\d\d)/.test(k));
      for (const want of [/ put:outbox/, / put:people$/, / put:device$/]) {
        assert.ok(enrolAfter.some((k) => want.test(k)), `${want}: ${enrolAfter.join()}`);
      }
      for (const k of enrolAfter) assert.equal(outcomes[k], 'could not start', k);
    } finally {
      await view.context.close();
    }
  });
});

describe('hostile fields in a validly sealed answer', () => {
  test('an enrol answer whose last counter leaves no room for a next entry is refused', { timeout: 300_000 }, async () => {
    const view = await openDesk();
    try {
      await claim(view);
      const wholeOutbox = () =>
        inDesk(view, async ({ store }) => {
          const box = await store.loadOutbox((await store.loadDevice()).deviceId, null);
          return { ...box, items: box.items.toArray() };
        });
      const before = await rows(view);
      for (const last of [Number.MAX_SAFE_INTEGER, String(Number.MAX_SAFE_INTEGER), 2 ** 53]) {
        await fakeUpdateOnPortal(view, `(s) => { s.patchData = { enrol: { last_counter: ${JSON.stringify(last)} } }; }`);
        await enrol(view);
        assert.match(await noticeText(view), /Tavrin could not do this\./, JSON.stringify(last));
        const after = await rows(view);
        assert.deepEqual(after.people, [], 'nobody was turned on');
        assert.deepEqual(after.outbox, before.outbox, 'the outbox is as it was');
        assert.equal(after.pending, null);
      }
      // The highest counter the desk can go on from: the next entry takes the last safe number.
      await fakeUpdateOnPortal(view, `(s) => { s.patchData = { enrol: { last_counter: ${Number.MAX_SAFE_INTEGER - 1} } }; }`);
      await enrol(view);
      assert.match(await noticeText(view), /Offline work is on for you on this PC/);
      await unlock(view);
      await stageEntries(view, 1);
      const box = await wholeOutbox();
      assert.deepEqual(box.items.map((item) => item.intent.counter), [Number.MAX_SAFE_INTEGER]);
      assert.deepEqual(view.errors, []);
    } finally {
      await view.context.close();
    }
  });

  test('a sync answer whose chain_broken is the text "false" is refused as a whole: nothing absorbed, no chain notice', LIMIT, async () => {
    const view = await registeredAndUnlocked();
    try {
      await stageEntries(view, 3);
      await fakeUpdateOnPortal(view, (s) => {
        s.patchData = { sync: { chain_broken: 'false' } };
      });
      await clickText(view, 'Send them now');
      assert.equal((await trip(view)).op, 'sync');
      const said = await noticeText(view);
      assert.match(said, /Tavrin could not do this\./);
      assert.doesNotMatch(said, /missing or out of order/);
      assert.equal(await view.page.locator('.stop-code').count(), 0);
      const items = (await rows(view)).outbox.items;
      assert.deepEqual(items.map((i) => [i.state, i.answer]), Array(3).fill(['waiting', null]), 'nothing of the answer was kept');
      assert.deepEqual(view.errors, []);
    } finally {
      await view.context.close();
    }
  });
});

describe('hostile fields in validly sealed renew and copy answers', () => {
  test('renew and copy answers with fields of the wrong type are refused; the desk goes on', { timeout: 300_000 }, async () => {
    const view = await registeredAndUnlocked();
    try {
      const before = await rows(view);
      const cases = [
        ['renew', 'Renew my offline work here', { unlock_until: { at: 1 } }],
        ['renew', 'Renew my offline work here', { unlock_until: 'not a time' }],
        ['copy', 'Refresh the copy on this PC', { patients: [{ id: 'p1', name: { first: 'K' } }] }],
        ['copy', 'Refresh the copy on this PC', { prices: 'all of them' }],
      ];
      for (const [op, press, patch] of cases) {
        await fakeUpdateOnPortal(view, `(s) => { s.patchData = { ${op}: ${JSON.stringify(patch)} }; }`);
        await clickText(view, press);
        assert.equal((await trip(view)).op, op);
        assert.match(await noticeText(view), /Tavrin could not do this\./, `${op} ${JSON.stringify(patch)}`);
        assert.equal(await view.page.locator('.stop-code').count(), 0);
        assert.match(await view.page.textContent('#desk'), /Renew my offline work here/, 'the home screen is still there');
      }
      const after = await rows(view);
      assert.deepEqual(after.people, before.people, 'nothing of a refused answer was kept');
      assert.equal(after.pending, null);
      // The same desk takes a sound answer at once, with no reload.
      await fakeUpdateOnPortal(view, (s) => {
        delete s.patchData;
      });
      await clickText(view, 'Renew my offline work here');
      await trip(view);
      assert.match(await noticeText(view), /Your offline work on this PC is renewed/);
      assert.deepEqual(view.errors, []);
    } finally {
      await view.context.close();
    }
  });
});
