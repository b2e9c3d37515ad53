// The desk by keyboard in headless Chromium: the turn-on section's notices, offline and online,
// leave it open with what was typed and never take the cursor to a person's unlock field; a screen
// drawn anew starts at its top, and one drawn again stays where it was scrolled to.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fixture, LIMIT, T0, until } from './harness.mjs';
import { openDesk } from './desk-page.mjs';

let fx;
before(async () => {
  fx = await fixture();
});
after(async () => {
  await fx.close();
});

const PIN = '482915';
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
  settings: { max_skew_seconds: 120, max_offline_hours: 72 },
};
const person = (userId, name, key) => ({
  userId, name, kinds: ['registration'], unlockUntil: new Date(T0 + 3 * 86_400_000).toISOString(), userKey: hex(key), dataKey: hex('f'),
});
const RINA = person('7c9e6679-7425-40de-944b-e07fc1f90ae7', 'Rina Akter', 'a');
const KAMAL = person('9f1c2d3e-4b5a-4c6d-8e7f-a0b1c2d3e4f5', 'Kamal Hossain', 'c');

// The PC and its people (and `entries` registrations of the first), then the page loads again.
async function seed(view, people, entries = 0) {
  await view.page.evaluate(
    async ({ device, people: who, pin, entries: n }) => {
      const store = await import('/desk/lib/store.js');
      const vault = await import('/desk/lib/pin.js');
      const ob = await import('/desk/lib/outbox.js');
      await store.saveDevice(device);
      const records = [];
      for (const p of who) {
        const secrets = { userKey: p.userKey, deviceKey: device.deviceKey, dataKey: p.dataKey };
        records.push({ userId: p.userId, name: p.name, kinds: p.kinds, unlockUntil: p.unlockUntil, vault: await vault.sealVault(pin, secrets, 1000), wrong: 0, lastWrongMs: 0 });
      }
      await store.savePeople(records);
      const [first] = who;
      let box = await store.loadOutbox(device.deviceId, { userId: first.userId, dataKey: first.dataKey });
      for (let i = 0; i < n; i++) {
        ({ outbox: box } = await ob.stage(box, { userId: first.userId, userKeyHex: first.userKey }, 'registration', { full_name: `Patient ${i}` }, `Patient ${i}`, new Date(), crypto.randomUUID()));
      }
      if (n > 0) await store.saveOutbox(box, { userId: first.userId, dataKey: first.dataKey });
    },
    { device: DEVICE, people, pin: PIN, entries },
  );
  await view.goto();
}

// Where the cursor is: a person's unlock field, a turn-on field or the button, or what else.
const cursor = (view) =>
  view.page.evaluate(() => {
    const a = document.activeElement;
    const section = document.querySelector('details.turn-on');
    const fields = section ? [...section.querySelectorAll('input')] : [];
    const person = a?.closest('form.person');
    if (person) return `unlock ${person.querySelector('.person-name').textContent}`;
    if (fields.includes(a)) {
      const whole = a.selectionStart === 0 && a.selectionEnd === a.value.length && a.value !== '';
      return `${['new PIN', 'same PIN'][fields.indexOf(a)]}${whole ? ' selected' : ''}`;
    }
    return a?.querySelector('.two > span')?.textContent ?? a?.tagName;
  });

// The section: open or not, and what its two PIN fields hold.
const section = (view) =>
  view.page.evaluate(() => {
    const s = document.querySelector('details.turn-on');
    return { open: s.open, typed: [...s.querySelectorAll('input')].map((i) => i.value) };
  });

const notice = (view) => view.page.textContent('#desk-notice').then((t) => t ?? '');
const untilNotice = (view, text) => until(async () => (await notice(view)).startsWith(text), { message: text });
const clearNotice = (view) => view.page.evaluate(() => (document.getElementById('desk-notice').textContent = ''));

test('the turn-on section by keyboard: each notice leaves it open as typed, the PIN it is about selected', LIMIT, async () => {
  const view = await openDesk(fx.browser);
  await view.goto();
  await seed(view, [RINA, KAMAL]);
  const keys = view.page.keyboard;
  assert.equal(await cursor(view), `unlock ${RINA.name}`);
  // Past both people's rows to the section, opened by Enter, into its fields.
  for (let i = 0; i < 4; i++) await keys.press('Tab');
  await keys.press('Enter');
  await keys.press('Tab');
  assert.equal(await cursor(view), 'new PIN');
  await keys.type(PIN);
  await keys.press('Tab');
  await keys.type(PIN);

  // Offline, by Enter in the field and by the button itself: said, and nothing else moves.
  await keys.press('Enter');
  await untilNotice(view, 'This needs a connection.');
  assert.deepEqual(await section(view), { open: true, typed: [PIN, PIN] });
  assert.equal(await cursor(view), 'same PIN');
  await clearNotice(view);
  await keys.press('Tab');
  assert.equal(await cursor(view), 'Turn on');
  await keys.press('Space');
  await untilNotice(view, 'This needs a connection.');
  assert.deepEqual(await section(view), { open: true, typed: [PIN, PIN] });
  assert.equal(await cursor(view), 'Turn on');

  // Online: each PIN problem selects the new PIN, so that typing replaces it, and keeps the rest.
  view.heads = 'answer';
  await view.advance(20_000);
  await until(async () => (await view.page.getAttribute('.bar', 'class')).includes('online'), { message: 'online' });
  await keys.press('Shift+Tab');
  await keys.press('Shift+Tab');
  assert.equal(await cursor(view), 'new PIN selected');
  for (const [first, again, said] of [
    ['482915', '482916', 'The two PINs are not the same.'],
    ['12345', '12345', 'Use at least 6 digits, or a password of 8 or more characters.'],
    ['123456', '123456', 'That PIN is too easy to guess.'],
  ]) {
    await keys.type(first);
    await keys.press('Tab');
    // Tabbed into, the field's text is selected, and typing replaces it as well.
    await keys.type(again);
    await keys.press('Enter');
    await untilNotice(view, said);
    assert.deepEqual(await section(view), { open: true, typed: [first, again] }, said);
    assert.equal(await cursor(view), 'new PIN selected', said);
  }
  // Mended: the request's screen comes, nothing typed was lost on the way.
  await keys.type(PIN);
  await keys.press('Tab');
  await keys.type(PIN);
  await keys.press('Enter');
  await view.page.waitForSelector('#ask-code');
  assert.deepEqual(view.errors, []);
  await view.close();
});

test('a screen drawn anew starts at its top; the same screen drawn again stays where it was', LIMIT, async () => {
  const view = await openDesk(fx.browser, { viewport: { width: 800, height: 600 } });
  await view.goto();
  await seed(view, [RINA], 300);
  const row = view.page.locator('form.person', { hasText: RINA.name });
  await row.locator('input').fill(PIN);
  await row.locator('input').press('Enter');
  await view.page.waitForSelector('.screen.home');
  const top = () => view.page.evaluate(() => ({ y: Math.round(scrollY), bar: document.querySelector('.bar').getBoundingClientRect().top >= 0 }));

  // A registration saved from the end of its form, by keyboard: the home screen comes at its top.
  await view.page.getByRole('button', { name: /^Register a new patient/ }).click();
  await view.page.waitForSelector('section.form');
  await view.page.getByLabel('Full name', { exact: false }).first().fill('Nusrat Jahan');
  await view.page.getByLabel('or age in years', { exact: false }).first().fill('30');
  const address = view.page.getByLabel('Address', { exact: false }).first();
  await address.fill('House 4, Road 7, Dhanmondi');
  await view.page.evaluate(() => scrollTo(0, document.documentElement.scrollHeight));
  assert.ok((await top()).y > 0, 'the form is taller than the window');
  await address.press('Enter');
  await view.page.waitForSelector('#desk-slip');
  await view.page.keyboard.press('Escape');
  await until(() => view.page.evaluate(() => !document.getElementById('desk-slip')), { message: 'the slip closed' });
  await view.page.waitForSelector('.screen.home');
  assert.deepEqual(await top(), { y: 0, bar: true });

  // The list scrolled down, then drawn again as the connection comes: it stays where it was.
  await view.page.getByRole('button', { name: /^See the list/ }).click();
  await view.page.waitForSelector('ul.entries li');
  await view.page.evaluate(() => scrollTo(0, 1500));
  const was = (await top()).y;
  assert.ok(was > 1000, `scrolled to ${was}`);
  view.heads = 'answer';
  await view.advance(20_000);
  await until(async () => (await view.page.getAttribute('.bar', 'class')).includes('online'), { message: 'online' });
  assert.equal((await top()).y, was);
  await view.close();
});
