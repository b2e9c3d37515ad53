// The choice page in headless Chromium under the pages' content-security policy.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fixture, openPage, LIMIT } from './harness.mjs';

let fx;
before(async () => {
  fx = await fixture();
});
after(async () => {
  await fx.close();
});

const QUERY = {
  portal: 'https://hospital.tavrin.net',
  name: 'Tavrin Hospital',
  path: '/',
  mode: 'start',
};

test('shows the name, both choices as links and the texts', LIMIT, async () => {
  const view = await openPage(fx, 'choose.html', QUERY);
  const page = view.page;
  assert.equal(await page.title(), 'Tavrin Hospital');
  assert.equal(await view.text('#product'), 'Tavrin Hospital');
  const href = (id) => page.getAttribute(id, 'href');
  assert.equal(await href('#choose-network'), 'tavrin-backend://choose?backend=network');
  assert.equal(await href('#choose-eska'), 'tavrin-backend://choose?backend=eska');
  const texts = await page.evaluate(() =>
    [...document.querySelectorAll('h1, h1 span, .choice span, .card-body')].map((e) => [
      e.textContent,
      e.closest('[lang]').lang,
    ]),
  );
  assert.deepEqual(texts, [
    ['How does your organisation use Tavrin?আপনার প্রতিষ্ঠান কীভাবে তাভরিন ব্যবহার করে?', 'en'],
    ['আপনার প্রতিষ্ঠান কীভাবে তাভরিন ব্যবহার করে?', 'bn'],
    ['Tavrin network', 'en'],
    ['We are a partner of the Tavrin network.', 'en'],
    ['তাভরিন নেটওয়ার্ক · আমরা তাভরিন নেটওয়ার্কের পার্টনার।', 'bn'],
    ['Tavrin Eska', 'en'],
    ['We run Tavrin as our own system, under our own name.', 'en'],
    ['তাভরিন এস্কা · আমরা তাভরিনকে নিজেদের সিস্টেম হিসেবে, নিজেদের নামে চালাই।', 'bn'],
    [
      'Not sure? Ask the person who gave you your sign-in. This is asked once on this computer; Tavrin support can change it later.',
      'en',
    ],
    [
      'নিশ্চিত নন? যিনি আপনাকে সাইন-ইন দিয়েছেন তাঁকে জিজ্ঞাসা করুন। এই কম্পিউটারে এটি একবারই জিজ্ঞাসা করা হয়; পরে তাভরিন সাপোর্ট বদলে দিতে পারে।',
      'bn',
    ],
  ]);
  assert.equal(await view.status(), '');
  assert.deepEqual(view.cspErrors, []);
  await view.close();
});

test('the name defaults to Tavrin and is cut to 40 code units', LIMIT, async () => {
  for (const [name, shown] of [
    [undefined, 'Tavrin'],
    ['A'.repeat(50), 'A'.repeat(40)],
  ]) {
    const q = { ...QUERY, name };
    if (name === undefined) delete q.name;
    const view = await openPage(fx, 'choose.html', q);
    assert.equal(await view.page.title(), shown);
    assert.equal(await view.text('#product'), shown);
    await view.close();
  }
});

test('a click lets its link go, then both choices stay disabled', LIMIT, async () => {
  const view = await openPage(fx, 'choose.html', QUERY);
  const page = view.page;
  // Runs after the page's own click handlers: was the link's navigation let through?
  await page.evaluate(() => {
    window.clicks = [];
    window.addEventListener('click', (e) =>
      window.clicks.push([e.target.closest('a')?.id, e.defaultPrevented]),
    );
  });
  await page.click('#choose-eska');
  await page.clock.runFor(0);
  const after = await page.evaluate(() => ({
    clicks: window.clicks,
    disabled: [...document.querySelectorAll('.choice')].map((c) => c.getAttribute('aria-disabled')),
    opacity: [...document.querySelectorAll('.choice')].map((c) => getComputedStyle(c).opacity),
    pointer: [...document.querySelectorAll('.choice')].map(
      (c) => getComputedStyle(c).pointerEvents,
    ),
  }));
  assert.deepEqual(after.clicks, [['choose-eska', false]]);
  assert.deepEqual(after.disabled, ['true', 'true']);
  assert.deepEqual(after.pointer, ['none', 'none']);
  assert.equal(await view.status(), 'Opening… · খোলা হচ্ছে…');

  // The keyboard (or a script) still reaches a link without pointer events: it goes nowhere now.
  await page.evaluate(() => document.getElementById('choose-network').click());
  await page.clock.runFor(100);
  const again = await page.evaluate(() => ({
    clicks: window.clicks,
    disabled: [...document.querySelectorAll('.choice')].map((c) => c.getAttribute('aria-disabled')),
  }));
  assert.deepEqual(again.clicks, [
    ['choose-eska', false],
    ['choose-network', true],
  ]);
  assert.deepEqual(again.disabled, ['true', 'true']);
  // A pointer no longer lands on either choice.
  const box = await page.locator('#choose-network').boundingBox();
  const hit = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x, y)?.closest('a')?.id ?? null,
    [box.x + box.width / 2, box.y + box.height / 2],
  );
  assert.equal(hit, null);
  await view.close();
});

test('the choices sit side by side from 620 px, one under the other below', LIMIT, async () => {
  for (const [width, sideBySide] of [
    [620, true],
    [1024, true],
    [619, false],
    [420, false],
  ]) {
    const view = await openPage(fx, 'choose.html', QUERY, { viewport: { width, height: 800 } });
    // Both boxes from one frame: the card may still be rising.
    const [a, b] = await view.page.evaluate(() =>
      ['#choose-network', '#choose-eska'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      }),
    );
    if (sideBySide) {
      // Same row; the choices may still be rising in, a frame apart.
      assert.ok(Math.abs(a.y - b.y) < 2, `width ${width}: ${a.y} vs ${b.y}`);
      assert.ok(b.x >= a.x + a.width, `width ${width}`);
    } else {
      assert.ok(Math.abs(a.x - b.x) < 2, `width ${width}: ${a.x} vs ${b.x}`);
      assert.ok(b.y >= a.y + a.height, `width ${width}`);
    }
    const card = await view.page.locator('.card').boundingBox();
    assert.ok(card.width <= 560, `card ${card.width} px wide`);
    await view.close();
  }
});
