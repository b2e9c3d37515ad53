// A revoked PC whose removal another window holds up: in Chromium's real IndexedDB, with a second
// page of the desk's origin holding the database open, the removal finishes by itself once that
// page lets go (while the desk is open, or at its next start), and no start ever finds a store
// that is half removed or made again by a write that waited behind the deletion.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { LIMIT, launchBrowser, until } from './harness.mjs';
import { DESK_ORIGIN, DESK_URL, openDesk } from './desk-page.mjs';
import { ASHA, inDesk, seedDesk, shows } from './desk-seed.mjs';

let fx;
before(async () => {
  fx = { browser: await launchBrowser() };
});
after(async () => {
  await fx.browser.close();
});

const T0 = Date.UTC(2026, 9, 8, 3, 9, 10);
const COPY = {
  taken_at: new Date(T0 - 3600000).toISOString(),
  valid_until: new Date(T0 + 86400000).toISOString(),
  patients: [],
};
const BLOCKED = 'The offline store could not be removed yet';
const REMOVED = 'Its offline store has been removed.';
const SETUP = 'Set this PC up for offline work';

// A revoked desk with nothing unsent, its notice up, and a second page of its origin holding the
// database open without ever letting go on its own.
async function revokedAndHeld(plainBrowser) {
  const desk = await openDesk(fx.browser, { time: T0, plainBrowser });
  await desk.goto(DESK_URL);
  await shows(desk.page, SETUP);
  await seedDesk(desk.page, [ASHA], COPY, { unlock: false });
  await shows(desk.page, 'Who is working?');
  await inDesk(desk.page, async (m) => m.store.saveRevoked(Date.now()));
  await desk.page.reload();
  await shows(desk.page, 'Nothing made here is unsent.');
  const holder = await desk.context.newPage();
  await holder.goto(`${DESK_ORIGIN}/desk/desk.css`);
  await holder.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open('tavrin-offline-desk', 1);
        open.onsuccess = () => {
          window.held = open.result;
          resolve();
        };
        open.onerror = () => reject(open.error);
      }),
  );
  return { desk, holder, before: new Map(desk.keychain.items) };
}

async function pressRemoveAndSeeBlocked(desk) {
  await desk.page.getByRole('button', { name: /^Remove the offline store/ }).click();
  // The page's 4 s wait starts when the deletion is under way, which on a busy machine can come
  // after a single step of the clock: the clock goes on until the notice says it is held up.
  await until(
    async () => {
      await desk.advance(1000, 1000);
      return desk.page.evaluate((t) => document.body.innerText.includes(t), BLOCKED).catch(() => false);
    },
    { timeout: 30_000, message: `"${BLOCKED}" to show` },
  );
  // The page's periodic writes (the clock's mark every 20 s) fall due while the deletion waits.
  await desk.advance(45_000);
  await shows(desk.page, BLOCKED);
}

async function letGo(holder) {
  await holder.evaluate(() => window.held.close());
  await holder.close();
}

// The removal as finished: the set-up screen on a new empty store, the old keys gone, web storage
// cleared; and it stays so across a reload.
async function assertRemoved(desk, plainBrowser, keysBefore) {
  await shows(desk.page, REMOVED);
  await shows(desk.page, SETUP);
  const got = await inDesk(desk.page, async (m) => ({
    mode: m.store.protection(),
    device: await m.store.loadDevice(),
    people: await m.store.loadPeople(),
    revoked: await m.store.loadRevoked(),
    mark: localStorage.getItem('tavrin-offline-desk'),
    removal: localStorage.getItem('tavrin-offline-desk-removal'),
  }));
  assert.deepEqual(got, {
    mode: plainBrowser ? 'webview' : 'os',
    device: null,
    people: [],
    revoked: null,
    mark: null,
    removal: null,
  });
  if (plainBrowser) {
    assert.equal(desk.keychain.items.size, 0);
  } else {
    assert.equal(keysBefore.size, 2, 'the PC’s key and the person’s copy secret were there');
    assert.deepEqual([...desk.keychain.items.keys()], ['pc'], 'the person’s slot is removed');
    assert.notEqual(desk.keychain.items.get('pc'), keysBefore.get('pc'), 'a new store key');
  }
  await desk.page.reload();
  await shows(desk.page, SETUP);
  assert.equal(await desk.page.locator('.stop-code').count(), 0, 'no stop screen after a reload');
  assert.equal(await desk.page.getByText('This PC is no longer registered').count(), 0);
  assert.deepEqual(desk.errors, []);
}

for (const plainBrowser of [false, true]) {
  const mode = plainBrowser ? 'the weaker store' : 'the keychain store';
  describe(`a blocked removal, ${mode}`, () => {
    test('the other window lets go while the notice is up: the removal finishes there', LIMIT, async () => {
      const { desk, holder, before: keys } = await revokedAndHeld(plainBrowser);
      try {
        await pressRemoveAndSeeBlocked(desk);
        await letGo(holder);
        await assertRemoved(desk, plainBrowser, keys);
      } finally {
        await desk.close();
      }
    });

    test('the desk is reloaded while held up, then the other window lets go', LIMIT, async () => {
      const { desk, holder, before: keys } = await revokedAndHeld(plainBrowser);
      try {
        await pressRemoveAndSeeBlocked(desk);
        await desk.page.reload();
        await desk.advance(5000, 1000);
        // The removal is still held up: its notice, not a store that half opens.
        await shows(desk.page, BLOCKED);
        assert.equal(await desk.page.locator('.stop-code').count(), 0);
        assert.equal(await desk.page.getByText('Who is working?').count(), 0);
        await letGo(holder);
        await assertRemoved(desk, plainBrowser, keys);
      } finally {
        await desk.close();
      }
    });

    test('the desk is closed while held up; the other window lets go; the next start finishes it', LIMIT, async () => {
      const { desk, holder, before: keys } = await revokedAndHeld(plainBrowser);
      try {
        await pressRemoveAndSeeBlocked(desk);
        const page = desk.page;
        desk.page = await desk.context.newPage();
        await page.close();
        await letGo(holder);
        await desk.page.goto(`${DESK_ORIGIN}/desk/desk.css`);
        const dbs = await desk.page.evaluate(async () => (await indexedDB.databases()).map((d) => d.name));
        assert.deepEqual(dbs, [], 'the deletion went through with no desk open');
        await desk.page.clock.install({ time: T0 });
        await desk.page.clock.pauseAt(T0 + 60_000);
        desk.page.on('pageerror', (e) => desk.errors.push(String(e)));
        await desk.page.goto(DESK_URL);
        await assertRemoved(desk, plainBrowser, keys);
      } finally {
        await desk.close();
      }
    });
  });
}
