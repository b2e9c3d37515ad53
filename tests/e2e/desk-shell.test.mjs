// The desk page's shell and screens in headless Chromium: the address check, the store's stop
// screen, the connection watch, unlocking with its waits, the idle lock, the session across a
// reload, the clock checks, and the set-up, people, home, list and renew screens with their texts.
// Screenshots of every screen go to tests/e2e/shots/desk-*.png.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { fixture, LIMIT, PAGES_DIR, T0, until } from './harness.mjs';
import { DESK_ORIGIN, DESK_URL, Keychain, OTHER_ORIGIN, openDesk } from './desk-page.mjs';

const SHOTS = fileURLToPath(new URL('./shots/', import.meta.url));

let fx;
before(async () => {
  fx = await fixture();
  await mkdir(SHOTS, { recursive: true });
});
after(async () => {
  await fx.close();
});

const MIN = 60_000;
const PIN = '482915';
const iso = (ms) => new Date(ms).toISOString();
const hex = (c) => c.repeat(64);

const DEVICE = {
  deviceId: '0b6f2a52-3c1d-4f7e-9a10-5d2c8e4b7a01',
  deviceNo: 3,
  name: 'Front desk',
  desk: 'OPD',
  kinds: ['registration', 'visit', 'bill', 'order', 'vitals'],
  hospitalId: '5a1e9c44-7b2d-4c3e-8f60-1d2e3f4a5b6c',
  hospitalName: 'Tavrin General Hospital',
  portal: 'https://hospital.tavrin.net',
  deviceKey: hex('d'),
  settings: { max_skew_seconds: 120, max_offline_hours: 6 },
};

const RINA = {
  userId: '7c9e6679-7425-40de-944b-e07fc1f90ae7',
  name: 'Rina Akter',
  pin: PIN,
  kinds: ['vitals', 'bill', 'registration'],
  unlockUntil: iso(T0 + 3 * 86_400_000),
  userKey: hex('a'),
  dataKey: hex('b'),
};

const KAMAL = {
  userId: '9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5',
  name: 'Kamal Hossain',
  pin: '739164',
  kinds: ['order'],
  unlockUntil: iso(T0 + 3 * 86_400_000),
  userKey: hex('c'),
  dataKey: hex('e'),
};

// Writes rows through the page's own store module (the instance app.js opened), then reloads.
async function seed(view, s) {
  await view.page.evaluate(async (s) => {
    const store = await import('/desk/lib/store.js');
    const pin = await import('/desk/lib/pin.js');
    const ob = await import('/desk/lib/outbox.js');
    if (s.device) await store.saveDevice(s.device);
    const people = [];
    for (const p of s.people ?? []) {
      const secrets = { userKey: p.userKey, deviceKey: s.device.deviceKey, dataKey: p.dataKey };
      people.push({
        userId: p.userId,
        name: p.name,
        kinds: p.kinds,
        unlockUntil: p.unlockUntil,
        // Sealed with 1,000 rounds: no test here is about what an unlock costs.
        vault: await pin.sealVault(p.pin, secrets, 1000),
        wrong: p.wrong ?? 0,
        lastWrongMs: p.lastWrongMs ?? 0,
      });
    }
    if (s.people) await store.savePeople(people);
    if (s.entries) {
      let box = ob.emptyOutbox(s.device.deviceId);
      for (const e of s.entries) {
        const p = s.people.find((x) => x.userId === e.userId);
        const who = { userId: p.userId, userKeyHex: p.userKey };
        ({ outbox: box } = await ob.stage(box, who, e.kind, e.body, e.label, new Date(e.at), crypto.randomUUID()));
        if (e.status) {
          const key = box.items.at(-1).intent.key;
          box = ob.absorb(box, p.userId, [{ key, status: e.status, hint: e.hint, result: e.result }], new Date().toISOString());
        }
      }
      for (const p of s.people) await store.saveOutbox(box, { userId: p.userId, dataKey: p.dataKey });
    }
    for (const c of s.copies ?? []) {
      const p = s.people.find((x) => x.userId === c.userId);
      const secret = await store.copySecret(s.device, p.userId);
      await store.saveCopy(p.userId, p.dataKey, c.copy, secret);
    }
  }, s);
  await view.goto();
}

async function freshDesk(options = {}) {
  const view = await openDesk(fx.browser, options);
  await view.goto();
  return view;
}

const HOME = 'Entered offline on this PC';

// Waits until the screen with this heading is drawn.
const onScreen = (view, heading) =>
  until(async () => (await screenHeading(view)) === heading, { message: heading });

// A desk with these rows, the person unlocked, on the home screen.
async function unlockedDesk(rows, person = RINA) {
  const view = await freshDesk();
  await seed(view, rows);
  await unlockAs(view, person);
  await onScreen(view, HOME);
  return view;
}

async function unlockAs(view, person, pin = person.pin) {
  const row = view.page.locator('form.person', { hasText: person.name });
  await row.locator('input').fill(pin);
  await row.locator('button[type=submit]').click();
}

const screenHeading = (view) =>
  view.page.evaluate(() => document.querySelector('#desk section.card h1 .two > span, #desk section.card h2 .two > span')?.textContent ?? '');

async function shoot(view, name) {
  for (const [w, h] of [
    [1440, 900],
    [800, 600],
  ]) {
    await view.page.setViewportSize({ width: w, height: h });
    for (const scheme of ['light', 'dark']) {
      await view.page.emulateMedia({ colorScheme: scheme });
      await view.page.screenshot({ path: `${SHOTS}desk-${name}-${w}x${h}-${scheme}.png`, fullPage: true, animations: 'disabled' });
    }
  }
  await view.page.setViewportSize({ width: 1440, height: 900 });
  await view.page.emulateMedia({ colorScheme: 'light' });
  // Nothing may stick out sideways at the narrow size.
  await view.page.setViewportSize({ width: 800, height: 600 });
  const overflow = await view.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, `${name}: ${overflow} px wider than the window`);
  await view.page.setViewportSize({ width: 1440, height: 900 });
}

// Rows read and written in the page with IndexedDB itself, past the desk's modules.
function rawRow(page, name, change) {
  return page.evaluate(
    ([n, how]) =>
      new Promise((done, failed) => {
        const open = indexedDB.open('tavrin-offline-desk', 1);
        open.onerror = () => failed(open.error);
        open.onsuccess = () => {
          const tx = open.result.transaction('kv', 'readwrite');
          const kv = tx.objectStore('kv');
          const read = kv.get(n);
          read.onsuccess = () => {
            const row = read.result;
            if (how === 'delete') kv.delete(n);
            if (how === 'flip') kv.put({ ...row, sealed: Uint8Array.from(row.sealed, (b, i) => (i === 5 ? b ^ 1 : b)) }, n);
            if (how && typeof how === 'object') kv.put(how, n);
          };
          tx.oncomplete = () => {
            open.result.close();
            done(read.result);
          };
        };
      }),
    [name, change ?? null],
  );
}

const tiles = (person) =>
  ['registration', 'visit', 'bill', 'order', 'vitals'].filter((k) => person.kinds.includes(k)).map((k) => TITLES[k]);
const TITLES = {
  registration: 'Register a new patient',
  visit: 'OPD visit and queue slip',
  bill: 'Cash bill and receipt',
  order: 'Lab or radiology order',
  vitals: 'Observations',
};
const has = (pairs, pair) => pairs.some(([en, bn]) => en === pair[0] && bn === pair[1]);

describe('the start, the connection and the stop screens', () => {
  test("the page document is the desk's own", LIMIT, async () => {
    const view = await freshDesk();
    const doc = await view.page.evaluate(() => ({
      lang: document.documentElement.lang,
      title: document.title,
      scheme: document.querySelector('meta[name="color-scheme"]')?.content,
      referrer: document.querySelector('meta[name="referrer"]')?.content,
      sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
      scripts: [...document.querySelectorAll('script')].map((s) => [s.type, s.getAttribute('src')]),
      body: document.body.className,
      main: [document.querySelector('main').id, document.querySelector('main').className, document.querySelector('main').getAttribute('aria-live')],
      secure: window.isSecureContext,
    }));
    assert.deepEqual(doc, {
      lang: 'en',
      title: 'Offline desk — Tavrin Hospital',
      scheme: 'light dark',
      referrer: 'no-referrer',
      sheets: ['../offline.css', 'desk.css'],
      scripts: [['module', 'lib/app.js']],
      body: 'desk-body',
      main: ['desk', 'desk', 'polite'],
      secure: true,
    });
    const opening = await readFile(`${PAGES_DIR}desk/index.html`, 'utf8');
    assert.match(opening, /<main id="desk" class="desk" aria-live="polite"><p class="notice" role="status">Opening the offline desk…<span class="sep"> · <\/span><span lang="bn">অফলাইন ডেস্ক খোলা হচ্ছে…<\/span><\/p><\/main>/);
    assert.deepEqual(view.errors, []);
    await view.close();
  });

  test('at any other address the page only says so and touches nothing', LIMIT, async () => {
    for (const [url, desk] of [
      [`${DESK_URL}?portal=x#k=abc`, true],
      [`${DESK_ORIGIN}/other/index.html`, false],
      [`${OTHER_ORIGIN}/desk/index.html`, false],
    ]) {
      const view = await openDesk(fx.browser);
      await view.page.goto(url);
      await view.settled();
      const shown = await view.texts('#desk > *');
      if (desk) {
        assert.notEqual(shown[0].includes('was not opened by'), true, url);
        assert.ok(view.keychain.calls.length > 0, url);
      } else {
        assert.deepEqual(shown, ['This page was not opened by the Tavrin Hospital app. Nothing is done here.এই পাতাটি তাভরিন হসপিটাল অ্যাপ থেকে খোলা হয়নি। এখানে কিছুই করা হয় না।'], url);
        assert.equal(await view.page.getAttribute('#desk > .notice', 'role'), 'alert');
        assert.deepEqual(view.keychain.calls, [], url);
        await view.advance(60_000);
        assert.deepEqual(view.headRequests, [], url);
      }
      await view.close();
    }
  });

  test('a fresh PC shows the set-up screen; offline, Register only says it needs a connection', LIMIT, async () => {
    const view = await freshDesk();
    assert.equal(await screenHeading(view), 'Set this PC up for offline work');
    assert.deepEqual(await view.pairs('section.card'), [
      ['Set this PC up for offline work', 'এই পিসি অফলাইন কাজের জন্য প্রস্তুত করুন'],
      ['The owner registers this PC in Tavrin Hospital under Offline desks and is shown a code. Type it here while this PC is online and you are signed in to Tavrin Hospital.', 'মালিক তাভরিন হসপিটালের অফলাইন ডেস্ক থেকে এই পিসি নিবন্ধন করলে একটি কোড দেখানো হয়। পিসি অনলাইন থাকা ও তাভরিন হসপিটালে সাইন ইন থাকা অবস্থায় কোডটি এখানে টাইপ করুন।'],
      ['One-time code', 'একবারের কোড'],
      ['Register this PC', 'এই পিসি নিবন্ধন করুন'],
    ]);
    const code = view.page.locator('section.card input');
    assert.equal(await code.getAttribute('placeholder'), 'QRD-XXXX-XXXX-XXXX');
    assert.equal(await code.getAttribute('maxlength'), '20');
    // The one keychain slot made so far is the store key's.
    assert.deepEqual([...view.keychain.items.keys()], ['pc']);
    // Offline: the amber bar with the banner since the connection went.
    assert.match(await view.page.getAttribute('.bar', 'class'), /\boffline\b/);
    assert.deepEqual(await view.pairs('.bar'), [[
      'Working offline since 06:00 — entries will be sent when the connection returns',
      '০৬:০০ থেকে অফলাইনে কাজ চলছে — সংযোগ ফিরলে এন্ট্রিগুলো পাঠানো হবে',
    ]]);
    assert.equal(await view.page.textContent('.bar-title'), 'Tavrin Hospital');
    assert.equal(await view.page.locator('.bar a').count(), 0);
    await shoot(view, 'setup');

    await code.fill('  qrd-ab12-cd34-ef56 ');
    await view.page.getByRole('button', { name: /Register this PC/ }).click();
    assert.deepEqual(await view.pairs('#desk-notice'), [['This needs a connection.', 'এর জন্য সংযোগ দরকার।']]);
    assert.match(await view.page.getAttribute('#desk-notice .notice', 'class'), /\bwarn\b/);
    const pending = await view.page.evaluate(async () => (await import('/desk/lib/store.js')).loadPending());
    assert.equal(pending, null);
    assert.equal(await screenHeading(view), 'Set this PC up for offline work');
    await view.close();
  });

  test('the connection watch says within one tick that the portal is back, and when it goes', LIMIT, async () => {
    const view = await freshDesk();
    assert.equal(view.headRequests.length, 1);
    assert.match(view.headRequests[0], /^https:\/\/hospital\.tavrin\.net\/manifest\.webmanifest\?desk-check=\d+$/);
    view.heads = 'answer';
    await view.advance(20_000);
    await until(async () => (await view.page.getAttribute('.bar', 'class')).includes('online'), { message: 'online' });
    assert.deepEqual(await view.pairs('.bar'), [
      ['Connected to Tavrin. Use Tavrin Hospital itself for your work; this page is for when the connection is down.', 'তাভরিনের সঙ্গে সংযোগ আছে। কাজের জন্য তাভরিন হসপিটালই ব্যবহার করুন; এই পাতা সংযোগ না থাকার সময়ের জন্য।'],
      ['Open Tavrin Hospital', 'তাভরিন হসপিটাল খুলুন'],
    ]);
    assert.equal(
      await view.page.getAttribute('.bar a', 'href'),
      '/index.html?portal=https%3A%2F%2Fhospital.tavrin.net&name=Tavrin%20Hospital',
    );
    assert.equal(view.headRequests.length, 2);
    await shoot(view, 'setup-online');
    // Online, Register first shows the request; nothing has left the page.
    await view.page.locator('section.card input').fill('  qrd-ab12-cd34-ef56 ');
    await view.page.getByRole('button', { name: /Register this PC/ }).click();
    await view.page.waitForSelector('#ask-code');
    assert.equal(await screenHeading(view), 'Check the code on the next screen');
    await shoot(view, 'ask');
    assert.equal(await view.page.evaluate(async () => (await import('/desk/lib/store.js')).loadPending()), null);
    await view.page.getByRole('button', { name: /^Cancel/ }).click();
    assert.equal(await screenHeading(view), 'Set this PC up for offline work');
    // Offline since the first check stays until someone online has nothing waiting.
    view.heads = 'fail';
    await view.advance(20_000);
    await until(async () => (await view.page.getAttribute('.bar', 'class')).includes('offline'), { message: 'offline' });
    assert.match((await view.pairs('.bar'))[0][0], /^Working offline since 06:00/);
    await view.close();
  });

  test('a store on the keychain key stops when the key is gone, and Try again starts the desk', LIMIT, async () => {
    const keychain = new Keychain();
    const view = await freshDesk({ keychain });
    const key = keychain.items.get('pc');
    keychain.items.delete('pc');
    view.headRequests.length = 0;
    await view.goto();
    assert.equal(await view.page.getAttribute('#desk section.card', 'role'), 'alertdialog');
    assert.equal(await screenHeading(view), 'The offline store on this PC cannot be opened');
    assert.equal(await view.page.textContent('.stop-code'), 'KEY_GONE');
    assert.deepEqual(await view.buttons(), ['Try again']);
    assert.deepEqual((await view.pairs('.bar'))[0], ['Checking the connection…', 'সংযোগ যাচাই করা হচ্ছে…']);
    // Nothing was made in its place, and no timer runs.
    assert.deepEqual([...keychain.items.keys()], []);
    await view.advance(60_000);
    assert.deepEqual(view.headRequests, []);
    await shoot(view, 'stop');

    keychain.items.set('pc', key);
    await view.page.getByRole('button', { name: /Try again/ }).click();
    await onScreen(view, 'Set this PC up for offline work');
    await view.settled();
    assert.equal(view.headRequests.length, 1);
    // Only now are the timers set.
    await view.advance(20_000);
    await until(() => view.headRequests.length === 2, { message: 'the first tick' });
    await view.close();
  });

  test('an outbox part that does not open, or its head lost, is the stop screen: at unlock, at a restored session, at start', LIMIT, async () => {
    const entry = (n) => ({ userId: RINA.userId, kind: 'vitals', body: { pulse: n }, label: `Bed ${n}`, at: iso(T0 - MIN) });
    const view = await freshDesk();
    await seed(view, { device: DEVICE, people: [RINA], entries: [entry(1), entry(2)] });
    const stopped = async (why) => {
      await until(async () => (await view.page.textContent('.stop-code').catch(() => null)) === 'STORE_UNREADABLE', { message: why });
      assert.equal(await screenHeading(view), 'The offline store on this PC cannot be opened', why);
      assert.deepEqual(await view.buttons(), ['Try again'], why);
      assert.doesNotMatch(await view.page.textContent('#desk'), /credential store did not answer/, why);
    };
    const part = await rawRow(view.page, 'outbox-part:0', 'flip');
    await view.goto();
    assert.equal(await screenHeading(view), 'Who is working?');
    await unlockAs(view, RINA);
    await stopped('unlocking with a part that does not open');
    assert.equal(await view.page.evaluate(() => sessionStorage.getItem('tavrin-offline-desk-session')), null, 'nobody was unlocked');

    await view.page.evaluate(async ([id, keys]) => {
      const store = await import('/desk/lib/store.js');
      sessionStorage.setItem('tavrin-offline-desk-session', await store.sealSession({ userId: id, secrets: keys, atMs: Date.now() }));
    }, [RINA.userId, { userKey: RINA.userKey, deviceKey: DEVICE.deviceKey, dataKey: RINA.dataKey }]);
    await view.goto();
    await stopped('a restored session with a part that does not open');

    // Parts whole again, their head gone: the start itself stops, before anyone unlocks.
    await rawRow(view.page, 'outbox-part:0', part);
    const head = await rawRow(view.page, 'outbox-head', 'delete');
    await view.page.evaluate(() => sessionStorage.clear());
    await view.goto();
    await stopped('a lost head');
    const rows = await view.page.evaluate(async () => (await (await import('/desk/lib/store.js')).loadPeople()).length);
    assert.equal(rows, 1, 'nothing was removed');
    await rawRow(view.page, 'outbox-head', head);
    await view.page.getByRole('button', { name: /Try again/ }).click();
    await onScreen(view, 'Who is working?');
    await unlockAs(view, RINA);
    await onScreen(view, HOME);
    assert.match(await view.page.textContent('#desk'), /2 of yours waiting to send/, 'both entries are there');
    await view.close();
  });

  test('a start whose store does not answer ends on the could-not-start notice', LIMIT, async () => {
    const view = await freshDesk();
    await seed(view, { device: DEVICE, people: [RINA] });
    // Another page holds a transaction open on the store, kept busy so that it never ends.
    const holder = await view.context.newPage();
    await holder.goto(`${DESK_ORIGIN}/desk/desk.css`);
    await holder.evaluate(
      () =>
        new Promise((held) => {
          const open = indexedDB.open('tavrin-offline-desk', 1);
          open.onsuccess = () => {
            const kv = open.result.transaction('kv', 'readwrite').objectStore('kv');
            window.holding = true;
            const again = () => {
              if (window.holding) kv.count().onsuccess = again;
            };
            kv.count().onsuccess = () => {
              again();
              held();
            };
          };
        }),
    );
    await view.page.goto(DESK_URL, { waitUntil: 'load' });
    const couldNot = () => view.page.evaluate(() => document.getElementById('desk').textContent.includes('The offline desk could not start on this PC.'));
    await view.advance(14_000, 1000, { held: true });
    assert.equal(await couldNot(), false, 'not before its time');
    assert.match(await view.page.textContent('#desk'), /Opening the offline desk/);
    await view.advance(2000, 1000, { held: true });
    await until(couldNot, { message: 'the could-not-start notice' });
    await holder.evaluate(() => {
      window.holding = false;
    });
    await view.goto();
    assert.equal(await screenHeading(view), 'Who is working?');
    await view.close();
  });
});

describe('unlocking', () => {
  test('wrong PINs wait as the table says and lock after ten; the right one opens the home screen', LIMIT, async () => {
    const view = await freshDesk();
    await seed(view, { device: DEVICE, people: [RINA, { ...KAMAL, wrong: 9, lastWrongMs: T0 - 3 * 3_600_000 }] });
    assert.equal(await screenHeading(view), 'Who is working?');
    assert.equal(await view.page.textContent('.bar-title'), 'Tavrin General Hospital · Front desk (03)');
    await shoot(view, 'people');

    const noticeOf = async () => (await view.pairs('#desk-notice'))[0]?.[0] ?? '';
    const wrongOf = (userId) =>
      view.page.evaluate(async (id) => (await (await import('/desk/lib/store.js')).loadPeople()).find((p) => p.userId === id).wrong, userId);
    for (let i = 1; i <= 3; i++) {
      await unlockAs(view, RINA, '111222');
      await until(async () => (await noticeOf()) === 'That PIN is not right.', { message: `wrong PIN ${i}` });
      assert.equal(await wrongOf(RINA.userId), i);
      await view.page.evaluate(() => document.getElementById('desk-notice').replaceChildren());
    }
    // The fourth try waits half a minute after the third; it is not counted. The time shown is
    // the first whole minute at which a try is allowed (06:00:30 rounds up).
    await unlockAs(view, RINA, PIN);
    await until(async () => (await noticeOf()).startsWith('Too many'), { message: 'the wait' });
    assert.deepEqual((await view.pairs('#desk-notice'))[0], ['Too many wrong PINs. Try again at 06:01.', 'অনেকবার ভুল পিন। 06:01-এ আবার চেষ্টা করুন।']);
    assert.equal(await view.page.evaluate(() => document.activeElement?.getAttribute('aria-label')), `PIN · ${RINA.name}`);
    assert.equal(await wrongOf(RINA.userId), 3);
    await view.advance(29_000, 1000);
    await unlockAs(view, RINA, PIN);
    await until(async () => (await noticeOf()).startsWith('Too many'), { message: 'still waiting' });
    assert.equal(await wrongOf(RINA.userId), 3);
    await view.advance(1000, 1000);
    await unlockAs(view, RINA, PIN);
    await onScreen(view, HOME);
    assert.equal(await wrongOf(RINA.userId), 0);
    assert.equal(await view.notice(), '');

    // Kamal has had nine: the tenth wrong one locks him out for good.
    await view.page.getByRole('button', { name: /Lock \(Rina Akter\)/ }).click();
    await unlockAs(view, KAMAL, '000111');
    await until(async () => (await noticeOf()) === 'That PIN is not right.', { message: 'the tenth' });
    await unlockAs(view, KAMAL, KAMAL.pin);
    await until(async () => (await noticeOf()).startsWith('Ten wrong PINs'), { message: 'locked' });
    assert.equal(await wrongOf(KAMAL.userId), 10);
    await shoot(view, 'people-locked');
    await view.close();
  });

  test('two pages of the desk on one store: the wrong-PIN count is the store\'s, raised there in one step', LIMIT, async () => {
    const view = await freshDesk();
    await seed(view, { device: DEVICE, people: [RINA] });
    const older = { page: await view.context.newPage() };
    await older.page.goto(DESK_URL);
    await onScreen(older, 'Who is working?');
    const noticeOf = async (v) => (await v.page.textContent('#desk-notice').catch(() => '')) ?? '';
    const wrongOf = () =>
      view.page.evaluate(async (id) => (await (await import('/desk/lib/store.js')).loadPeople()).find((p) => p.userId === id).wrong, RINA.userId);

    // A wrong PIN on each page at once counts twice.
    await Promise.all([unlockAs(view, RINA, '111222'), unlockAs(older, RINA, '333444')]);
    for (const v of [view, older]) await until(async () => /That PIN is not right/.test(await noticeOf(v)), { message: 'both wrong' });
    assert.equal(await wrongOf(), 2);

    // Nine in a row on the first page (the waits passed by moving the clock), then the tenth.
    await view.page.evaluate(async (id) => {
      const store = await import('/desk/lib/store.js');
      await store.savePeople((await store.loadPeople()).map((p) => (p.userId === id ? { ...p, wrong: 9, lastWrongMs: Date.now() - 3 * 3_600_000 } : p)));
    }, RINA.userId);
    await view.goto();
    await unlockAs(view, RINA, '111222');
    await until(async () => /That PIN is not right/.test(await noticeOf(view)), { message: 'the tenth' });
    assert.equal(await wrongOf(), 10);
    // The older page still shows the count it read: its tries are weighed on the store's.
    await unlockAs(older, RINA, '555666');
    await until(async () => /Ten wrong PINs/.test(await noticeOf(older)), { message: 'locked on the older page' });
    await unlockAs(older, RINA, PIN);
    await until(async () => /Ten wrong PINs/.test(await noticeOf(older)), { message: 'still locked' });
    assert.equal(await wrongOf(), 10);
    await view.goto();
    await unlockAs(view, RINA, PIN);
    await until(async () => /Ten wrong PINs/.test(await noticeOf(view)), { message: 'locked after a reload' });
    assert.equal(await screenHeading(view), 'Who is working?');
    await view.close();
  });

  test('a burst of Enter presses checks one PIN and counts one try; the button shows it is working', LIMIT, async () => {
    const view = await freshDesk();
    await seed(view, { device: DEVICE, people: [RINA] });
    const row = view.page.locator('form.person', { hasText: RINA.name });
    await row.locator('input').fill('111222');
    // Three submits in one task: without the one-at-a-time rule each checks a PIN.
    const seen = await view.page.evaluate(() => {
      const form = document.querySelector('form.person');
      for (let i = 0; i < 3; i++) form.requestSubmit();
      const b = form.querySelector('button[type=submit]');
      return { busy: b.getAttribute('aria-busy'), disabled: b.disabled };
    });
    assert.deepEqual(seen, { busy: 'true', disabled: true });
    await until(async () => /That PIN is not right/.test(await view.notice()), { message: 'the wrong PIN' });
    const wrong = await view.page.evaluate(async () => (await (await import('/desk/lib/store.js')).loadPeople())[0].wrong);
    assert.equal(wrong, 1);
    assert.equal(await view.page.evaluate(() => document.querySelector('form.person button').disabled), false);
    await view.close();
  });

  test('keyboard first: each screen starts on its first field and Enter presses its action', LIMIT, async () => {
    const active = (view) =>
      view.page.evaluate(() => {
        const a = document.activeElement;
        return a?.getAttribute('aria-label') ?? a?.getAttribute('placeholder') ?? a?.tagName;
      });
    const view = await freshDesk();
    assert.equal(await active(view), 'QRD-XXXX-XXXX-XXXX');
    await view.page.keyboard.type('QRD-AB12-CD34-EF56');
    await view.page.keyboard.press('Enter');
    await until(async () => /This needs a connection/.test(await view.notice()), { message: 'Register by Enter' });
    assert.equal(await active(view), 'QRD-XXXX-XXXX-XXXX', 'back in the field after the redraw');

    await seed(view, { device: DEVICE, people: [RINA, KAMAL] });
    assert.equal(await active(view), `PIN · ${RINA.name}`);
    // A wrong PIN of the second person puts the cursor back in that person's field.
    await view.page.locator('form.person', { hasText: KAMAL.name }).locator('input').focus();
    await view.page.keyboard.type('000111');
    await view.page.keyboard.press('Enter');
    await until(async () => /That PIN is not right/.test(await view.notice()), { message: 'the wrong PIN' });
    assert.equal(await active(view), `PIN · ${KAMAL.name}`);

    // The turn-on fields: Enter in the second one presses Turn on.
    await view.page.locator('details.turn-on > summary').click();
    const pins = view.page.locator('details.turn-on input[type=password]');
    await pins.nth(0).fill('482915');
    await pins.nth(1).fill('482916');
    view.heads = 'answer';
    await view.advance(20_000);
    await until(async () => /Connected to Tavrin/.test(await view.page.textContent('.bar')), { message: 'online' });
    await pins.nth(1).press('Enter');
    await until(async () => /The two PINs are not the same/.test(await view.notice()), { message: 'Turn on by Enter' });
    await view.close();
  });

  test('turning offline work on checks the two PINs first, and offline only says it needs a connection', LIMIT, async () => {
    const view = await freshDesk();
    await seed(view, { device: DEVICE, people: [] });
    assert.ok(has(await view.pairs(), ['Nobody has turned offline work on for themselves on this PC yet.', 'এই পিসিতে এখনো কেউ নিজের জন্য অফলাইন কাজ চালু করেননি।']));
    await view.page.locator('details.turn-on summary').click();
    await shoot(view, 'people-turn-on');
    const [pin, again] = await view.page.locator('details.turn-on input').all();
    await pin.fill('482915');
    await again.fill('482915');
    await view.page.getByRole('button', { name: /^Turn on/ }).click();
    assert.deepEqual(await view.pairs('#desk-notice'), [['This needs a connection.', 'এর জন্য সংযোগ দরকার।']]);
    // PINs being typed when the connection comes back stay where they are; the notice left the
    // section open.
    const typed = view.page.locator('details.turn-on input');
    await typed.nth(0).fill('482915');
    await typed.nth(1).fill('482916');
    view.heads = 'answer';
    await view.advance(20_000);
    await until(async () => (await view.page.getAttribute('.bar', 'class')).includes('online'), { message: 'online' });
    assert.equal(await view.page.locator('details.turn-on').evaluate((d) => d.open), true);
    assert.deepEqual(await typed.evaluateAll((all) => all.map((i) => i.value)), ['482915', '482916']);
    await view.page.getByRole('button', { name: /^Turn on/ }).click();
    await until(async () => (await view.pairs('#desk-notice'))[0]?.[0] === 'The two PINs are not the same.', { message: 'mismatch' });
    // A PIN problem leaves the section open with the cursor in its first PIN field.
    const where = () =>
      view.page.evaluate(() => {
        const section = document.querySelector('details.turn-on');
        return { open: section.open, first: document.activeElement === section.querySelector('input') };
      });
    assert.deepEqual(await where(), { open: true, first: true });
    for (const [a, b, want] of [
      ['12345', '12345', 'Use at least 6 digits, or a password of 8 or more characters.'],
      ['123456', '123456', 'That PIN is too easy to guess.'],
    ]) {
      await view.page.keyboard.type(a);
      await view.page.keyboard.press('Tab');
      await view.page.keyboard.type(b);
      await view.page.keyboard.press('Enter');
      await until(async () => (await view.pairs('#desk-notice'))[0]?.[0] === want, { message: want });
      assert.deepEqual(await where(), { open: true, first: true }, want);
    }
    assert.equal(await view.page.evaluate(async () => (await import('/desk/lib/store.js')).loadPending()), null);
    // A good PIN: the request's screen comes without the notice the people screen raised.
    await view.page.keyboard.type('482915');
    await view.page.keyboard.press('Tab');
    await view.page.keyboard.type('482915');
    await view.page.keyboard.press('Enter');
    await view.page.waitForSelector('#ask-code');
    assert.equal(await view.notice(), '');
    await view.page.getByRole('button', { name: /^Cancel/ }).click();
    await onScreen(view, 'Who is working?');
    assert.equal(await view.notice(), '');
    await view.close();
  });
});

describe('the idle lock', () => {
  test('fifteen minutes without input lock the page, not a moment before', LIMIT, async () => {
    const view = await unlockedDesk({ device: DEVICE, people: [RINA] });
    await view.advance(14 * MIN + 50_000);
    assert.equal(await screenHeading(view), 'Entered offline on this PC');
    // A key press starts the fifteen minutes again.
    await view.page.keyboard.press('Shift');
    await view.advance(14 * MIN + 50_000);
    assert.equal(await screenHeading(view), 'Entered offline on this PC');
    await view.advance(10_000, 1000);
    await onScreen(view, 'Who is working?');
    const session = await view.page.evaluate(() => sessionStorage.getItem('tavrin-offline-desk-session'));
    assert.equal(session, null);
    await view.close();
  });

  test('back from the back/forward cache, the idle lock and the end of the unlock are weighed at once', LIMIT, async () => {
    // The cache holds the page's timers: the clock jumps without them, as it does there.
    const shownAgain = (view) =>
      view.page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true })));
    const view = await unlockedDesk({ device: DEVICE, people: [RINA] });
    await view.page.getByRole('button', { name: /Observations/ }).click();
    await view.page.clock.setSystemTime(T0 + 10 * MIN);
    await shownAgain(view);
    assert.equal(await screenHeading(view), 'Observations', 'ten minutes away: still unlocked');
    // The ten minutes count: five more without a press lock the page.
    await view.advance(5 * MIN + 5000, 1000);
    await onScreen(view, 'Who is working?');

    await unlockAs(view, RINA);
    await onScreen(view, HOME);
    const away = (await view.page.evaluate(() => Date.now())) + 16 * MIN;
    await view.page.clock.setSystemTime(away);
    await shownAgain(view);
    await onScreen(view, 'Who is working?');
    assert.equal(await view.page.evaluate(() => sessionStorage.getItem('tavrin-offline-desk-session')), null);
    await view.close();

    // An unlock that ran out while the page was away goes to renew at once.
    const short = { ...RINA, unlockUntil: iso(T0 + 5 * MIN) };
    const late = await unlockedDesk({ device: DEVICE, people: [short] }, short);
    await late.page.clock.setSystemTime(T0 + 6 * MIN);
    await shownAgain(late);
    await onScreen(late, 'Your offline unlock on this PC has run out');
    await late.close();
  });
});

describe('the session and its limits', () => {
  test('a reload restores a session younger than the limit, and no other', LIMIT, async () => {
    const view = await unlockedDesk({ device: DEVICE, people: [RINA] });
    const sealed = await view.page.evaluate(() => sessionStorage.getItem('tavrin-offline-desk-session'));
    assert.ok(sealed && !sealed.includes(RINA.userId) && !sealed.includes(RINA.userKey), 'nothing readable in the session');
    await view.advance(10 * MIN);
    await view.goto();
    assert.equal(await screenHeading(view), 'Entered offline on this PC');

    // A session sealed at the limit is not restored, nor one sealed under another store's key.
    await view.page.evaluate(async ([id, keys]) => {
      const store = await import('/desk/lib/store.js');
      sessionStorage.setItem('tavrin-offline-desk-session', await store.sealSession({ userId: id, secrets: keys, atMs: Date.now() - 900_000 }));
    }, [RINA.userId, { userKey: RINA.userKey, deviceKey: DEVICE.deviceKey, dataKey: RINA.dataKey }]);
    await view.goto();
    assert.equal(await screenHeading(view), 'Who is working?');
    assert.equal(await view.page.evaluate(() => sessionStorage.getItem('tavrin-offline-desk-session')), null);
    await view.page.evaluate(([id, keys]) => {
      const text = JSON.stringify({ v: 1, iv: '00'.repeat(12), sealed: '11'.repeat(48), userId: id, keys });
      sessionStorage.setItem('tavrin-offline-desk-session', text);
    }, [RINA.userId, RINA.userKey]);
    await view.goto();
    assert.equal(await screenHeading(view), 'Who is working?');
    await view.close();
  });

  test('an unlock that runs out shows the renew screen, and a clock put back does not reopen it', LIMIT, async () => {
    const view = await unlockedDesk({
      device: DEVICE,
      people: [{ ...RINA, unlockUntil: iso(T0 + 5 * MIN) }],
      entries: [{ userId: RINA.userId, kind: 'vitals', body: {}, label: 'x', at: iso(T0 - MIN) }],
    });
    await view.advance(4 * MIN);
    assert.equal(await screenHeading(view), 'Entered offline on this PC');
    // The tick after the end shows the renew screen.
    await view.advance(2 * MIN);
    assert.equal(await screenHeading(view), 'Your offline unlock on this PC has run out');
    assert.equal(await view.page.getAttribute('#desk section.card', 'role'), 'alertdialog');
    assert.deepEqual(await view.buttons(), ['Lock (Rina Akter)', 'Lock']);
    const pairs = await view.pairs('section.card');
    assert.ok(has(pairs, [
      'It ran out on 2026-01-01 06:05 (Dhaka time), and there is no connection to renew it. Nothing can be opened or entered here for you until then: the copy of patients and prices stays closed. Use the paper forms. When the connection is back, press Renew.',
      'এর মেয়াদ 2026-01-01 06:05 (ঢাকার সময়) শেষ হয়েছে, আর নবায়নের জন্য সংযোগ নেই। ততক্ষণ এখানে আপনার জন্য কিছুই খোলা বা তোলা যাবে না: রোগী ও দামের কপি বন্ধ থাকবে। কাগজের ফর্ম ব্যবহার করুন। সংযোগ ফিরলে নবায়ন চাপুন।',
    ]));
    assert.ok(has(pairs, ['1 of your entries are still waiting on this PC. Nothing was removed: they are sent after you renew.', 'আপনার 1টি এন্ট্রি এখনো এই পিসিতে অপেক্ষায় আছে। কিছুই মোছা হয়নি: নবায়নের পর সেগুলো পাঠানো হবে।']));
    await shoot(view, 'renew-offline');
    const high = await view.page.evaluate(async () => (await import('/desk/lib/store.js')).loadClockHigh());
    assert.ok(high >= T0 + 6 * MIN - 20_000, `clock-high ${high}`);

    // Put the clock back ten minutes: the highest time shown still counts.
    await view.page.clock.setSystemTime(T0);
    await view.advance(20_000);
    await view.page.getByRole('button', { name: /^Lock লক করুন$/ }).click();
    await unlockAs(view, RINA);
    await until(async () => (await view.pairs('#desk-notice'))[0]?.[0]?.startsWith('Your offline unlock on this PC has run out, and there is no connection'), { message: 'run out offline' });
    // Online, the PIN is counted and checked and the renew screen follows.
    view.heads = 'answer';
    await view.advance(20_000);
    await unlockAs(view, RINA);
    await onScreen(view, 'Your offline unlock on this PC has run out');
    assert.deepEqual(await view.buttons(), ['Open Tavrin Hospital', 'Lock (Rina Akter)', 'Renew my offline work here', 'Lock']);
    await shoot(view, 'renew-online');
    await view.close();
  });

  test('a copy that runs out while the person works is put away at the next tick', LIMIT, async () => {
    const view = await freshDesk();
    const copy = { taken_at: iso(T0 - 3_600_000), valid_until: iso(T0 + 30_000), patients: [], doctors: [], prices: [], tests: [], consults: [], inpatients: [] };
    await seed(view, { device: DEVICE, people: [RINA], copies: [{ userId: RINA.userId, copy }] });
    await unlockAs(view, RINA);
    await onScreen(view, HOME);
    assert.ok(has(await view.pairs(), [
      'Copy of patients and prices taken 2026-01-01 05:00 (Dhaka time), good until 2026-01-01 06:00. Anything changed on Tavrin since it was taken is not here.',
      'রোগী ও দামের কপি নেওয়া হয়েছে 2026-01-01 05:00 (ঢাকার সময়), 2026-01-01 06:00 পর্যন্ত চলবে। নেওয়ার পর তাভরিনে যা বদলেছে তা এখানে নেই।',
    ]));
    await view.advance(40_000);
    await until(async () => (await view.page.locator('.notice.bad[role=alert]').count()) === 1, { message: 'the copy to run out' });
    assert.ok(has(await view.pairs(), [
      'The copy of patients and prices on this PC ran out on 2026-01-01 06:00 (Dhaka time) and is not opened. With no connection it cannot be renewed: patients, doctors and prices cannot be looked up here until then. Use the paper forms for what needs them.',
      'এই পিসির রোগী ও দামের কপির মেয়াদ 2026-01-01 06:00 (ঢাকার সময়) শেষ হয়েছে, তাই এটি খোলা হয় না। সংযোগ ছাড়া এটি নবায়ন করা যায় না: ততক্ষণ এখানে রোগী, ডাক্তার ও দাম খোঁজা যাবে না। যেখানে দরকার সেখানে কাগজের ফর্ম ব্যবহার করুন।',
    ]));
    await shoot(view, 'home-copy-ran-out');
    await view.close();
  });

  test('signing out with nothing waiting removes the person, their copy and their key', LIMIT, async () => {
    const view = await freshDesk();
    const copy = { taken_at: iso(T0), valid_until: iso(T0 + 86_400_000), patients: [], doctors: [], prices: [], tests: [], consults: [], inpatients: [] };
    await seed(view, { device: DEVICE, people: [RINA, KAMAL], copies: [{ userId: RINA.userId, copy }] });
    const slot = `p-${DEVICE.hospitalId}-${DEVICE.deviceId}-${RINA.userId}`;
    assert.ok(view.keychain.items.has(slot));
    await unlockAs(view, RINA);
    await onScreen(view, HOME);
    await view.page.getByRole('button', { name: /Sign out of offline work/ }).click();
    await onScreen(view, 'Who is working?');
    assert.deepEqual(await view.pairs('#desk-notice'), [['You are signed out of offline work on this PC. Your copy of patients and prices was removed.', 'আপনি এই পিসিতে অফলাইন কাজ থেকে সাইন আউট হয়েছেন। রোগী ও দামের কপি মুছে ফেলা হয়েছে।']]);
    assert.deepEqual(await view.texts('.person-name'), ['Kamal Hossain']);
    assert.equal(view.keychain.items.has(slot), false);
    await view.close();
  });
});

describe('the home screen and the list', () => {
  test('the home screen offline offers only the list and signing out; online the rest', LIMIT, async () => {
    const view = await unlockedDesk({
      device: DEVICE,
      people: [RINA, KAMAL],
      entries: [
        { userId: RINA.userId, kind: 'vitals', body: { pulse: 80 }, label: 'Abdul Karim', at: iso(T0 - 30 * MIN) },
        { userId: KAMAL.userId, kind: 'order', body: { test: 'CBC' }, label: 'Nasima Begum', at: iso(T0 - 20 * MIN) },
      ],
    });
    assert.deepEqual(await view.buttons(), ['Lock (Rina Akter)', 'See the list', 'Sign out of offline work on this PC', ...tiles(RINA)]);
    const pairs = await view.pairs();
    assert.ok(has(pairs, ['1 of yours waiting to send · 0 need attention · 1 of other people waiting', 'আপনার 1টি পাঠানোর অপেক্ষায় · 0টিতে নজর দরকার · অন্যদের 1টি অপেক্ষায়']));
    assert.ok(has(pairs, [
      'You may work offline on this PC until 2026-01-04 06:00 (Dhaka time). Only signing in to Tavrin Hospital on this PC and pressing "Renew" moves that date: once per sign-in. Sending entries or refreshing the copy does not.',
      'আপনি এই পিসিতে 2026-01-04 06:00 (ঢাকার সময়) পর্যন্ত অফলাইনে কাজ করতে পারবেন। শুধু এই পিসিতে তাভরিন হসপিটালে সাইন ইন করে "নবায়ন" চাপলে তারিখটি বদলায়: প্রতি সাইন-ইনে একবার। এন্ট্রি পাঠানো বা কপি হালনাগাদ করলে বদলায় না।',
    ]));
    assert.ok(has(pairs, ['No copy has been taken on this PC for you yet. Refresh it while online.', 'এই পিসিতে আপনার জন্য এখনো কোনো কপি নেওয়া হয়নি। অনলাইন থাকা অবস্থায় হালনাগাদ করুন।']));
    assert.ok(has(pairs, ['What you can do with no connection', 'সংযোগ ছাড়া যা করা যায়']));
    assert.ok(has(pairs, ['Never done offline', 'অফলাইনে কখনো করা হয় না']));
    assert.deepEqual(await view.page.$$eval('.refused li', (l) => l.map((n) => n.dataset.key)), [
      'mar', 'prescription', 'controlled_drug', 'blood_issue', 'discharge', 'refund', 'result_release', 'admission', 'record_access',
    ]);
    // The tiles follow the offline kinds' order, whatever order the person's kinds came in.
    assert.deepEqual(await view.page.$$eval('.tile', (t) => t.map((n) => n.dataset.kind)), ['registration', 'bill', 'vitals']);
    // The protection line, last.
    assert.match(await view.page.textContent('#desk > :last-child'), /^Protection on this PC:/);
    await shoot(view, 'home-offline');

    // Signing out with an entry waiting is refused.
    await view.page.getByRole('button', { name: /Sign out of offline work/ }).click();
    assert.match((await view.pairs('#desk-notice'))[0][0], /^Send your waiting entries first\./);

    view.heads = 'answer';
    await view.advance(20_000);
    await until(async () => (await view.buttons()).includes('Send them now'), { message: 'online buttons' });
    assert.deepEqual(await view.buttons(), [
      'Open Tavrin Hospital', 'Lock (Rina Akter)', 'Send them now', 'Refresh the copy on this PC', 'Renew my offline work here',
      'See the list', 'Sign out of offline work on this PC', ...tiles(RINA),
    ]);
    // Offline since stays: she still has an entry waiting.
    assert.notEqual(await view.page.evaluate(async () => (await import('/desk/lib/store.js')).loadOfflineSince()), null);
    await shoot(view, 'home-online');
    await view.close();
  });

  test('the list shows the person\'s own entries, newest first, and never another person\'s', LIMIT, async () => {
    const view = await unlockedDesk({
      device: DEVICE,
      people: [RINA, KAMAL],
      entries: [
        { userId: RINA.userId, kind: 'registration', body: { name: 'A' }, label: 'Abdul Karim', at: iso(T0 - 7 * 3_600_000) },
        { userId: KAMAL.userId, kind: 'order', body: { test: 'CBC' }, label: 'Secret patient', at: iso(T0 - 60 * MIN) },
        { userId: RINA.userId, kind: 'bill', body: { cash: 500 }, label: 'Nasima Begum', at: iso(T0 - 50 * MIN), status: 'applied', result: { bill_no: 'B-1', receipts: [{ receipt_no: 'R-1' }], cash: 500 } },
        { userId: RINA.userId, kind: 'vitals', body: { pulse: 120 }, label: 'Jamal Uddin', at: iso(T0 - 40 * MIN), status: 'rejected-ish', hint: 'The patient was discharged.' },
        { userId: RINA.userId, kind: 'visit', body: {}, label: 'Salma Khatun', at: iso(T0 - 30 * MIN), status: 'refused', reason: 'x' },
      ],
    });
    assert.ok(has(await view.pairs(), ['1 of yours waiting to send · 2 need attention · 1 of other people waiting', 'আপনার 1টি পাঠানোর অপেক্ষায় · 2টিতে নজর দরকার · অন্যদের 1টি অপেক্ষায়']));
    await view.page.getByRole('button', { name: /See the list/ }).click();
    assert.equal(await screenHeading(view), 'Your offline entries');
    const rows = await view.page.$$eval('.entry', (e) =>
      e.map((n) => ({
        state: n.dataset.state,
        flagged: n.classList.contains('flagged'),
        title: n.querySelector('.entry-title > span').textContent,
        chip: n.querySelector('.chip .two > span').textContent,
        when: n.querySelector('p.muted').textContent,
        warn: !!n.querySelector('.notice.warn'),
        said: n.querySelector('.said')?.textContent ?? null,
      })),
    );
    assert.deepEqual(rows, [
      { state: 'refused', flagged: true, title: 'OPD visit and queue slip · Salma Khatun', chip: 'Refused: a second person settles it', when: '2026-01-01 05:30 (Dhaka time) · #4', warn: false, said: null },
      { state: 'attention', flagged: true, title: 'Observations · Jamal Uddin', chip: 'Not accepted yet: needs attention', when: '2026-01-01 05:20 (Dhaka time) · #3', warn: false, said: 'The patient was discharged.' },
      { state: 'applied', flagged: false, title: 'Cash bill and receipt · Nasima Begum', chip: 'Accepted by Tavrin', when: '2026-01-01 05:10 (Dhaka time) · #2', warn: false, said: null },
      // Seven hours old with a six-hour window: Tavrin will not apply it.
      { state: 'waiting', flagged: false, title: 'Register a new patient · Abdul Karim', chip: 'Waiting to send', when: '2025-12-31 23:00 (Dhaka time) · #1', warn: true, said: null },
    ]);
    assert.equal(await view.page.locator('#desk', { hasText: 'Secret patient' }).count(), 0);
    assert.ok(has(await view.pairs(), ['Older than the hospital\'s offline window: Tavrin will not apply it. Keep the paper record; a second person will settle it.', 'হাসপাতালের অফলাইন সময়সীমার চেয়ে পুরোনো: তাভরিন এটি প্রয়োগ করবে না। কাগজের রেকর্ড রাখুন; দ্বিতীয় একজন মীমাংসা করবেন।']));
    await shoot(view, 'list');
    await view.page.getByRole('button', { name: /^Back/ }).click();
    assert.equal(await screenHeading(view), 'Entered offline on this PC');

    // Kamal sees his one entry, not Rina's.
    await view.page.getByRole('button', { name: /Lock \(Rina Akter\)/ }).click();
    await unlockAs(view, KAMAL);
    await onScreen(view, HOME);
    await view.page.getByRole('button', { name: /See the list/ }).click();
    assert.deepEqual(await view.texts('.entry-title > span:first-child'), ['Lab or radiology order · Secret patient']);
    await view.close();
  });

  test('a long list paints its newest rows first and the rest as it is scrolled, each once', LIMIT, async () => {
    const entries = Array.from({ length: 250 }, (_, i) => ({
      userId: RINA.userId, kind: 'vitals', body: { pulse: 60 + (i % 40) }, label: `Bed ${i + 1}`, at: iso(T0 - (250 - i) * 1000),
    }));
    const view = await unlockedDesk({ device: DEVICE, people: [RINA], entries });
    await view.page.getByRole('button', { name: /See the list/ }).click();
    const counters = () => view.texts('.entry p.muted').then((t) => t.map((line) => Number(line.split('#')[1])));
    const first = await counters();
    for (let shown = first.length; shown < 250; ) {
      await view.page.locator('.entry').last().scrollIntoViewIfNeeded();
      await until(async () => (await counters()).length > shown, { message: 'more rows' });
      shown = (await counters()).length;
    }
    // A redraw of the list (here the connection coming back) keeps the rows it had grown to.
    await view.page.evaluate(() => {
      document.querySelector('ul.entries').dataset.old = '1';
    });
    view.heads = 'answer';
    await view.page.evaluate(() => window.dispatchEvent(new Event('online')));
    await until(() => view.page.evaluate(() => !document.querySelector('ul.entries')?.dataset.old), { message: 'the list redrawn' });
    assert.equal(first.length, 100);
    assert.deepEqual(first, Array.from({ length: 100 }, (_, i) => 250 - i));
    assert.deepEqual(await counters(), Array.from({ length: 250 }, (_, i) => 250 - i));
    assert.deepEqual((await view.texts('.entry-title > span:first-child')).slice(-1), ['Observations · Bed 1']);
    await view.close();
  });

  test('every two-language text on the screens is written once in each language', LIMIT, async () => {
    const view = await unlockedDesk({ device: DEVICE, people: [RINA] });
    for (const [en, bn] of await view.pairs()) {
      if (en.includes(RINA.name)) continue;
      assert.ok(en.length > 0 && bn.length > 0, `${en} / ${bn}`);
      assert.doesNotMatch(bn, /[A-Za-z]{4,}/, bn);
      assert.match(bn, /[\u0980-\u09FF]/, bn);
    }
    assert.deepEqual(view.errors, []);
    await view.close();
  });
});
