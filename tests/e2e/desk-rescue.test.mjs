// A revoked PC: the notice, the rescue file saved as a download and opened with its code, the
// removal only from the notice's button and only once the file is confirmed saved, and a new
// file and code at every start until then.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { LIMIT, launchBrowser } from './harness.mjs';
import { ASHA, DEVICE_ID, inDesk, startDesk, seedDesk, shows } from './desk-seed.mjs';
import { openRescue } from '../../offline/desk/lib/rescue.js';

let fx;
before(async () => {
  fx = { browser: await launchBrowser() };
});
after(async () => {
  await fx.browser.close();
});

const BILAL = { userId: '66666666-7777-4888-9999-aaaaaaaaaaaa', name: 'Bilal Ahmed' };
const T0 = Date.UTC(2026, 9, 8, 3, 9, 10);
const COPY = {
  taken_at: new Date(T0 - 3600000).toISOString(),
  valid_until: new Date(T0 + 86400000).toISOString(),
  patients: [],
};
const NAME = /^tavrin-offline-desk-PC03-(\d{4}-\d\d-\d\dT\d{4})\.tavrin-rescue$/;

// `count` waiting entries for each person, each sealed under their own keys.
function stageEntries(page, secretsOf, people, count) {
  return inDesk(
    page,
    async (m, { deviceId, people: who, secretsOf: keys, count: n }) => {
      for (const userId of who) {
        const s = keys[userId];
        const mine = { userId, dataKey: s.dataKey };
        let box = await m.store.loadOutbox(deviceId, mine);
        for (let i = 0; i < n; i++) {
          const body = { admission_id: 'ad-1', note: `entry ${i}` };
          ({ outbox: box } = await m.outbox.stage(box, { userId, userKeyHex: s.userKey }, 'vitals', body,
            `Ward 3 · ${i}`, new Date(), crypto.randomUUID()));
        }
        await m.store.saveOutbox(box, mine);
      }
      await m.store.saveRevoked(Date.now());
    },
    { deviceId: DEVICE_ID, people, secretsOf, count },
  );
}

async function saveFile(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: /^Save tavrin-offline-desk-PC03-/ }).click(),
  ]);
  return { name: download.suggestedFilename(), text: await readFile(await download.path(), 'utf8') };
}

test('revoked with 50 unsent entries of two people: the file, its code, then the removal', LIMIT, async () => {
  const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work', time: T0 });
  const { page } = desk;
  const { secretsOf } = await seedDesk(page, [ASHA, BILAL], COPY, { unlock: false });
  await shows(page, 'Who is working?');
  await stageEntries(page, secretsOf, [ASHA.userId, BILAL.userId], 25);
  await page.reload();
  await shows(page, 'This PC is no longer registered for offline work');
  await shows(page, '50 entries made here were never sent.');
  await shows(page, 'এখানে তোলা 50টি এন্ট্রি কখনো পাঠানো হয়নি।');
  await shows(page, 'Nothing is removed until the file is saved and the code written down.');
  assert.equal(await page.getByRole('button', { name: /^Remove the offline store/ }).count(), 0);
  assert.equal(await page.getByText('Who is working?').count(), 0);
  await page.screenshot({ path: '/tmp/desk-revoked.png', fullPage: true });

  const first = await saveFile(page);
  const firstCode = (await page.textContent('.rescue-code')).trim();
  assert.match(first.name, NAME);
  assert.equal(first.name.match(NAME)[1], '2026-10-08T0309');
  assert.match(firstCode, /^[0-9A-F]{4}(-[0-9A-F]{4}){15}$/);
  const payload = await openRescue(first.text, firstCode);
  assert.equal(payload.outbox.items.length, 50);
  assert.equal(payload.outbox.items.filter((i) => i.state === 'waiting').length, 50);
  assert.deepEqual(payload.people.map((p) => p.name), ['Asha Rani', 'Bilal Ahmed']);
  assert.equal(payload.device.name, 'Front desk');
  assert.equal('deviceKey' in payload.device, false);
  // What people typed stays under their own keys inside.
  assert.doesNotMatch(JSON.stringify(payload), /entry 7|Ward 3/);

  // Closed and opened again later, before the removal: a new file, a new code, unconfirmed.
  await page.clock.setSystemTime(T0 + 3 * 60000);
  await page.reload();
  await shows(page, '50 entries made here were never sent.');
  const second = await saveFile(page);
  const secondCode = (await page.textContent('.rescue-code')).trim();
  assert.equal(second.name.match(NAME)[1], '2026-10-08T0312');
  assert.notEqual(secondCode, firstCode);
  assert.equal((await openRescue(second.text, secondCode)).outbox.items.length, 50);
  await assert.rejects(openRescue(first.text, secondCode), { message: 'RESCUE_NOT_OPENED' });
  await assert.rejects(openRescue(second.text, firstCode), { message: 'RESCUE_NOT_OPENED' });
  assert.equal((await openRescue(first.text, firstCode.toLowerCase().replaceAll('-', ' '))).v, 1);

  const oldKey = desk.keychain.items.get('pc');
  assert.equal(desk.keychain.items.size, 3);
  await page.getByRole('button', { name: /^3\. I have saved the file/ }).click();
  await page.getByRole('button', { name: /^Remove the offline store/ }).click();
  await shows(page, 'Its offline store has been removed.');
  await shows(page, 'Set this PC up for offline work');
  const left = await page.evaluate(async () => ({
    mark: localStorage.getItem('tavrin-offline-desk'),
    session: sessionStorage.length,
  }));
  assert.equal(left.mark, null);
  assert.equal(left.session, 0);
  // The PC's old key and both people's copy secrets are gone; a new store key stands.
  assert.deepEqual([...desk.keychain.items.keys()], ['pc']);
  assert.notEqual(desk.keychain.items.get('pc'), oldKey);
  const after = await inDesk(page, async (m) => ({ device: await m.store.loadDevice(), outbox: await m.store.loadStoredOutbox() }));
  assert.deepEqual(after, { device: null, outbox: null });
  await desk.close();
});

test('revoked with nothing unsent: no file, the removal offered at once', LIMIT, async () => {
  const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work', time: T0 });
  const { page } = desk;
  await seedDesk(page, [ASHA], COPY, { unlock: false });
  await shows(page, 'Who is working?');
  await inDesk(page, async (m) => m.store.saveRevoked(Date.now()));
  await page.reload();
  await shows(page, 'Nothing made here is unsent.');
  assert.equal(await page.locator('.rescue-code').count(), 0);
  assert.equal(await page.getByRole('button', { name: /^Save tavrin-offline-desk/ }).count(), 0);
  await page.getByRole('button', { name: /^Remove the offline store/ }).click();
  await shows(page, 'Set this PC up for offline work');
  await desk.close();
});

test('revoked with the outbox head lost and its parts still there: the stop screen, never Remove', LIMIT, async () => {
  const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work', time: T0 });
  const { page } = desk;
  const { secretsOf } = await seedDesk(page, [ASHA], COPY, { unlock: false });
  await shows(page, 'Who is working?');
  await stageEntries(page, secretsOf, [ASHA.userId], 300);
  await page.evaluate(
    () =>
      new Promise((done) => {
        const open = indexedDB.open('tavrin-offline-desk', 1);
        open.onsuccess = () => {
          const tx = open.result.transaction('kv', 'readwrite');
          tx.objectStore('kv').delete('outbox-head');
          tx.oncomplete = () => done(open.result.close());
        };
      }),
  );
  await page.reload();
  await shows(page, 'The offline store on this PC cannot be opened');
  assert.equal(await page.textContent('.stop-code'), 'STORE_UNREADABLE');
  assert.doesNotMatch(await page.textContent('#desk'), /Nothing made here is unsent/);
  assert.equal(await page.getByRole('button', { name: /^Remove the offline store/ }).count(), 0);
  const parts = await inDesk(page, async () => {
    const names = await new Promise((done) => {
      const open = indexedDB.open('tavrin-offline-desk', 1);
      open.onsuccess = () => {
        const keys = open.result.transaction('kv').objectStore('kv').getAllKeys();
        keys.onsuccess = () => done(keys.result);
      };
    });
    return names.filter((n) => n.startsWith('outbox-part:')).length;
  });
  assert.equal(parts, 3, 'every part is still there');
  await desk.close();
});
