// The start and offline page in headless Chromium, under the pages' content-security policy, with
// a fake portal and a fake clock.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { pathToFileURL } from 'node:url';
import { fixture, openPage, PAGES_DIR, T0, LIMIT } from './harness.mjs';

const PAGES_URL = pathToFileURL(PAGES_DIR);

const HOSPITAL = 'https://hospital.tavrin.net';
const START = { portal: HOSPITAL, name: 'Tavrin Hospital', path: '/', mode: 'start' };
const OFFLINE = { ...START, mode: 'offline' };

const TITLES = {
  offline: ['You’re offline', 'আপনি অফলাইনে আছেন'],
  unreachable: ['Tavrin can’t be reached', 'তাভরিনের সঙ্গে সংযোগ করা যাচ্ছে না'],
  slow: ['Tavrin is taking longer than usual', 'তাভরিন খুলতে স্বাভাবিকের চেয়ে বেশি সময় লাগছে'],
  server: [
    'Your organisation’s server can’t be reached',
    'আপনার প্রতিষ্ঠানের সার্ভারে সংযোগ করা যাচ্ছে না',
  ],
};
const countdown = (en, bn) => `Trying again in ${en} s · ${bn} সেকেন্ড পরে আবার চেষ্টা`;
const CHECKING = 'Checking… · যাচাই করা হচ্ছে…';

let fx;
before(async () => {
  fx = await fixture();
});
after(async () => {
  await fx.close();
});

async function open(params, options) {
  return openPage(fx, 'index.html', params, options);
}

async function done(view, { cspClean = true } = {}) {
  try {
    if (cspClean) assert.deepEqual(view.cspErrors, [], 'the page broke its own policy');
  } finally {
    await view.close();
  }
}

async function cardTexts(view) {
  return view.page.evaluate(() => ({
    visible: !document.getElementById('card').hidden,
    title: [
      document.getElementById('title-en').textContent,
      document.getElementById('title-bn').textContent,
    ],
    body: [
      document.getElementById('body-en').textContent,
      document.getElementById('body-bn').textContent,
    ],
    retryDisabled: document.getElementById('retry').disabled,
    retryFocused: document.activeElement === document.getElementById('retry'),
    opening: getComputedStyle(document.getElementById('opening')).display,
  }));
}

describe('opening the portal', () => {
  test('a network portal that answers gets one HEAD check, then replaces the page', LIMIT, async () => {
    const view = await open(
      { ...START, path: '/patients/7?tab=bills#top' },
      {
        portal: { heads: 'hold', documents: 'answer' },
        // A portal sign-in that the check must not carry.
        cookies: [
          {
            name: 'sid',
            value: '1',
            domain: 'hospital.tavrin.net',
            path: '/',
            secure: true,
            sameSite: 'None',
          },
        ],
      },
    );
    const entries = await view.page.evaluate(() => history.length);
    await view.portal.release('answer');
    await view.page.waitForURL(`${HOSPITAL}/patients/7?tab=bills#top`);
    const { headRequests, documentRequests } = view.portal;
    assert.equal(headRequests.length, 1);
    assert.equal(headRequests[0].url, `${HOSPITAL}/manifest.webmanifest?desktop-check=${T0}`);
    assert.equal(headRequests[0].headers.referer, undefined);
    assert.equal(headRequests[0].headers.cookie, undefined);
    assert.deepEqual(documentRequests, [`${HOSPITAL}/patients/7?tab=bills`]);
    // Replaced, not pushed: no way back to the start page.
    assert.equal(await view.page.evaluate(() => history.length), entries);
    await done(view);
  });

  test('the start state shows only logo and name; the opening line fades in after 600 ms', LIMIT, async () => {
    const view = await open(START, { portal: { heads: 'hold' } });
    const looks = () =>
      view.page.evaluate(() => ({
        state: document.body.dataset.state,
        title: document.title,
        product: document.getElementById('product').textContent,
        opening: document.getElementById('opening').textContent,
        openingOpacity: getComputedStyle(document.getElementById('opening')).opacity,
        openingDisplay: getComputedStyle(document.getElementById('opening')).display,
        card: document.getElementById('card').hidden,
      }));
    const first = await looks();
    assert.equal(first.state, 'start');
    assert.equal(first.title, 'Tavrin Hospital');
    assert.equal(first.product, 'Tavrin Hospital');
    assert.equal(first.opening, 'Opening Tavrin Hospital… · খোলা হচ্ছে…');
    assert.equal(first.openingOpacity, '0');
    assert.equal(first.openingDisplay, 'flex');
    assert.equal(first.card, true);
    await view.page.clock.runFor(599);
    assert.equal(await view.state(), 'start');
    await view.page.clock.runFor(1);
    assert.equal(await view.state(), 'opening');
    assert.equal(view.portal.documentRequests.length, 0);
    await view.portal.release('answer');
    await view.opened();
    // The check answered: the portal is being opened and the page stays in `opening`.
    assert.deepEqual(view.portal.documentRequests, [`${HOSPITAL}/`]);
    assert.equal(await view.state(), 'opening');
    assert.equal((await cardTexts(view)).visible, false);
    await done(view);
  });

});

describe('the query: path, name and origin', () => {
  test('path and name from the query are cleaned', LIMIT, async () => {
    const cases = [
      { path: '//evil.example/x', url: `${HOSPITAL}/` },
      { path: 'patients', url: `${HOSPITAL}/` },
      { path: '/a\\b', url: `${HOSPITAL}/` },
      { path: '', url: `${HOSPITAL}/` },
      { path: undefined, url: `${HOSPITAL}/` },
      // The fragment stays too; the request just does not carry it.
      { path: '/ward/3?bed=2&x=a%20b#notes', url: `${HOSPITAL}/ward/3?bed=2&x=a%20b` },
    ];
    for (const { path, url } of cases) {
      const params = { ...START };
      if (path === undefined) delete params.path;
      else params.path = path;
      const view = await open(params);
      await view.opened();
      assert.deepEqual(view.portal.documentRequests, [url], `path ${JSON.stringify(path)}`);
      await done(view);
    }

    const names = [
      { name: 'N'.repeat(10) + 'হাসপাতাল Tavrin ' + 'x'.repeat(30), shown: null },
      { name: undefined, shown: 'Tavrin' },
    ];
    names[0].shown = names[0].name.slice(0, 40);
    for (const { name, shown } of names) {
      const params = { ...OFFLINE };
      if (name === undefined) delete params.name;
      else params.name = name;
      const view = await open(params);
      assert.equal(await view.page.title(), shown);
      assert.equal(await view.text('#product'), shown);
      assert.equal(await view.text('#opening-text'), `Opening ${shown}…`);
      await done(view);
    }
  });

  test('which origins are opened, with or without a check', LIMIT, async () => {
    const cases = [
      { portal: HOSPITAL, head: true },
      { portal: 'https://eska-hospital.tavrin.net', head: true },
      { portal: HOSPITAL, own: '1', head: true }, // a network portal is no own server
      { portal: 'https://intranet:8443', own: '1', head: false },
      { portal: 'https://his.clinic-7.example.org', own: '1', head: false },
      { portal: 'http://127.0.0.1:9999', qa: '1', head: false },
      { portal: 'https://localhost', qa: '1', head: false },
      { portal: HOSPITAL, qa: '1', head: true },
    ];
    for (const { portal, own, qa, head } of cases) {
      const params = { ...START, portal, path: '/here' };
      if (own) params.own = own;
      if (qa) params.qa = qa;
      const view = await open(params);
      const label = JSON.stringify(params);
      await view.opened();
      assert.deepEqual(view.portal.documentRequests, [`${portal}/here`], label);
      assert.equal(view.portal.headRequests.length, head ? 1 : 0, label);
      assert.equal(await view.state(), 'opening', label);
      await done(view);
    }
  });

});

describe('a query that names no acceptable origin', () => {
  test('a query that names no acceptable origin shows unreachable for good, asking nothing', LIMIT, async () => {
    const cases = [
      { portal: `${HOSPITAL}/` },
      { portal: `${HOSPITAL}:443` },
      { portal: 'https://Hospital.tavrin.net' },
      { portal: 'https://a.b.tavrin.net' },
      { portal: 'http://hospital.tavrin.net' },
      { portal: 'https://hospital.tavrin.net.example.com' },
      { portal: 'https://tavrin.net' },
      { portal: undefined },
      { portal: 'http://127.0.0.1:9999' }, // a test portal needs qa
      { portal: 'http://127.0.0.1:9999/', qa: '1' },
      { portal: 'https://a.b.tavrin.net', own: '1' },
      { portal: 'https://x.tavrin.net:8443', own: '1' },
      { portal: 'https://tavrin.net', own: '1' },
      { portal: 'https://tavrin.net:444', own: '1' },
      { portal: 'https://-intranet', own: '1' },
      { portal: 'https://intranet-', own: '1' },
      { portal: 'https://intranet:123456', own: '1' },
      { portal: 'http://intranet', own: '1' },
      { portal: 'https://intranet', own: 'true' },
      { portal: 'https://Intranet', own: '1' },
    ];
    for (const c of cases) {
      const params = { ...START, ...c };
      if (c.portal === undefined) delete params.portal;
      const label = JSON.stringify(c);
      const view = await open(params);
      const card = await cardTexts(view);
      assert.equal(await view.state(), 'unreachable', label);
      assert.deepEqual(card.title, TITLES.unreachable, label);
      assert.equal(card.retryDisabled, true, label);
      await view.page.evaluate(() => {
        window.dispatchEvent(new Event('online'));
        document.dispatchEvent(new Event('visibilitychange'));
        document.getElementById('retry').click();
      });
      await view.advance(40000, 5000);
      assert.equal(view.portal.headRequests.length, 0, label);
      assert.equal(view.portal.documentRequests.length, 0, label);
      assert.equal(await view.status(), '', label);
      assert.equal(await view.state(), 'unreachable', label);
      await done(view);
    }
  });
});

describe('when the portal is away', () => {
  test('mode offline shows the card at once and checks after 5, 10, 20, 30, 30 s', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'fail' } });
    const card = await cardTexts(view);
    assert.equal(await view.state(), 'unreachable');
    assert.deepEqual(card.title, TITLES.unreachable);
    assert.deepEqual(card.body, [
      'Your internet connection may be down, or Tavrin may be busy for a moment. Tavrin keeps trying by itself.',
      'আপনার ইন্টারনেট সংযোগ বন্ধ থাকতে পারে, অথবা তাভরিন কিছুক্ষণের জন্য ব্যস্ত। তাভরিন নিজে থেকে চেষ্টা চালিয়ে যাচ্ছে।',
    ]);
    assert.equal(card.visible, true);
    assert.equal(card.opening, 'none');
    assert.equal(card.retryDisabled, false);
    assert.equal(card.retryFocused, true);
    assert.equal(await view.status(), countdown('5', '৫'));
    assert.equal(view.portal.headRequests.length, 0);

    await view.advance(1000);
    assert.equal(await view.status(), countdown('4', '৪'));

    // The first check: under way it says so and Retry waits.
    view.portal.heads = 'hold';
    await view.advance(4000);
    assert.equal(view.portal.headRequests.length, 1);
    assert.equal(view.portal.headRequests[0].url.endsWith(`desktop-check=${T0 + 5000}`), true);
    assert.equal(await view.status(), CHECKING);
    assert.equal((await cardTexts(view)).retryDisabled, true);
    await view.portal.release('fail');
    assert.equal(await view.status(), countdown('10', '১০'));
    assert.equal((await cardTexts(view)).retryDisabled, false);
    view.portal.heads = 'fail';

    let checks = 1;
    for (const [wait, next] of [
      [10, ['20', '২০']],
      [20, ['30', '৩০']],
      [30, ['30', '৩০']],
      [30, ['30', '৩০']],
    ]) {
      await view.advance(wait * 1000 - 1000);
      assert.equal(await view.status(), countdown('1', '১'));
      assert.equal(view.portal.headRequests.length, checks, `no check before ${wait} s`);
      await view.advance(1000);
      checks += 1;
      assert.equal(view.portal.headRequests.length, checks, `a check after ${wait} s`);
      assert.equal(await view.status(), countdown(...next));
    }
    assert.equal(view.portal.documentRequests.length, 0);
    await done(view);
  });

  test('the countdown says 0 before the check', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'hold' } });
    await view.advance(4000);
    await view.page.clock.runFor(999);
    assert.equal(await view.status(), countdown('1', '১'));
    // The last step and the check run in one task: each line the status held, read from what
    // was taken out and put in, without the one it held before.
    await view.page.evaluate(() => {
      window.said = [];
      const before = document.getElementById('status').textContent;
      const text = (nodes) => [...nodes].map((n) => n.textContent).join('');
      new MutationObserver((records) => {
        for (const r of records) {
          for (const line of [text(r.removedNodes), text(r.addedNodes)]) {
            const last = window.said.at(-1) ?? before;
            if (line && line !== last) window.said.push(line);
          }
        }
      }).observe(document.getElementById('status'), { childList: true });
    });
    await view.page.clock.runFor(1);
    await view.portal.quiet();
    assert.deepEqual(await view.page.evaluate(() => window.said), [countdown('0', '০'), CHECKING]);
    await done(view);
  });

  test('each step of the countdown rewrites only its two numbers', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'fail' } });
    await view.advance(5000);
    assert.equal(await view.status(), countdown('10', '১০'));
    await view.page.evaluate(() => {
      window.changed = [];
      new MutationObserver((records) => {
        for (const r of records)
          window.changed.push(
            r.type === 'characterData'
              ? `${r.target.parentNode.className} ${r.target.data}`
              : r.type,
          );
      }).observe(document.getElementById('status'), {
        childList: true,
        subtree: true,
        characterData: true,
        attributes: true,
      });
    });
    await view.advance(2000, 1000);
    assert.equal(await view.status(), countdown('8', '৮'));
    assert.deepEqual(await view.page.evaluate(() => window.changed), [
      'count 9',
      'count ৯',
      'count 8',
      'count ৮',
    ]);
    await done(view);
  });

  test('a check that answers after a failure opens the portal and says so', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'answer' } });
    await view.advance(5000);
    await view.opened();
    assert.equal(view.portal.headRequests.length, 1);
    assert.deepEqual(view.portal.documentRequests, [`${HOSPITAL}/`]);
    assert.equal(await view.status(), 'Connected. Opening… · সংযোগ পাওয়া গেছে। খোলা হচ্ছে…');
    const card = await cardTexts(view);
    assert.equal(card.visible, true);
    assert.equal(card.retryDisabled, true);
    await done(view);
  });

  test('Retry and coming online check at once and start the back-off again at 5 s', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'fail' } });
    await view.advance(5000 + 10000); // two failed checks: now waiting 20 s
    assert.equal(view.portal.headRequests.length, 2);
    assert.equal(await view.status(), countdown('20', '২০'));
    await view.advance(3000);

    await view.page.click('#retry');
    await view.portal.quiet();
    assert.equal(view.portal.headRequests.length, 3);
    assert.equal(await view.status(), countdown('5', '৫'));
    await view.advance(5000);
    assert.equal(await view.status(), countdown('10', '১০'));
    assert.equal(view.portal.headRequests.length, 4);

    // Going offline changes the card but not the countdown.
    await view.advance(2000);
    await view.setOffline(true);
    await view.portal.quiet();
    let card = await cardTexts(view);
    assert.equal(await view.state(), 'offline');
    assert.deepEqual(card.title, TITLES.offline);
    assert.deepEqual(card.body, [
      'Tavrin needs an internet connection. Check your Wi‑Fi or network cable. Tavrin reconnects by itself as soon as you are back online.',
      'তাভরিন ব্যবহার করতে ইন্টারনেট সংযোগ প্রয়োজন। ওয়াই-ফাই বা নেটওয়ার্ক কেবল পরীক্ষা করুন। সংযোগ ফিরলেই তাভরিন নিজে থেকে আবার যুক্ত হবে।',
    ]);
    assert.equal(await view.status(), countdown('8', '৮'));
    await view.advance(1000);
    assert.equal(await view.status(), countdown('7', '৭'));
    assert.equal(view.portal.headRequests.length, 4);
    // A check that fails while the web view is offline keeps the offline card.
    await view.advance(7000);
    assert.equal(view.portal.headRequests.length, 5);
    assert.equal(await view.state(), 'offline');
    assert.equal(await view.status(), countdown('20', '২০'));

    await view.setOffline(false);
    await view.portal.quiet();
    assert.equal(view.portal.headRequests.length, 6);
    assert.equal(await view.state(), 'unreachable');
    assert.equal(await view.status(), countdown('5', '৫'));
    card = await cardTexts(view);
    assert.deepEqual(card.title, TITLES.unreachable);
    await done(view);
  });

  test('the page becoming visible checks at once but keeps the back-off', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'fail' } });
    await view.advance(5000); // now waiting 10 s
    await view.advance(2000);
    await view.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await view.portal.quiet();
    assert.equal(view.portal.headRequests.length, 2);
    assert.equal(await view.status(), countdown('20', '২০'));
    // Not while a check is under way.
    view.portal.heads = 'hold';
    await view.page.evaluate(() => document.getElementById('retry').click());
    await view.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await view.page.evaluate(() => window.dispatchEvent(new Event('online')));
    await view.portal.quiet();
    assert.equal(view.portal.headRequests.length, 3);
    await view.portal.release('fail');
    // Retry was disabled; coming online reset the count though no second check started.
    assert.equal(await view.status(), countdown('5', '৫'));
    await done(view);
  });

  test('a portal page that never arrives gives the slow card after 25 s, then 30 s', LIMIT, async () => {
    const view = await open(START);
    await view.opened();
    assert.equal(await view.state(), 'opening');
    assert.deepEqual(view.portal.documentRequests, [`${HOSPITAL}/`]);
    await view.advance(24999);
    assert.equal(await view.state(), 'opening');
    // The watchers ask every 4 s while the portal loads.
    assert.equal(view.portal.headRequests.length, 1 + 6);
    await view.advance(1);
    const card = await cardTexts(view);
    assert.equal(await view.state(), 'slow');
    assert.deepEqual(card.title, TITLES.slow);
    assert.deepEqual(card.body, [
      'Your connection may be slow. Keep this window open, or try again.',
      'আপনার ইন্টারনেট সংযোগ ধীর হতে পারে। এই উইন্ডোটি খোলা রাখুন, অথবা আবার চেষ্টা করুন।',
    ]);
    assert.equal(card.retryDisabled, false);
    assert.equal(await view.status(), countdown('30', '৩০'));
    // No watcher is left over.
    await view.advance(29000);
    assert.equal(view.portal.headRequests.length, 7);
    await view.advance(1000);
    await view.opened(2);
    assert.equal(view.portal.headRequests.length, 8);
    assert.equal(view.portal.documentRequests.length, 2);
    assert.equal(await view.status(), 'Connected. Opening… · সংযোগ পাওয়া গেছে। খোলা হচ্ছে…');
    assert.equal(await view.state(), 'slow');
    // Slow again: the successful check started the count again.
    await view.advance(25000);
    assert.equal(await view.status(), countdown('30', '৩০'));
    await done(view);
  });

  test('a failed watch check while the portal loads gives the card and a 5 s countdown', LIMIT, async () => {
    const view = await open(START);
    await view.opened();
    assert.equal(await view.state(), 'opening');
    view.portal.heads = 'fail';
    await view.advance(3999);
    assert.equal(await view.state(), 'opening');
    await view.advance(1);
    assert.equal(await view.state(), 'unreachable');
    assert.equal(await view.status(), countdown('5', '৫'));
    // The watchers are stopped: the next request is the countdown's check.
    await view.advance(4999);
    assert.equal(view.portal.headRequests.length, 2);
    await view.advance(1);
    assert.equal(view.portal.headRequests.length, 3);
    await done(view);
  });

  test('a watch check that hangs is given up after 4 s', LIMIT, async () => {
    const view = await open(START);
    await view.opened();
    view.portal.heads = 'hold';
    await view.advance(4000);
    assert.equal(view.portal.headRequests.length, 2);
    await view.advance(3999);
    assert.equal(await view.state(), 'opening');
    await view.advance(1);
    assert.equal(await view.state(), 'unreachable');
    await done(view);
  });

  test('a first check that hangs is given up after 8 s', LIMIT, async () => {
    const view = await open(START, { portal: { heads: 'hold' } });
    await view.advance(7999);
    assert.equal(await view.state(), 'opening');
    await view.advance(1);
    assert.equal(await view.state(), 'unreachable');
    assert.equal(await view.status(), countdown('5', '৫'));
    await done(view);
  });
});

describe('an own server', () => {
  test('opens without a check; still here after 12 s gives the server card and 30 s', LIMIT, async () => {
    const view = await open({ ...START, portal: 'https://intranet:8443', path: '/ward', own: '1' });
    await view.opened();
    assert.equal(await view.state(), 'opening');
    assert.deepEqual(view.portal.documentRequests, ['https://intranet:8443/ward']);
    await view.advance(11999);
    assert.equal(await view.state(), 'opening');
    await view.advance(1);
    const card = await cardTexts(view);
    assert.equal(await view.state(), 'server');
    assert.deepEqual(card.title, TITLES.server);
    assert.deepEqual(card.body, [
      'This computer could not open your organisation’s own server. Check that you are on your organisation’s network, then try again. If it stays like this, tell your IT person.',
      'এই কম্পিউটার আপনার প্রতিষ্ঠানের নিজস্ব সার্ভার খুলতে পারেনি। আপনি প্রতিষ্ঠানের নেটওয়ার্কে আছেন কি না দেখে আবার চেষ্টা করুন। এমনই থাকলে আপনার আইটি কর্মীকে জানান।',
    ]);
    assert.equal(await view.status(), countdown('30', '৩০'));

    // Going offline leaves the server card as it is.
    await view.setOffline(true);
    await view.portal.quiet();
    assert.equal(await view.state(), 'server');
    await view.advance(1000);
    assert.equal(await view.status(), countdown('29', '২৯'));
    await view.setOffline(false); // online: a check, opening it again
    await view.opened(2);
    assert.equal(await view.status(), 'Trying again… · আবার চেষ্টা করা হচ্ছে…');
    assert.equal(view.portal.documentRequests.length, 2);
    assert.equal(view.portal.headRequests.length, 0);
    await view.advance(12000);
    assert.equal(await view.state(), 'server');
    await done(view);
  });

  test('in mode offline the server card comes at once with a 5 s countdown', LIMIT, async () => {
    const view = await open({ ...OFFLINE, portal: 'https://his.example.org', own: '1' });
    assert.equal(await view.state(), 'server');
    assert.equal(await view.status(), countdown('5', '৫'));
    await view.advance(5000);
    await view.opened();
    assert.deepEqual(view.portal.documentRequests, ['https://his.example.org/']);
    assert.equal(await view.status(), 'Trying again… · আবার চেষ্টা করা হচ্ছে…');
    assert.equal(view.portal.headRequests.length, 0);
    await done(view);
  });

  test('a local test portal opened with own 1 is in own-server mode too', LIMIT, async () => {
    const view = await open({ ...START, portal: 'http://127.0.0.1:9', qa: '1', own: '1' });
    await view.opened();
    assert.deepEqual(view.portal.documentRequests, ['http://127.0.0.1:9/']);
    await view.advance(12000);
    assert.equal(await view.state(), 'server');
    await done(view);
  });
});

// The shell leaves the start page in place when its portal load fails (as a load that never
// arrives): the page's own back-off runs on from the step it is at, try after try.
describe('after a failed portal load', () => {
  const bn = (n) => String(n).replace(/[0-9]/g, (d) => '০১২৩৪৫৬৭৮৯'[d]);
  const waiting = (n) => countdown(String(n), bn(n));
  const TRYING = 'Trying again… · আবার চেষ্টা করা হচ্ছে…';

  test('the network portal and Tavrin Eska count 5, 10, 20, 30, 30 s from the failed load', LIMIT, async () => {
    const portals = [
      START,
      { ...START, portal: 'https://eska-hospital.tavrin.net', name: 'Tavrin Eska Hospital' },
    ];
    for (const params of portals) {
      const label = params.portal;
      const view = await open(params);
      await view.opened();
      view.portal.heads = 'fail'; // the portal went away as its page was asked for
      await view.advance(4000);
      assert.equal(await view.state(), 'unreachable', label);
      assert.equal(await view.status(), waiting(5), label);
      let checks = view.portal.headRequests.length;
      for (const [wait, next] of [
        [5, 10],
        [10, 20],
        [20, 30],
        [30, 30],
      ]) {
        await view.advance(wait * 1000 - 1000);
        assert.equal(view.portal.headRequests.length, checks, `${label}: no check before ${wait} s`);
        await view.advance(1000);
        checks += 1;
        assert.equal(view.portal.headRequests.length, checks, `${label}: a check after ${wait} s`);
        assert.equal(await view.state(), 'unreachable', label);
        assert.equal(await view.status(), waiting(next), label);
      }
      assert.equal(view.portal.documentRequests.length, 1, label);
      await done(view);
    }
  });

  test('an own server gives the server card 12 s after each try, then 30 s', LIMIT, async () => {
    const view = await open({ ...START, portal: 'https://his.clinic-7.example:8443', own: '1' });
    for (let tries = 1; tries <= 3; tries += 1) {
      await view.opened(tries);
      assert.equal(view.portal.documentRequests.length, tries);
      if (tries > 1) assert.equal(await view.status(), TRYING);
      await view.advance(11999);
      assert.equal(await view.state(), tries === 1 ? 'opening' : 'server', `try ${tries}`);
      await view.advance(1);
      assert.equal(await view.state(), 'server', `try ${tries}`);
      assert.equal(await view.status(), waiting(30), `try ${tries}`);
      await view.advance(29000);
      assert.equal(await view.status(), waiting(1), `try ${tries}`);
      assert.equal(view.portal.documentRequests.length, tries, `try ${tries}`);
      await view.advance(1000);
    }
    await view.opened(4);
    assert.equal(view.portal.headRequests.length, 0);
    await done(view);
  });
});

describe('the desk link', () => {
  const cases = [
    { portal: HOSPITAL, mark: '1', shown: true },
    { portal: 'https://hospital-north-2.tavrin.net', mark: '1', shown: true },
    { portal: HOSPITAL, mark: '0', shown: false },
    { portal: HOSPITAL, mark: undefined, shown: false },
    { portal: 'https://eska-hospital.tavrin.net', mark: '1', shown: false },
    { portal: 'https://doctor.tavrin.net', mark: '1', shown: false },
    { portal: 'https://hospitalx.tavrin.net', mark: '1', shown: false },
  ];

  test('shows for the hospital portal and its variants only when the PC is registered', LIMIT, async () => {
    for (const { portal, mark, shown } of cases) {
      const view = await open({ ...OFFLINE, portal, name: 'Tavrin Hospital & Co' }, { mark });
      const label = JSON.stringify({ portal, mark });
      assert.equal(await view.page.isVisible('#desk'), shown, label);
      if (shown) {
        assert.equal(
          await view.page.getAttribute('#desk', 'href'),
          `desk/index.html?portal=${encodeURIComponent(portal)}&name=Tavrin%20Hospital%20%26%20Co`,
        );
        assert.equal(
          await view.text('#desk'),
          'Work offline on this PC · এই পিসিতে অফলাইনে কাজ করুন',
        );
        assert.equal(
          await view.page.evaluate(() => document.getElementById('desk').href),
          `${fx.server.base}/desk/index.html?portal=${encodeURIComponent(portal)}` +
            '&name=Tavrin%20Hospital%20%26%20Co',
        );
      }
      await done(view);
    }
  });

  test('a name cut inside a surrogate pair still gives a link and a working page', LIMIT, async () => {
    const name = `${'a'.repeat(39)}\u{1F3E5} ward`;
    const view = await open({ ...OFFLINE, name }, { mark: '1' });
    assert.equal(await view.page.title(), name.slice(0, 40));
    assert.equal(
      await view.page.getAttribute('#desk', 'href'),
      `desk/index.html?portal=${encodeURIComponent(HOSPITAL)}&name=${'a'.repeat(39)}%EF%BF%BD`,
    );
    assert.equal(await view.status(), countdown('5', '৫'));
    await done(view);
  });

  test('sits in the card, so it does not show while the portal opens', LIMIT, async () => {
    const view = await open(START, { mark: '1', portal: { heads: 'hold' } });
    await view.page.clock.runFor(600);
    assert.equal(await view.state(), 'opening');
    assert.equal(await view.page.isVisible('#desk'), false);
    await view.portal.release('fail');
    assert.equal(await view.page.isVisible('#desk'), true);
    await done(view);
  });

  test('storage that cannot be read counts as not registered', LIMIT, async () => {
    const view = await open(OFFLINE, {
      mark: '1',
      init: () => {
        Storage.prototype.getItem = () => {
          throw new DOMException('denied', 'SecurityError');
        };
      },
    });
    assert.equal(await view.state(), 'unreachable');
    assert.equal(await view.page.isVisible('#desk'), false);
    assert.equal(await view.status(), countdown('5', '৫'));
    await done(view);
  });
});

describe('the pages\u2019 policy', () => {
  test('an inline script added to a served page does not run; the page still works', LIMIT, async () => {
    const view = await open({ ...OFFLINE, inject: '1' });
    assert.equal(await view.page.evaluate(() => window.inlineRan), undefined);
    assert.equal(await view.state(), 'unreachable');
    assert.equal(await view.status(), countdown('5', '৫'));
    assert.equal(view.cspErrors.length, 1);
    assert.match(view.cspErrors[0], /inline script/);
    await done(view, { cspClean: false });
  });

  test('the pages carry no inline script, style or handler', LIMIT, async () => {
    for (const file of ['index.html', 'choose.html']) {
      const html = await readFile(new URL(file, PAGES_URL), 'utf8');
      assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, file);
      assert.doesNotMatch(html, /<style/i, file);
      assert.doesNotMatch(html, /\sstyle=/i, file);
      assert.doesNotMatch(html, /\son[a-z]+=/i, file);
      assert.doesNotMatch(html, /javascript:/i, file);
    }
  });

  test('the checks are the only requests, and only to the portal', LIMIT, async () => {
    const view = await open(OFFLINE, { portal: { heads: 'fail' } });
    const outside = [];
    view.page.on('request', (r) => {
      if (!r.url().startsWith(fx.server.base)) outside.push(`${r.method()} ${r.url()}`);
    });
    await view.advance(15000);
    assert.deepEqual(outside, [
      `HEAD ${HOSPITAL}/manifest.webmanifest?desktop-check=${T0 + 5000}`,
      `HEAD ${HOSPITAL}/manifest.webmanifest?desktop-check=${T0 + 15000}`,
    ]);
    await done(view);
  });
});
