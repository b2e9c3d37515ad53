// Two pages of the desk over one store in headless Chromium (two tabs of one browser, as the app
// may have the desk open twice): each page saves its entries through its own forms while the other
// saved since it read the outbox, for one person and for two; a page shown again from the
// back/forward cache; and heads re-sealed so that they name parts but are no outbox of this PC.
// Every case ends by reading the store: every entry once, one unbroken chain per person, every
// seal valid.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fixture, LIMIT, T0, until } from './harness.mjs';
import { DESK_URL, openDesk } from './desk-page.mjs';

let fx;
before(async () => {
  fx = await fixture();
});
after(async () => {
  await fx.close();
});

const PIN = '482915';
const hex = (c) => c.repeat(64);
const KINDS = ['registration', 'visit', 'bill', 'order', 'vitals'];

const DEVICE = {
  deviceId: '0b6f2a52-3c1d-4f7e-9a10-5d2c8e4b7a01',
  deviceNo: 3,
  name: 'Front desk',
  desk: 'Ward 3',
  kinds: KINDS,
  hospitalId: '5a1e9c44-7b2d-4c3e-8f60-1d2e3f4a5b6c',
  hospitalName: 'Tavrin General Hospital',
  portal: 'https://hospital.tavrin.net',
  deviceKey: hex('d'),
  settings: { max_skew_seconds: 120, max_offline_hours: 72 },
};

const person = (userId, name, key, data) => ({
  userId, name, kinds: ['vitals'], unlockUntil: new Date(T0 + 3 * 86_400_000).toISOString(), userKey: hex(key), dataKey: hex(data),
});
const RINA = person('7c9e6679-7425-40de-944b-e07fc1f90ae7', 'Rina Akter', 'a', 'b');
const KAMAL = person('9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5', 'Kamal Hossain', 'c', 'e');

const COPY = {
  taken_at: new Date(T0 - 3_600_000).toISOString(),
  valid_until: new Date(T0 + 86_400_000).toISOString(),
  patients: [],
  inpatients: [{ admission_id: 'ad-1', name: 'Jamal Hossain', ward: 'Ward 3', bed: 'B12', tavrin_id: 'QNP2001' }],
};

// The PC, its people with their copies, and `entries` waiting entries of the first person, written
// through the page's own modules; then the page loads again.
async function seed(view, people, entries = 0) {
  await view.page.evaluate(
    async ({ device, people: who, copy, pin, entries: n }) => {
      const store = await import('/desk/lib/store.js');
      const vault = await import('/desk/lib/pin.js');
      const ob = await import('/desk/lib/outbox.js');
      await store.saveDevice(device);
      const records = [];
      for (const p of who) {
        const secrets = { userKey: p.userKey, deviceKey: device.deviceKey, dataKey: p.dataKey };
        records.push({ ...p, userKey: undefined, dataKey: undefined, vault: await vault.sealVault(pin, secrets, 1000), wrong: 0, lastWrongMs: 0 });
        await store.saveCopy(p.userId, p.dataKey, copy, await store.copySecret(device, p.userId));
      }
      await store.savePeople(records);
      const [first] = who;
      let box = await store.loadOutbox(device.deviceId, { userId: first.userId, dataKey: first.dataKey });
      for (let i = 0; i < n; i++) {
        ({ outbox: box } = await ob.stage(box, { userId: first.userId, userKeyHex: first.userKey }, 'vitals',
          { admission_id: 'ad-1', note: `seeded ${i}` }, 'Ward 3 B12 · Jamal Hossain · QNP2001', new Date(), crypto.randomUUID()));
      }
      if (n > 0) await store.saveOutbox(box, { userId: first.userId, dataKey: first.dataKey });
    },
    { device: DEVICE, people, copy: COPY, pin: PIN, entries },
  );
  await view.goto();
}

// A second tab of the same browser: the same store and keychain, a page of its own.
async function secondPage(view) {
  const page = await view.context.newPage();
  await page.goto(DESK_URL, { waitUntil: 'load' });
  const second = { ...view, page };
  await until(() => page.evaluate(() => !!document.querySelector('form.person')).catch(() => false), { message: 'the second page' });
  return second;
}

async function unlockAs(view, who) {
  const row = view.page.locator('form.person', { hasText: who.name });
  await row.locator('input').fill(PIN);
  await row.locator('button[type=submit]').click();
  await until(() => figures(view).then((f) => f !== null), { timeout: 15_000, message: `${who.name} unlocked` });
}

// The home screen's figures line, [mine, attention, others], or null off the home screen.
async function figures(view) {
  const text = await view.page.evaluate(() => document.querySelector('.screen.home p .two > span')?.textContent ?? null).catch(() => null);
  const found = text?.match(/^(\d+) of yours waiting to send · (\d+) need attention · (\d+) of other people waiting$/);
  return found ? found.slice(1).map(Number) : null;
}

const untilFigures = (view, wanted, message) =>
  until(async () => JSON.stringify(await figures(view)) === JSON.stringify(wanted), { timeout: 15_000, message: `${message}: ${wanted}` });

// One observation saved through the page's own form, back on the home screen.
async function saveNote(view, note) {
  await view.page.getByRole('button', { name: /^Observations/ }).click();
  await view.page.waitForSelector('section.form');
  await view.page.getByLabel('Patient', { exact: false }).first().selectOption('ad-1');
  await view.page.getByLabel('Note', { exact: false }).first().fill(note);
  await view.page.getByRole('button', { name: /^Save these observations/ }).click();
  await until(() => figures(view).then((f) => f !== null), { timeout: 15_000, message: `${note} saved` });
}

// Each person's entries as the store holds them, read as that person: the notes in counter order,
// and whether the counters run 1, 2, 3, ... with each entry naming the seal of the one before and
// every seal recomputing under the person's key.
function chains(view, people) {
  return view.page.evaluate(
    async ({ deviceId, people: who }) => {
      const store = await import('/desk/lib/store.js');
      const seal = await import('/desk/lib/seal.js');
      const stored = await store.loadStoredOutbox();
      const keys = stored.items.map((i) => i.intent.key);
      const out = { entries: stored.items.length, once: new Set(keys).size === keys.length };
      for (const p of who) {
        const box = await store.loadOutbox(deviceId, { userId: p.userId, dataKey: p.dataKey });
        const mine = box.items.filter((i) => i.userId === p.userId);
        let chained = mine.every((i, n) => i.intent.counter === n + 1 && i.intent.prev === (n === 0 ? '' : mine[n - 1].intent.seal));
        for (const i of mine) chained &&= await seal.verifyIntent(i.intent, deviceId, p.userId, p.userKey);
        out[p.name] = { chained, notes: mine.map((i) => JSON.parse(i.intent.body).note), counter: box.counters[p.userId] };
      }
      return out;
    },
    { deviceId: DEVICE.deviceId, people },
  );
}

test('two pages of one person: each save goes on top of what the other saved, across a part\'s edge', LIMIT, async () => {
  const view = await openDesk(fx.browser);
  await view.goto();
  // 126 seeded: the other page's two fill the first part of 128, this page's starts the next.
  await seed(view, [RINA], 126);
  await unlockAs(view, RINA);
  const other = await secondPage(view);
  await unlockAs(other, RINA);
  await untilFigures(view, [126, 0, 0], 'this page read');

  await saveNote(other, 'B1');
  await saveNote(other, 'B2');
  await saveNote(view, 'A1');
  // This page shows what the store holds: the other page's two as well.
  await untilFigures(view, [129, 0, 0], 'after this page saved');
  await saveNote(other, 'B3');
  await untilFigures(other, [130, 0, 0], 'after the other page saved again');
  await saveNote(view, 'A2');
  await untilFigures(view, [131, 0, 0], 'and again');

  const got = await chains(view, [RINA]);
  assert.equal(got.entries, 131);
  assert.equal(got.once, true);
  assert.equal(got[RINA.name].chained, true);
  assert.equal(got[RINA.name].counter, 131);
  assert.deepEqual(got[RINA.name].notes.slice(126), ['B1', 'B2', 'A1', 'B3', 'A2']);
  // The list follows too: this page's own newest entries, highest counter first.
  await view.page.getByRole('button', { name: /^See the list/ }).click();
  await view.page.waitForSelector('ul.entries li');
  const counters = await view.page.$$eval('ul.entries li .muted', (rows) => rows.slice(0, 3).map((r) => r.textContent.match(/#(\d+)$/)[1]));
  assert.deepEqual(counters, ['131', '130', '129']);
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('two pages of two people: each person\'s entries stay one chain, and each page counts the other\'s', LIMIT, async () => {
  const view = await openDesk(fx.browser);
  await view.goto();
  await seed(view, [RINA, KAMAL]);
  await unlockAs(view, RINA);
  const other = await secondPage(view);
  await unlockAs(other, KAMAL);

  await saveNote(other, 'K1');
  await saveNote(view, 'R1');
  await untilFigures(view, [1, 0, 1], 'Rina after her first');
  await saveNote(other, 'K2');
  await untilFigures(other, [2, 0, 1], 'Kamal after his second');
  await saveNote(view, 'R2');
  await saveNote(view, 'R3');
  await untilFigures(view, [3, 0, 2], 'Rina after her third');
  await saveNote(other, 'K3');
  await untilFigures(other, [3, 0, 3], 'Kamal after his third');

  const got = await chains(view, [RINA, KAMAL]);
  assert.equal(got.entries, 6);
  assert.equal(got.once, true);
  assert.deepEqual(got[RINA.name], { chained: true, notes: ['R1', 'R2', 'R3'], counter: 3 });
  assert.deepEqual(got[KAMAL.name], { chained: true, notes: ['K1', 'K2', 'K3'], counter: 3 });
  await view.close();
});

test('two pages taking provisional numbers at the same moment never give one number twice', LIMIT, async () => {
  const view = await openDesk(fx.browser);
  await view.goto();
  await seed(view, [RINA]);
  const other = await secondPage(view);
  // Both pages ask at once, many times over, so that their reads and writes interleave.
  const takeMany = (p) => p.evaluate(async (deviceNo) => {
    const store = await import('/desk/lib/store.js');
    return Promise.all(Array.from({ length: 25 }, () => store.takeNumber('patient', deviceNo)));
  }, DEVICE.deviceNo);
  const [mine, theirs] = await Promise.all([takeMany(view.page), takeMany(other.page)]);
  const all = [...mine, ...theirs];
  assert.equal(new Set(all).size, 50, `numbers given twice: ${all.join(' ')}`);
  const last = await view.page.evaluate(async () => (await (await import('/desk/lib/store.js')).loadCounters()).patient);
  assert.equal(last, 50);
  await view.close();
});

test('shown again from the back/forward cache, a page reads the store before it shows or saves', LIMIT, async () => {
  const view = await openDesk(fx.browser);
  await view.goto();
  await seed(view, [RINA]);
  await unlockAs(view, RINA);
  const other = await secondPage(view);
  await unlockAs(other, RINA);
  await saveNote(other, 'B1');
  await saveNote(other, 'B2');
  // Nothing saved on this page: it still shows what it read.
  assert.deepEqual(await figures(view), [0, 0, 0]);
  await view.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
  await untilFigures(view, [2, 0, 0], 'read again when shown again');
  await saveNote(view, 'A1');
  await untilFigures(view, [3, 0, 0], 'saved on top');
  const got = await chains(view, [RINA]);
  assert.deepEqual(got[RINA.name], { chained: true, notes: ['B1', 'B2', 'A1'], counter: 3 });

  // Turned on again with another PIN on the other page meanwhile: the secrets this page holds are
  // no longer hers, and it is locked before anything is shown or saved.
  await other.page.evaluate(async (pin) => {
    const store = await import('/desk/lib/store.js');
    const vault = await import('/desk/lib/pin.js');
    const seal = await import('/desk/lib/seal.js');
    const secrets = { userKey: seal.newKeyHex(), deviceKey: seal.newKeyHex(), dataKey: seal.newKeyHex() };
    const sealed = await vault.sealVault(pin, secrets, 1000);
    await store.updatePeople((people) => people.map((p) => ({ ...p, vault: sealed })));
  }, '739164');
  await view.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
  await until(() => view.page.evaluate(() => !!document.querySelector('form.person')), { message: 'locked' });
  assert.equal(await figures(view), null);
  await view.close();
});

// Every row of the store as it lies in IndexedDB: name -> its bytes, as text.
const rawRows = (view) =>
  view.page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('tavrin-offline-desk', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const kv = open.result.transaction('kv').objectStore('kv');
          const names = kv.getAllKeys();
          const rows = kv.getAll();
          rows.onsuccess = () => {
            open.result.close();
            const seen = (r) => (r && r.sealed ? `${[...r.iv]}/${[...r.sealed]}` : JSON.stringify(r));
            resolve(Object.fromEntries(names.result.map((n, i) => [n, seen(rows.result[i])])));
          };
        };
      }),
  );

test('a head that names parts without counters, without its outbox or of another PC is the stop screen, and no save removes a part', LIMIT, async () => {
  const view = await openDesk(fx.browser);
  await view.goto();
  await seed(view, [RINA], 130);
  // The head re-sealed under the store's own key, as the store module holds it in this page (once
  // a start that "Try again" began has opened it again).
  const storeOpen = () =>
    view.page.evaluate(async () => {
      const rows = await import('/desk/lib/store_rows.js');
      try {
        rows.openKey();
        return true;
      } catch {
        return false;
      }
    });
  const reseal = async (how) => {
    await until(storeOpen, { message: `the store open before "${how}"` });
    return view.page.evaluate(async (change) => {
      const rows = await import('/desk/lib/store_rows.js');
      const key = rows.openKey();
      const row = await rows.readRaw('outbox-head');
      const head = await rows.openedRow(key, row);
      if (change === 'no counters') delete head.outbox.counters;
      if (change === 'no outbox') delete head.outbox;
      if (change === 'another PC') head.outbox.deviceId = '11111111-2222-4333-8444-555555555555';
      await rows.put('outbox-head', head);
      return { iv: [...row.iv], sealed: [...row.sealed] };
    }, how);
  };
  const putBack = (row) =>
    view.page.evaluate(async (was) => {
      const rows = await import('/desk/lib/store_rows.js');
      await rows.transact('readwrite', (kv) => {
        kv.put({ iv: Uint8Array.from(was.iv), sealed: Uint8Array.from(was.sealed) }, 'outbox-head');
        return () => null;
      });
    }, row);
  const tries = () =>
    view.page.evaluate(async ({ deviceId, who }) => {
      const store = await import('/desk/lib/store.js');
      const ob = await import('/desk/lib/outbox.js');
      const outcome = (work) => work().then(() => 'done', (e) => e.message);
      return {
        check: await outcome(() => store.checkOutbox(deviceId)),
        load: await outcome(() => store.loadOutbox(deviceId, who)),
        save: await outcome(() => store.saveOutbox(ob.emptyOutbox(deviceId), who)),
      };
    }, { deviceId: DEVICE.deviceId, who: { userId: RINA.userId, dataKey: RINA.dataKey } });

  const parts = Object.keys(await rawRows(view)).filter((n) => n.startsWith('outbox-part:'));
  assert.equal(parts.length, 2);
  for (const how of ['no counters', 'no outbox', 'another PC']) {
    const was = await reseal(how);
    const before = await rawRows(view);
    await view.goto();
    assert.equal(await view.page.textContent('.stop-code').catch(() => null), 'STORE_UNREADABLE', how);
    assert.deepEqual(await tries(), { check: 'STORE_UNREADABLE', load: 'STORE_UNREADABLE', save: 'STORE_UNREADABLE' }, how);
    // Tried again, the same: the stop screen, and nothing written by any of it.
    await view.page.getByRole('button', { name: /^Try again/ }).click();
    // The start it began has ended (its button busy no more) on the stop screen.
    const stopped = () =>
      view.page.evaluate(() => !document.querySelector('[data-act="boot"][aria-busy]') && document.querySelector('.stop-code')?.textContent === 'STORE_UNREADABLE');
    await until(() => stopped().catch(() => false), { message: how });
    assert.deepEqual(await rawRows(view), before, how);
    await putBack(was);
  }
  // Whole again: every entry is there.
  await view.goto();
  await unlockAs(view, RINA);
  await untilFigures(view, [130, 0, 0], 'whole again');
  const got = await chains(view, [RINA]);
  assert.equal(got.entries, 130);
  assert.equal(got[RINA.name].chained, true);
  await view.close();
});
