// The desk's store and key custody in headless Chromium's real IndexedDB and Web Crypto, with the
// shell's invoke function replaced by an in-page keychain where a test needs a native side.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { fixture, LIMIT } from './harness.mjs';

let fx;
before(async () => {
  fx = await fixture();
});
after(async () => {
  await fx.close();
});

// In-page helpers: a fake keychain behind window.tavrinShell, and the rows as stored.
function pageHelpers() {
  window.keychain = new Map();
  window.keychainCalls = [];
  window.keychainRefuses = new Set();
  window.withShell = () => {
    window.tavrinShell = {
      invoke(command, args) {
        window.keychainCalls.push(command);
        if (window.keychainRefuses.has(command)) return Promise.reject('OS_STORE_REFUSED: keychain 1');
        if (command === 'desk_secret_store') window.keychain.set(args.slot, args.secret);
        if (command === 'desk_secret_delete') window.keychain.delete(args.slot);
        const value = command === 'desk_secret_fetch' ? window.keychain.get(args.slot) ?? null : null;
        return Promise.resolve(value);
      },
    };
  };
  window.withoutShell = () => delete window.tavrinShell;
  const kv = (mode, work) =>
    new Promise((resolve, reject) => {
      const open = indexedDB.open('tavrin-offline-desk', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('kv');
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const db = open.result;
        const tx = db.transaction('kv', mode);
        const req = work(tx.objectStore('kv'));
        tx.oncomplete = () => {
          db.close();
          resolve(req.result);
        };
        tx.onerror = () => reject(tx.error);
      };
    });
  const show = (v) =>
    v instanceof Uint8Array || v instanceof ArrayBuffer
      ? [...new Uint8Array(v)].join(',')
      : v instanceof CryptoKey
        ? `key:${v.extractable}:${v.algorithm.name}`
        : v && typeof v === 'object'
          ? Object.fromEntries(Object.entries(v).map(([k, x]) => [k, show(x)]))
          : v;
  // Every row, in a form that compares by value.
  window.rawRows = async () => {
    const names = await kv('readonly', (s) => s.getAllKeys());
    const rows = {};
    for (const name of names) rows[name] = show(await kv('readonly', (s) => s.get(name)));
    return rows;
  };
  window.putRaw = (name, value) => kv('readwrite', (s) => s.put(value, name));
  window.getRaw = (name) => kv('readonly', (s) => s.get(name));
  window.kvDelete = (name) => kv('readwrite', (s) => s.delete(name));
  window.desk = async () => ({
    store: await import('/desk/lib/store.js'),
    custody: await import('/desk/lib/custody.js'),
    pin: await import('/desk/lib/pin.js'),
    seal: await import('/desk/lib/seal.js'),
  });
}

// A document of the test server's origin without the pages' policy: the modules are imported.
const BLANK = () => `${fx.server.base}/desk/blank.html`;

async function openDeskPage() {
  const context = await fx.browser.newContext();
  await context.addInitScript(pageHelpers);
  await context.route(BLANK(), (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>desk</title>' }),
  );
  const page = await context.newPage();
  await page.goto(BLANK());
  return { page, context, close: () => context.close() };
}

// One test's page: `fn` runs in it and its answer comes back; the page goes afterwards.
async function inFreshPage(fn, arg) {
  const view = await openDeskPage();
  try {
    return await view.page.evaluate(fn, arg);
  } finally {
    await view.close();
  }
}

const UUIDS = {
  hospital: '11111111-1111-4111-8111-111111111111',
  device: '22222222-2222-4222-8222-222222222222',
  ana: '33333333-3333-4333-8333-333333333333',
  bo: '44444444-4444-4444-8444-444444444444',
};

describe('opening the store', () => {
  test('inside the app: a new keychain secret, read back, marker and key check', LIMIT, async () => {
    const view = await openDeskPage();
    try {
      const first = await view.page.evaluate(async () => {
        window.withShell();
        const { store } = await window.desk();
        const opened = await store.openStore();
        const rows = await window.rawRows();
        const calls = window.keychainCalls.splice(0);
        const again = await store.openStore();
        return {
          opened,
          again,
          calls,
          callsAgain: window.keychainCalls,
          names: Object.keys(rows).sort(),
          marker: rows.protection,
          same: JSON.stringify(rows) === JSON.stringify(await window.rawRows()),
          secret: window.keychain.get('pc'),
          protection: store.protection(),
        };
      });
      assert.deepEqual(first.opened, { mode: 'os' });
      assert.deepEqual(first.again, { mode: 'os' });
      assert.deepEqual(first.calls, ['desk_secret_fetch', 'desk_secret_store', 'desk_secret_fetch']);
      assert.deepEqual(first.callsAgain, ['desk_secret_fetch']);
      assert.deepEqual(first.names, ['key-check', 'protection']);
      assert.deepEqual(first.marker, { v: 1, mode: 'os' });
      assert.equal(first.same, true, 'a second start writes nothing');
      assert.match(first.secret, /^[0-9a-f]{64}$/);
      assert.equal(first.protection, 'os');
    } finally {
      await view.close();
    }
  });

  test('a secret already in slot pc is used, never replaced', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      window.withShell();
      window.keychain.set('pc', 'c'.repeat(64));
      const { store } = await window.desk();
      const opened = await store.openStore();
      await store.saveDevice({ name: 'x' });
      return { opened, calls: window.keychainCalls, secret: window.keychain.get('pc') };
    });
    assert.deepEqual(got.opened, { mode: 'os' });
    assert.deepEqual(got.calls, ['desk_secret_fetch']);
    assert.equal(got.secret, 'c'.repeat(64));
  });

  test('a keychain store without its key stops and changes nothing', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      window.withShell();
      const { store } = await window.desk();
      await store.openStore();
      await store.saveDevice({ name: 'Front desk' });
      await store.savePending({ nonce: 'n' });
      const before = JSON.stringify(await window.rawRows());
      const secret = window.keychain.get('pc');
      const outcomes = {};
      const unchanged = {};
      const attempt = async (name) => {
        outcomes[name] = await store.openStore();
        unchanged[name] = JSON.stringify(await window.rawRows()) === before;
        outcomes[name].protection = store.protection();
        try {
          await store.loadDevice();
        } catch (e) {
          outcomes[name].read = e.message;
        }
      };
      window.withoutShell();
      await attempt('browser');
      window.withShell();
      window.keychainRefuses.add('desk_secret_fetch');
      await attempt('refused');
      window.keychainRefuses.clear();
      window.keychain.set('pc', 'd'.repeat(64));
      await attempt('other');
      window.keychain.delete('pc');
      await attempt('gone');
      const storesMade = window.keychainCalls.filter((c) => c !== 'desk_secret_fetch').length;
      window.keychain.set('pc', secret);
      const back = await store.openStore();
      return { outcomes, unchanged, storesMade, back, device: await store.loadDevice() };
    });
    const stop = (why) => ({ missing: why, protection: null, read: 'STORE_NOT_OPEN' });
    assert.deepEqual(got.outcomes, {
      browser: stop('NO_NATIVE'),
      refused: stop('OS_STORE_ERROR'),
      other: stop('KEY_MISMATCH'),
      gone: stop('KEY_GONE'),
    });
    assert.deepEqual(got.unchanged, { browser: true, refused: true, other: true, gone: true });
    assert.equal(got.storesMade, 1, 'only the first start kept a secret');
    assert.deepEqual(got.back, { mode: 'os' });
    assert.deepEqual(got.device, { name: 'Front desk' });
  });

  test('inside the app a keychain that does not answer stops a new store', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      window.withShell();
      const { store } = await window.desk();
      const out = [];
      for (const refused of ['desk_secret_fetch', 'desk_secret_store']) {
        window.keychainRefuses = new Set([refused]);
        out.push(await store.openStore());
      }
      return { out, rows: await window.rawRows(), keychain: window.keychain.size };
    });
    assert.deepEqual(got.out, [{ missing: 'NATIVE_FAILED' }, { missing: 'NATIVE_FAILED' }]);
    assert.deepEqual(got.rows, {});
    assert.equal(got.keychain, 0);
  });

  test('an older store without a key check: verdict by every row', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      window.withShell();
      const { store } = await window.desk();
      await store.openStore();
      await store.saveDevice({ name: 'a' });
      await store.savePeople([]);
      const check = await window.getRaw('key-check');
      const dropCheck = () =>
        new Promise((resolve) => {
          const open = indexedDB.open('tavrin-offline-desk', 1);
          open.onsuccess = () => {
            const tx = open.result.transaction('kv', 'readwrite');
            tx.objectStore('kv').delete('key-check');
            tx.oncomplete = () => {
              open.result.close();
              resolve();
            };
          };
        });
      await dropCheck();
      const older = await store.openStore();
      const rewritten = (await window.getRaw('key-check')) !== undefined;
      await dropCheck();
      const people = await window.getRaw('people');
      people.sealed[0] ^= 1;
      await window.putRaw('people', people);
      const mismatch = await store.openStore();
      return { older, rewritten, mismatch, hadCheck: check !== undefined };
    });
    assert.deepEqual(got.older, { mode: 'os' });
    assert.equal(got.rewritten, true);
    assert.deepEqual(got.mismatch, { missing: 'KEY_MISMATCH' });
  });

  test('in a plain browser: the weaker key, kept as a key that cannot be exported', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      const { store } = await window.desk();
      const opened = await store.openStore();
      await store.saveDevice({ name: 'b' });
      const again = await store.openStore();
      const rows = await window.rawRows();
      return { opened, again, rows, device: await store.loadDevice(), mode: store.protection() };
    });
    assert.deepEqual(got.opened, { mode: 'webview' });
    assert.deepEqual(got.again, { mode: 'webview' });
    assert.equal(got.rows['store-key'], 'key:false:AES-GCM');
    assert.deepEqual(got.rows.protection, { v: 1, mode: 'webview' });
    assert.deepEqual(got.device, { name: 'b' });
    assert.equal(got.mode, 'webview');
  });
});

describe('rows', () => {
  test('absent, present and unreadable rows read as their table says', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      const { store } = await window.desk();
      const closed = await store.loadDevice().catch((e) => e.message);
      await store.openStore();
      const empty = {
        device: await store.loadDevice(),
        people: await store.loadPeople(),
        counters: await store.loadCounters(),
        pending: await store.loadPending(),
        clockHigh: await store.loadClockHigh(),
        outbox: await store.loadStoredOutbox(),
        since: await store.loadOfflineSince(),
        revoked: await store.loadRevoked(),
      };
      await store.saveRevoked(5);
      await store.saveOfflineSince(7);
      await store.savePending({ nonce: 'x' });
      const written = [await store.loadRevoked(), await store.loadOfflineSince(), await store.loadPending()];
      await store.saveOfflineSince(null);
      await store.savePending(null);
      const removed = Object.keys(await window.rawRows()).sort();
      // A row that is there and does not open is never taken for an absent one.
      const spoil = async (name) => {
        await store.saveDevice({ n: 1 });
        const row = await window.getRaw('device');
        row.sealed[3] ^= 1;
        await window.putRaw(name, row);
      };
      const unreadable = {};
      for (const [name, read] of [
        ['device', store.loadDevice],
        ['people', store.loadPeople],
        ['counters', store.loadCounters],
        ['clock-high', store.loadClockHigh],
        ['outbox', store.loadStoredOutbox],
        ['offline-since', store.loadOfflineSince],
        ['revoked', store.loadRevoked],
        ['pending', store.loadPending],
      ]) {
        await spoil(name);
        unreadable[name] = await read().then(
          (v) => v,
          (e) => e.message,
        );
      }
      return { closed, empty, written, removed, unreadable };
    });
    assert.equal(got.closed, 'STORE_NOT_OPEN');
    assert.deepEqual(got.empty, {
      device: null,
      people: [],
      counters: { patient: 0, queue: 0, bill: 0, receipt: 0 },
      pending: null,
      clockHigh: null,
      outbox: null,
      since: null,
      revoked: null,
    });
    assert.deepEqual(got.written, [{ atMs: 5 }, 7, { nonce: 'x' }]);
    assert.deepEqual(got.removed, ['key-check', 'protection', 'revoked', 'store-key']);
    assert.deepEqual(got.unreadable, {
      device: 'STORE_UNREADABLE',
      people: 'STORE_UNREADABLE',
      counters: 'STORE_UNREADABLE',
      'clock-high': 'STORE_UNREADABLE',
      outbox: 'STORE_UNREADABLE',
      'offline-since': 'STORE_UNREADABLE',
      revoked: 'STORE_UNREADABLE',
      pending: null,
    });
  });

  test('the session opens only under its own store key and form', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      const { store } = await window.desk();
      const notOpen = await store.sealSession({ a: 1 }).catch((e) => e.message);
      await store.openStore();
      const text = await store.sealSession({ userId: 'u', atMs: 3 });
      const opened = await store.openSession(text);
      const box = JSON.parse(text);
      const wrongV = await store.openSession(JSON.stringify({ ...box, v: 2 }));
      const empties = [await store.openSession(''), await store.openSession(null), await store.openSession('{')];
      // A row sealed under the same key without the session's additional data does not open.
      const plain = await window.getRaw('key-check');
      const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, '0')).join('');
      const asRow = await store.openSession(JSON.stringify({ v: 1, iv: hex(plain.iv), sealed: hex(plain.sealed) }));
      // Another store: wipe and open again.
      await store.wipeEverything();
      await store.openStore();
      const otherStore = await store.openSession(text);
      return { notOpen, text, opened, wrongV, empties, asRow, otherStore };
    });
    assert.equal(got.notOpen, 'STORE_NOT_OPEN');
    assert.match(got.text, /^\{"v":1,"iv":"[0-9a-f]{24}","sealed":"[0-9a-f]+"\}$/);
    assert.deepEqual(got.opened, { userId: 'u', atMs: 3 });
    assert.equal(got.wrongV, null);
    assert.deepEqual(got.empties, [null, null, null]);
    assert.equal(got.asRow, null);
    assert.equal(got.otherStore, null);
  });
});

describe('per-person rows', () => {
  test('outbox: form data of a locked author is kept, applied data dropped, lines sealed', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      await store.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const bo = { userId: ids.bo, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const at = new Date(Date.UTC(2026, 9, 8, 3));
      let box;
      // Each author stages and saves their own entries while unlocked.
      for (const [who, n] of [[ana, 2], [bo, 1]]) {
        box = await store.loadOutbox(ids.device, who);
        for (let i = 0; i < n; i++) {
          const key = crypto.randomUUID();
          ({ outbox: box } = await outbox.stage(box, who, 'visit', { patient: `Rahim ${who.userId[0]}${i}` }, `line ${i}`, at, key));
        }
        await store.saveOutbox(box, who);
      }
      const storedOnce = await store.loadStoredOutbox();
      const asAna = await store.loadOutbox(ids.device, ana);
      const asBo = await store.loadOutbox(ids.device, bo);
      // Bo saves while Ana is locked: Ana's boxes stay exactly as stored.
      await store.saveOutbox(asBo, bo);
      const storedTwice = await store.loadStoredOutbox();
      const anaAgain = await store.loadOutbox(ids.device, ana);
      // Ana's first entry applied: its form data goes at the next save.
      const applied = outbox.absorb(anaAgain, ids.ana, [{ key: anaAgain.items.at(0).intent.key, status: 'applied' }], at.toISOString());
      await store.saveOutbox(applied, ana);
      const storedThrice = await store.loadStoredOutbox();
      const wrongKey = await store.loadOutbox(ids.device, { userId: ids.ana, dataKey: seal.newKeyHex() });
      return {
        clear: JSON.stringify(storedOnce).includes('Rahim') || JSON.stringify(storedOnce).includes('line'),
        storedIntentBodies: storedOnce.items.map((i) => i.intent.body),
        storedLabels: storedOnce.items.map((i) => i.label),
        anaSees: asAna.items.map((i) => [i.label, i.intent.body]),
        boSees: asBo.items.map((i) => [i.label, i.intent.body]),
        anaKept: JSON.stringify(storedTwice.items.slice(0, 2).map((i) => [i.body, i.tag])) ===
          JSON.stringify(storedOnce.items.slice(0, 2).map((i) => [i.body, i.tag])),
        anaAgain: anaAgain.items.slice(0, 2).map((i) => [i.label, i.intent.body]),
        afterApply: storedThrice.items.map((i) => i.body === null),
        wrongKey: wrongKey.items.map((i) => [i.label, i.intent.body]),
        otherDevice: await store.loadOutbox(ids.hospital, ana).then((b) => ({ ...b, items: b.items.toArray() }), (e) => e.message),
        seals: storedOnce.items.map((i) => i.intent.seal === box.items.at(storedOnce.items.indexOf(i)).intent.seal),
      };
    }, UUIDS);
    assert.equal(got.clear, false, 'no form data or line in the clear');
    assert.deepEqual(got.storedIntentBodies, [undefined, undefined, undefined]);
    assert.deepEqual(got.storedLabels, ['', '', '']);
    assert.deepEqual(got.anaSees, [
      ['line 0', '{"patient":"Rahim 30"}'],
      ['line 1', '{"patient":"Rahim 31"}'],
      ['', ''],
    ]);
    assert.deepEqual(got.boSees, [['', ''], ['', ''], ['line 0', '{"patient":"Rahim 40"}']]);
    assert.equal(got.anaKept, true);
    assert.deepEqual(got.anaAgain, got.anaSees.slice(0, 2));
    assert.deepEqual(got.afterApply, [true, false, false]);
    assert.deepEqual(got.wrongKey, [['', ''], ['', ''], ['', '']]);
    // Entries of another PC are an outbox that cannot be read, never an empty one of this PC.
    assert.equal(got.otherDevice, 'STORE_UNREADABLE');
    assert.deepEqual(got.seals, [true, true, true]);
  });

  test('an outbox read with fewer boxes opened: the rest open when asked for, and a save keeps every box', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      await store.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const bo = { userId: ids.bo, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const at = new Date(Date.UTC(2026, 9, 8, 3));
      const stageAs = async (box, who, kind, n) => (await outbox.stage(box, who, kind, { n }, `line ${n}`, at, crypto.randomUUID())).outbox;
      let box = await store.loadOutbox(ids.device, ana);
      box = await stageAs(box, ana, 'visit', 1);
      box = await stageAs(box, ana, 'bill', 2);
      box = await stageAs(box, bo, 'vitals', 3);
      await store.saveOutbox(box, ana);
      // Sealed under another data key of Ana's: form data and line this PC cannot open.
      box = await stageAs(await store.loadOutbox(ids.device, ana), ana, 'vitals', 4);
      await store.saveOutbox(box, { userId: ids.ana, dataKey: seal.newKeyHex() });
      const stored = JSON.stringify((await store.loadStoredOutbox()).items.map((i) => [i.body, i.tag]));
      const eager = await store.loadOutbox(ids.device, ana);
      const opening = { body: (item) => item.intent.kind === 'bill' };
      const lazy = await store.loadOutbox(ids.device, ana, opening);
      const shut = lazy.items.map((i) => [i.label, i.intent.body]);
      const opened = store.withBodies(lazy, await store.openBodies(lazy, ana));
      const lines = await store.openLines(opened.items, ana);
      // A save of the outbox read so, with one more entry: the stored boxes stay as they were.
      const grown = await stageAs(await store.loadOutbox(ids.device, ana, opening), ana, 'visit', 5);
      await store.saveOutbox(grown, ana);
      const after = await store.loadStoredOutbox();
      const again = await store.loadOutbox(ids.device, ana);
      const call = outbox.nextCall(opened, ids.ana);
      return {
        shut,
        bodies: opened.items.map((i) => i.intent.body),
        eagerBodies: eager.items.map((i) => i.intent.body),
        sameOtherwise: JSON.stringify(opened.items.map(({ label, ...rest }) => rest)) ===
          JSON.stringify(eager.items.map(({ label, ...rest }) => rest)),
        lines: opened.items.map((i) => lines.get(i.intent.key) ?? null),
        eagerLines: eager.items.map((i) => i.label),
        boxesKept: JSON.stringify(after.items.slice(0, 4).map((i) => [i.body, i.tag])) === stored,
        again: again.items.map((i) => [i.label, i.intent.body]),
        envelope: call.reenrolled.map((i) => i.counter),
        batch: call.intents.map((i) => i.counter),
      };
    }, UUIDS);
    assert.deepEqual(got.shut, [['', ''], ['', '{"n":2}'], ['', ''], ['', '']]);
    assert.deepEqual(got.bodies, ['{"n":1}', '{"n":2}', '', '']);
    assert.deepEqual(got.bodies, got.eagerBodies);
    assert.equal(got.sameOtherwise, true);
    assert.deepEqual(got.lines, ['line 1', 'line 2', null, '']);
    assert.deepEqual(got.lines.map((l) => l ?? ''), got.eagerLines);
    assert.equal(got.boxesKept, true);
    assert.deepEqual(got.again, [['line 1', '{"n":1}'], ['line 2', '{"n":2}'], ['', ''], ['', ''], ['line 5', '{"n":5}']]);
    // The entry whose form data does not open goes in the envelope, as when it is read whole.
    assert.deepEqual(got.envelope, [3]);
    assert.deepEqual(got.batch, [1, 2]);
  });

  test('a person id that breaks the slot rule: no secret in the weaker mode, OS_STORE_ERROR in the keychain mode', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store } = await window.desk();
      const device = { hospitalId: ids.hospital, deviceId: ids.device };
      const bad = 'Ana Rahman';
      const outcome = (p) => p.then((v) => v, (e) => e.message);
      await store.openStore();
      const weaker = await outcome(store.copySecret(device, bad));
      await store.wipeEverything();
      window.withShell();
      await store.openStore();
      return { weaker, os: await outcome(store.copySecret(device, bad)), keychain: [...window.keychain.keys()] };
    }, UUIDS);
    assert.deepEqual(got, { weaker: null, os: 'OS_STORE_ERROR', keychain: ['pc'] });
  });

  test('an outbox kept whole in the row "outbox" opens intact and moves into parts on its first save', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal, pin } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      await store.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex() };
      const entry = (userId, counter, extra) => ({
        intent: { counter, key: crypto.randomUUID(), kind: 'visit', entered_at: '2026-10-08T03:00:00.000Z', prev: '', seal: 'ab'.repeat(32) },
        userId, state: 'waiting', answer: null, answeredAt: null, body: null, label: '', tag: null, ...extra,
      });
      // The row as the desk wrote it before parts: one sealed row holding every stored item, among
      // them a line from before lines were sealed, another person's entry and an applied one.
      const items = [];
      for (let i = 1; i <= 300; i++) {
        items.push(entry(ids.ana, i, {
          body: await pin.boxSeal(ana.dataKey, JSON.stringify({ n: i })),
          tag: await pin.boxSeal(ana.dataKey, `line ${i}`),
        }));
      }
      items.push(entry(ids.ana, 301, { body: await pin.boxSeal(ana.dataKey, '{"n":301}'), label: 'clear line' }));
      items.push(entry(ids.bo, 1, { body: await pin.boxSeal(seal.newKeyHex(), '{"bo":1}'), tag: await pin.boxSeal(seal.newKeyHex(), 'bo') }));
      items.push(entry(ids.ana, 302, { state: 'applied', answer: { key: 'k', status: 'applied' }, answeredAt: '2026-10-08T04:00:00.000Z' }));
      const legacy = { deviceId: ids.device, counters: { [ids.ana]: 302, [ids.bo]: 1 }, chains: {}, keys: {}, items };
      const key = await window.getRaw('store-key');
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(JSON.stringify(legacy))));
      await window.putRaw('outbox', { iv, sealed });
      // A fresh start of the page, as after an update.
      await store.openStore();
      const storedBefore = await store.loadStoredOutbox();
      const seen = await store.loadOutbox(ids.device, ana);
      await store.saveOutbox(seen, ana);
      const names = Object.keys(await window.rawRows()).filter((n) => n.startsWith('outbox')).sort();
      await store.openStore();
      const storedAfter = await store.loadStoredOutbox();
      const seenAfter = await store.loadOutbox(ids.device, ana);
      const shown = (box) => box.items.map((i) => [i.userId === ids.ana ? 'ana' : 'bo', i.intent.counter, i.state, i.label, i.intent.body]);
      return {
        sameStored: JSON.stringify(storedBefore) === JSON.stringify(legacy),
        seen: shown(seen),
        seenAfter: shown(seenAfter),
        names,
        // Everything but the line that stood in clear is stored as it was.
        keptBoxes: JSON.stringify(storedAfter.items.filter((_, i) => i !== 300)) === JSON.stringify(legacy.items.filter((_, i) => i !== 300)),
        clearLine: [storedAfter.items[300].label, typeof storedAfter.items[300].tag?.sealed],
        fields: JSON.stringify({ ...storedAfter, items: null }) === JSON.stringify({ ...legacy, items: null }),
        counts: outbox.counts(seenAfter, ids.ana),
      };
    }, UUIDS);
    assert.equal(got.sameStored, true, 'the rescue file gets the row as it was stored');
    const expected = [];
    for (let i = 1; i <= 300; i++) expected.push(['ana', i, 'waiting', `line ${i}`, JSON.stringify({ n: i })]);
    expected.push(['ana', 301, 'waiting', 'clear line', '{"n":301}'], ['bo', 1, 'waiting', '', ''], ['ana', 302, 'applied', '', '']);
    assert.deepEqual(got.seen, expected);
    assert.deepEqual(got.seenAfter, expected);
    assert.deepEqual(got.names, ['outbox-head', 'outbox-part:0', 'outbox-part:1', 'outbox-part:2']);
    assert.equal(got.keptBoxes, true);
    assert.deepEqual(got.clearLine, ['', 'string']);
    assert.equal(got.fields, true);
    assert.deepEqual(got.counts, { mine: 301, others: 1, attention: 0 });
  });

  test('a store written before the outbox was kept in parts opens with every entry intact', LIMIT, async () => {
    const fixture = JSON.parse(await readFile(new URL('./fixtures/desk-store-whole-outbox.json', import.meta.url), 'utf8'));
    const got = await inFreshPage(async (f) => {
      const { store } = await window.desk();
      const bytes = (v) =>
        v && typeof v === 'object'
          ? 'hex' in v
            ? Uint8Array.from(v.hex.match(/../g), (h) => parseInt(h, 16))
            : Object.fromEntries(Object.entries(v).map(([k, x]) => [k, bytes(x)]))
          : v;
      for (const [name, row] of Object.entries(f.rows)) await window.putRaw(name, bytes(row));
      for (const [slot, secret] of Object.entries(f.keychain)) window.keychain.set(slot, secret);
      window.withShell();
      const view = async (userId) =>
        (await store.loadOutbox(f.deviceId, { userId, dataKey: f.dataKeys[userId] })).items.map((i) => [
          i.userId, i.intent.counter, i.state, i.label, i.intent.body, i.earlier ?? false,
        ]);
      const people = Object.keys(f.dataKeys);
      const opened = await store.openStore();
      const stored = JSON.stringify(await store.loadStoredOutbox());
      const before = { [people[0]]: await view(people[0]), [people[1]]: await view(people[1]) };
      // Each person saves once: the outbox moves into parts, nothing of it changes.
      for (const userId of people) {
        const who = { userId, dataKey: f.dataKeys[userId] };
        await store.saveOutbox(await store.loadOutbox(f.deviceId, who), who);
      }
      await store.openStore();
      const after = { [people[0]]: await view(people[0]), [people[1]]: await view(people[1]) };
      return {
        opened,
        before,
        after,
        sameStored: JSON.stringify(await store.loadStoredOutbox()) === stored,
        names: Object.keys(await window.rawRows()).filter((n) => n.startsWith('outbox')).sort(),
      };
    }, fixture);
    assert.deepEqual(got.opened, { mode: 'os' });
    assert.deepEqual(got.before, fixture.seen);
    assert.deepEqual(got.after, fixture.seen);
    assert.equal(got.sameStored, true);
    assert.deepEqual(got.names, ['outbox-head', 'outbox-part:0', 'outbox-part:1']);
  });

  test('outbox parts: a save rewrites only what changed, and every change reads back in order', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      await store.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const bo = { userId: ids.bo, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const at = new Date(Date.UTC(2026, 9, 8, 3));
      const rows = async () => Object.fromEntries(Object.entries(await window.rawRows()).filter(([n]) => n.startsWith('outbox')));
      const changed = (a, b) => Object.keys({ ...a, ...b }).filter((n) => JSON.stringify(a[n]) !== JSON.stringify(b[n])).sort();
      const shown = (box, who) => box.items.map((i) => [i.intent.key, i.state, i.userId === who.userId ? i.label : '', i.userId === who.userId ? i.intent.body : '']);
      let box = await store.loadOutbox(ids.device, ana);
      for (let i = 0; i < 260; i++) {
        const who = i % 5 === 4 ? bo : ana;
        ({ outbox: box } = await outbox.stage(box, who, 'visit', { n: i }, `line ${i}`, at, crypto.randomUUID()));
        if (i % 50 === 49) await store.saveOutbox(box, who);
      }
      await store.saveOutbox(box, ana);
      const full = await rows();
      ({ outbox: box } = await outbox.stage(box, ana, 'visit', { n: 260 }, 'line 260', at, crypto.randomUUID()));
      await store.saveOutbox(box, ana);
      const oneMore = changed(full, await rows());
      // Ana's first entries answered, then answered entries pruned and Bo re-enrolled: every kind
      // of change the desk makes, saved by different people, reads back as it stands in memory.
      const mine = box.items.filter((i) => i.userId === ids.ana).slice(0, 40);
      box = outbox.absorb(box, ids.ana, mine.map((i, n) => ({ key: i.intent.key, status: n % 2 ? 'refused' : 'applied' })), at.toISOString());
      const beforeAbsorb = await rows();
      await store.saveOutbox(box, ana);
      const absorbed = changed(beforeAbsorb, await rows());
      box = outbox.prune(box, new Date(at.getTime() + 1).toISOString());
      await store.saveOutbox(box, null);
      box = outbox.reenrol(box, ids.bo, 0);
      await store.saveOutbox(box, bo);
      // Another page (a second instance of the module) saves meanwhile. A save of its that leaves
      // out waiting entries it read (as no desk does) is refused and writes nothing.
      const other = await import('/desk/lib/store.js?another-page');
      await other.openStore();
      const theirs = await other.loadOutbox(ids.device, bo);
      const staged = await outbox.stage(theirs, bo, 'visit', { n: 'x' }, 'x', at, crypto.randomUUID());
      const beforeDropping = JSON.stringify(await rows());
      const dropping = await other
        .saveOutbox({ ...staged.outbox, items: staged.outbox.items.filter((i, n) => n >= 128 || i.userId !== ids.ana) }, bo, staged.change)
        .then(() => 'saved', (e) => e.message);
      const droppedNothing = JSON.stringify(await rows()) === beforeDropping;
      await other.saveOutbox(staged.outbox, bo, staged.change);
      // This page's next save reads the store again before it writes: its entry goes on top of the
      // other page's, and its parts and head stay one outbox.
      let change;
      ({ outbox: box, change } = await outbox.stage(box, ana, 'visit', { n: 261 }, 'line 261', at, crypto.randomUUID()));
      box = await store.saveOutbox(box, ana, change);
      const asAna = await store.loadOutbox(ids.device, ana);
      const asBo = await store.loadOutbox(ids.device, bo);
      await store.openStore();
      const fresh = await store.loadOutbox(ids.device, ana);
      return {
        oneMore,
        absorbed,
        ana: JSON.stringify(shown(asAna, ana)) === JSON.stringify(shown(box, ana)),
        // The outbox saved is as Ana sees it: Bo reads the same entries in the same states.
        bo: JSON.stringify(shown(asBo, {})) === JSON.stringify(shown(box, {})),
        fresh: JSON.stringify(shown(fresh, ana)) === JSON.stringify(shown(box, ana)),
        earlier: asBo.items.filter((i) => i.userId === ids.bo && i.earlier).length,
        lengths: [box.items.length, asAna.items.length],
        fields: JSON.stringify([asAna.counters, asAna.chains, asAna.keys]) === JSON.stringify([box.counters, box.chains, box.keys]),
        parts: Object.keys(await rows()).sort(),
        dropping,
        droppedNothing,
        last: box.items.at(-1).intent.body,
      };
    }, UUIDS);
    assert.deepEqual(got.oneMore, ['outbox-head', 'outbox-part:2'], 'one more entry: the head and the last part');
    assert.deepEqual(got.absorbed, ['outbox-head', 'outbox-part:0']);
    assert.equal(got.ana, true);
    assert.equal(got.bo, true);
    assert.equal(got.fresh, true);
    assert.equal(got.earlier, 52);
    assert.equal(got.dropping, 'OUTBOX_MOVED');
    assert.equal(got.droppedNothing, true);
    // 262 entries less Ana's 40 answered ones, pruned, and the other page's one; this page's last.
    assert.deepEqual(got.lengths, [223, 223]);
    assert.equal(got.last, JSON.stringify({ n: 261 }));
    assert.equal(got.fields, true);
    assert.equal(got.parts[0], 'outbox-head');
  });

  test('a save told what was added writes the head and the last part, unless the store moved since', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      await store.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const at = new Date(Date.UTC(2026, 9, 8, 3));
      const rows = async () => Object.fromEntries(Object.entries(await window.rawRows()).filter(([n]) => n.startsWith('outbox')));
      const changed = (a, b) => Object.keys({ ...a, ...b }).filter((n) => JSON.stringify(a[n]) !== JSON.stringify(b[n])).sort();
      // The line of an entry saved elsewhere stays shut in an outbox made again, until its row opens it.
      const keys = (b) => JSON.stringify(b.items.map((i) => [i.intent.key, i.intent.body, i.intent.body === '{"n":"x"}' ? '' : i.label]));
      let box = await store.loadOutbox(ids.device, ana);
      let change;
      for (let i = 0; i < 300; i++) {
        ({ outbox: box, change } = await outbox.stage(box, ana, 'visit', { n: i }, `line ${i}`, at, crypto.randomUUID()));
        if (i % 100 === 0 || i === 299) await store.saveOutbox(box, ana, i === 0 ? null : { added: box.items.slice(-(i % 100 || 100)) });
      }
      const before = await rows();
      ({ outbox: box, change } = await outbox.stage(box, ana, 'visit', { n: 300 }, 'line 300', at, crypto.randomUUID()));
      const told = change;
      await store.saveOutbox(box, ana, change);
      const added = changed(before, await rows());
      // Another page saves meanwhile: what this page was told was added is not all the store lacks.
      const other = await import('/desk/lib/store.js?moved-page');
      await other.openStore();
      const theirs = await other.loadOutbox(ids.device, ana);
      await other.saveOutbox((await outbox.stage(theirs, ana, 'visit', { n: 'x' }, 'x', at, crypto.randomUUID())).outbox, ana);
      ({ outbox: box, change } = await outbox.stage(box, ana, 'visit', { n: 301 }, 'line 301', at, crypto.randomUUID()));
      const staged = box;
      box = await store.saveOutbox(box, ana, change);
      await store.openStore();
      const read = await store.loadOutbox(ids.device, ana);
      const mine = read.items.toArray();
      return {
        told: Object.keys(told),
        added,
        same: keys(read) === keys(box),
        stagedKept: staged !== box && staged.items.length === 302,
        length: read.items.length,
        last: [mine.at(-2).intent.body, mine.at(-1).intent.body],
        chained: mine.every((i, n) => i.intent.counter === n + 1 && i.intent.prev === (n === 0 ? '' : mine[n - 1].intent.seal)),
      };
    }, UUIDS);
    assert.deepEqual(got.told, ['added', 'redo']);
    assert.deepEqual(got.added, ['outbox-head', 'outbox-part:2']);
    // The outbox saved is the store's: the other page's entry, and this page's sealed again on top.
    assert.equal(got.same, true);
    assert.equal(got.stagedKept, true);
    assert.equal(got.length, 303);
    assert.deepEqual(got.last, [JSON.stringify({ n: 'x' }), JSON.stringify({ n: 301 })]);
    assert.equal(got.chained, true);
  });

  test('outbox parts read back in order, and a part lost or damaged is an unreadable store', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      await store.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const at = new Date(Date.UTC(2026, 9, 8, 3));
      let box = await store.loadOutbox(ids.device, ana);
      // Nine parts: more than are asked for at once, so the reading comes back for the rest.
      for (let i = 0; i < 1100; i++) {
        ({ outbox: box } = await outbox.stage(box, ana, 'visit', { n: i }, `line ${i}`, at, crypto.randomUUID()));
      }
      await store.saveOutbox(box, ana);
      const keys = (b) => b.items.map((i) => i.intent.key);
      await store.openStore();
      const read = await store.loadOutbox(ids.device, ana);
      const inOrder = JSON.stringify(keys(read)) === JSON.stringify(keys(box));
      const bodies = read.items.every((item, n) => item.intent.body === JSON.stringify({ n }));
      const part = await window.getRaw('outbox-part:3');
      const flipped = { ...part, sealed: Uint8Array.from(part.sealed, (b, n) => (n === 5 ? b ^ 1 : b)) };
      const outcome = async (change) => {
        await change();
        await store.openStore();
        try {
          await store.loadOutbox(ids.device, ana);
          return 'read';
        } catch (e) {
          return e.message;
        } finally {
          await window.putRaw('outbox-part:3', part);
        }
      };
      return {
        parts: Object.keys(await window.rawRows()).filter((n) => n.startsWith('outbox-part:')).length,
        inOrder,
        bodies,
        lost: await outcome(() => window.kvDelete('outbox-part:3')),
        damaged: await outcome(() => window.putRaw('outbox-part:3', flipped)),
        restored: await outcome(async () => {}),
      };
    }, UUIDS);
    assert.equal(got.parts, 9);
    assert.equal(got.inOrder, true);
    assert.equal(got.bodies, true);
    assert.equal(got.lost, 'STORE_UNREADABLE');
    assert.equal(got.damaged, 'STORE_UNREADABLE');
    assert.equal(got.restored, 'read');
  });

  test('a part row no head names is an unreadable outbox, never an empty one, and no save writes over it', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      const { store, seal } = await window.desk();
      const outbox = await import('/desk/lib/outbox.js');
      // A second page of the desk, with its own instance of the store module.
      const other = await import('/desk/lib/store.js?another-page');
      await store.openStore();
      await other.openStore();
      const ana = { userId: ids.ana, dataKey: seal.newKeyHex(), userKeyHex: seal.newKeyHex() };
      const at = new Date(Date.UTC(2026, 9, 8, 3));
      // This page reads the outbox while it is still empty; the other then saves 300 entries.
      let mine = await store.loadOutbox(ids.device, ana);
      let theirs = await other.loadOutbox(ids.device, ana);
      for (let i = 0; i < 300; i++) {
        ({ outbox: theirs } = await outbox.stage(theirs, ana, 'visit', { n: i }, `line ${i}`, at, crypto.randomUUID()));
      }
      await other.saveOutbox(theirs, ana);
      ({ outbox: mine } = await outbox.stage(mine, ana, 'visit', { n: 'mine' }, 'mine', at, crypto.randomUUID()));
      const head = await window.getRaw('outbox-head');
      const part = await window.getRaw('outbox-part:0');
      const attempt = async (work) => {
        try {
          const r = await work();
          return r === null ? 'null' : r?.items ? `${r.items.length} entries` : 'done';
        } catch (e) {
          return e.message;
        }
      };
      // What each reader and each save does with the store as `change` leaves it.
      const outcomes = async (change, putBack = true) => {
        await change();
        const before = JSON.stringify(await window.rawRows());
        const fresh = await import(`/desk/lib/store.js?fresh-${crypto.randomUUID()}`);
        await fresh.openStore();
        const got = {
          check: await attempt(() => fresh.checkOutbox(ids.device)),
          stored: await attempt(() => fresh.loadStoredOutbox()),
          load: await attempt(() => fresh.loadOutbox(ids.device, ana)),
          freshSave: await attempt(() => fresh.saveOutbox(outbox.emptyOutbox(ids.device), ana)),
          // This page last read an empty outbox: its save is made from that.
          save: await attempt(() => store.saveOutbox(mine, ana)),
        };
        got.unchanged = JSON.stringify(await window.rawRows()) === before;
        if (!putBack) return got;
        await window.putRaw('outbox-head', head);
        await window.putRaw('outbox-part:0', part);
        await window.kvDelete('outbox-part:7');
        return got;
      };
      const flipped = { ...head, sealed: Uint8Array.from(head.sealed, (b, n) => (n === 3 ? b ^ 1 : b)) };
      return {
        headLost: await outcomes(() => window.kvDelete('outbox-head')),
        headDamaged: await outcomes(() => window.putRaw('outbox-head', flipped)),
        strayPart: await outcomes(() => window.putRaw('outbox-part:7', part)),
        // Everything back as the other page saved it: a save of an outbox not read from it, or
        // read before the other page saved and with no change to make again, writes nothing.
        whole: await outcomes(async () => {}, false),
        after: (await store.loadStoredOutbox()).items.length,
      };
    }, UUIDS);
    const refused = {
      check: 'STORE_UNREADABLE',
      stored: 'STORE_UNREADABLE',
      load: 'STORE_UNREADABLE',
      freshSave: 'STORE_UNREADABLE',
      save: 'STORE_UNREADABLE',
      unchanged: true,
    };
    assert.deepEqual(got.headLost, refused);
    assert.deepEqual(got.headDamaged, refused);
    assert.deepEqual(got.strayPart, refused);
    assert.deepEqual(got.whole, {
      check: 'done',
      stored: '300 entries',
      load: '300 entries',
      freshSave: 'OUTBOX_MOVED',
      save: 'OUTBOX_MOVED',
      unchanged: true,
    });
    assert.equal(got.after, 300);
  });

  test('copy rows open only with the person’s data key and keychain secret', LIMIT, async () => {
    const got = await inFreshPage(async (ids) => {
      window.withShell();
      const { store, seal } = await window.desk();
      await store.openStore();
      const device = { hospitalId: ids.hospital, deviceId: ids.device };
      const secret = await store.copySecret(device, ids.ana);
      const again = await store.copySecret(device, ids.ana);
      const key = seal.newKeyHex();
      const copy = { taken_at: 't', patients: [{ name: 'Karim Uddin' }] };
      await store.saveCopy(ids.ana, key, copy, secret);
      await store.saveCopy(ids.bo, key, copy, null);
      const raw = JSON.stringify(await window.rawRows());
      const slots = [...window.keychain.keys()].sort();
      const result = {
        own: await store.loadCopy(ids.ana, key, secret),
        noSecret: await store.loadCopy(ids.ana, key, null),
        otherKey: await store.loadCopy(ids.ana, seal.newKeyHex(), secret),
        otherSecret: await store.loadCopy(ids.ana, key, seal.newKeyHex()),
        plainCopy: await store.loadCopy(ids.bo, key, null),
        absent: await store.loadCopy(ids.hospital, key, null),
        same: secret === again,
        slots,
        clear: raw.includes('Karim'),
      };
      await store.savePeople([{ userId: ids.ana }, { userId: ids.bo }]);
      result.left = await store.forgetPerson(ids.ana, device);
      result.afterForget = {
        copy: await store.loadCopy(ids.ana, key, secret),
        people: await store.loadPeople(),
        slots: [...window.keychain.keys()],
      };
      window.keychainRefuses.add('desk_secret_delete');
      result.leftRefused = await store.forgetPerson(ids.bo, device);
      result.noDevice = await store.forgetPerson(ids.bo, null);
      return result;
    }, UUIDS);
    const copy = { taken_at: 't', patients: [{ name: 'Karim Uddin' }] };
    assert.deepEqual(got.own, copy);
    assert.equal(got.noSecret, null);
    assert.equal(got.otherKey, null);
    assert.equal(got.otherSecret, null);
    assert.deepEqual(got.plainCopy, copy);
    assert.equal(got.absent, null);
    assert.equal(got.same, true, 'the person’s secret is made once and reused');
    assert.deepEqual(got.slots, ['p-' + [UUIDS.hospital, UUIDS.device, UUIDS.ana].join('-'), 'pc']);
    assert.equal(got.clear, false);
    assert.equal(got.left, 0);
    assert.deepEqual(got.afterForget, { copy: null, people: [{ userId: UUIDS.bo }], slots: ['pc'] });
    assert.equal(got.leftRefused, 1);
    assert.equal(got.noDevice, 0);
  });
});

describe('wiping everything', () => {
  test('blocked by another window: WIPE_BLOCKED, then the same slots once it lets go', LIMIT, async () => {
    const view = await openDeskPage();
    const other = await view.context.newPage();
    try {
      await other.goto(BLANK());
      const first = await view.page.evaluate(async (ids) => {
        window.withShell();
        const { store, custody } = await window.desk();
        await store.openStore();
        const device = { hospitalId: ids.hospital, deviceId: ids.device };
        await store.saveDevice(device);
        await store.savePeople([{ userId: ids.ana }, { userId: ids.bo }]);
        for (const id of [ids.ana, ids.bo]) await store.copySecret(device, id);
        sessionStorage.setItem('s', '1');
        localStorage.setItem('tavrin-offline-desk', '1');
        return { wait: store.BLOCKED_WAIT_MS, slots: window.keychain.size };
      }, UUIDS);
      assert.equal(first.wait, 4000);
      assert.equal(first.slots, 3);
      // The other window holds the database open.
      await other.evaluate(
        () =>
          new Promise((resolve) => {
            const open = indexedDB.open('tavrin-offline-desk', 1);
            open.onsuccess = () => {
              window.held = open.result;
              resolve();
            };
          }),
      );
      const blocked = await view.page.evaluate(async (ids) => {
        const { store } = await window.desk();
        const started = performance.now();
        const error = await store.wipeEverything(300).then(
          () => 'wiped',
          (e) => e.message,
        );
        // Rows are not read here: IndexedDB queues every open behind the waiting deletion.
        return { error, waited: performance.now() - started, open: store.protection(), keychain: window.keychain.size };
      }, UUIDS);
      assert.equal(blocked.error, 'WIPE_BLOCKED');
      assert.ok(blocked.waited >= 290, `waited ${blocked.waited} ms`);
      assert.equal(blocked.open, 'os', 'the store stays open');
      assert.equal(blocked.keychain, 3);
      await other.close();
      const wiped = await view.page.evaluate(async () => {
        const { store } = await window.desk();
        const answer = await store.wipeEverything(300);
        return {
          answer,
          keychain: [...window.keychain.keys()],
          open: store.protection(),
          read: await store.loadDevice().catch((e) => e.message),
          dbs: (await indexedDB.databases()).map((d) => d.name),
          session: sessionStorage.length,
          mark: localStorage.getItem('tavrin-offline-desk'),
        };
      });
      assert.deepEqual(wiped.answer, { keysLeft: 0 });
      assert.deepEqual(wiped.keychain, [], 'both people’s slots and pc were removed');
      assert.equal(wiped.open, null);
      assert.equal(wiped.read, 'STORE_NOT_OPEN');
      assert.deepEqual(wiped.dbs, []);
      assert.equal(wiped.session, 0);
      assert.equal(wiped.mark, null);
    } finally {
      await view.close();
    }
  });

  test('slots the keychain keeps are counted; the weaker store removes none', LIMIT, async () => {
    const got = await inFreshPage(async () => {
      window.withShell();
      const { store } = await window.desk();
      await store.openStore();
      window.keychainRefuses.add('desk_secret_delete');
      const refused = await store.wipeEverything();
      window.keychainRefuses.clear();
      window.withoutShell();
      await store.openStore();
      const weaker = await store.wipeEverything();
      return { refused, weaker, keychain: window.keychain.size };
    });
    assert.deepEqual(got.refused, { keysLeft: 1 });
    assert.deepEqual(got.weaker, { keysLeft: 0 });
    assert.equal(got.keychain, 1);
  });
});
