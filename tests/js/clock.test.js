import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {ageMinutes, banner, clockJumped, clockOk, copyOpen, dhakaClock, dhakaDay, dhakaStamp, insideWindow, sameDhakaDay, skewSeconds, trustedNow, unlockOpen,} from '../../offline/desk/lib/clock.js';

const MIN = 60000;
const at = (text) => Date.parse(text);
const HIGH = at('2026-10-08T03:00:00.000Z');

describe('trustedNow', () => {
  const cases = [
    ['3 minutes behind the mark', HIGH - 3 * MIN, HIGH, {nowMs: HIGH, wentBack: true}],
    ['1 minute behind', HIGH - MIN, HIGH, {nowMs: HIGH, wentBack: false}],
    ['exactly 2 minutes behind', HIGH - 2 * MIN, HIGH, {nowMs: HIGH, wentBack: false}],
    ['ahead of the mark', HIGH + 5000, HIGH, {nowMs: HIGH + 5000, wentBack: false}],
    ['no mark', HIGH - 3 * MIN, null, {nowMs: HIGH - 3 * MIN, wentBack: false}],
    ['a mark that is no number', HIGH, NaN, {nowMs: HIGH, wentBack: false}],
  ];
  for (const [name, wall, high, want] of cases) {
    it(name, () => assert.deepEqual(trustedNow(wall, high), want));
  }

  it('takes another tolerance', () => {
    assert.equal(trustedNow(HIGH - MIN, HIGH, 30000).wentBack, true);
  });
});

describe('clockJumped', () => {
  const start = {wallMs: HIGH, monoMs: 1000};
  const cases = [
    ['wall 10 minutes, forward-only 10 seconds', {wallMs: HIGH + 10 * MIN, monoMs: 11000}, true],
    ['both 10 minutes', {wallMs: HIGH + 10 * MIN, monoMs: 1000 + 10 * MIN}, false],
    ['wall put back 5 minutes', {wallMs: HIGH - 5 * MIN, monoMs: 2000}, true],
    ['forward-only went back', {wallMs: HIGH, monoMs: 999}, true],
    ['apart by exactly 2 minutes', {wallMs: HIGH + 2 * MIN, monoMs: 1000}, false],
  ];
  for (const [name, later, want] of cases) {
    it(name, () => assert.equal(clockJumped(start, later), want));
  }
});

describe('skew', () => {
  const cases = [[10500, 0, 11], [10499, 0, 10], [-10500, 0, -10], [0, 2500, -2], [0, 0, 0]];
  for (const [pc, server, want] of cases) {
    it(`PC ${pc} server ${server} is ${want} s`, () => assert.equal(skewSeconds(pc, server), want));
  }
  it('clockOk needs a known skew within the limit', () => {
    assert.equal(clockOk(120, 120), true);
    assert.equal(clockOk(-120, 120), true);
    assert.equal(clockOk(121, 120), false);
    assert.equal(clockOk(null, 120), false);
    assert.equal(clockOk(NaN, 120), false);
  });
});

describe('what has run out', () => {
  const end = '2026-10-08T03:00:00.000Z';
  const cases = [
    [HIGH, end, true], [HIGH + 1, end, false], [HIGH, null, false], [HIGH, 'soon', false],
    [HIGH, '', false]
  ];
  for (const [now, until, want] of cases) {
    it(`at ${now - HIGH} ms past, ${JSON.stringify(until)} is open: ${want}`, () => {
      assert.equal(unlockOpen(now, until), want);
      assert.equal(copyOpen(now, until), want);
    });
  }

  it('a clock put back does not reopen an unlock', () => {
    const {nowMs} = trustedNow(HIGH - 10 * MIN, HIGH + 1);
    assert.equal(unlockOpen(nowMs, end), false);
  });

  const window = [
    ['3 minutes ahead', HIGH + 3 * MIN, false], ['2 minutes ahead', HIGH + 2 * MIN, true],
    ['72 hours old', HIGH - 72 * 60 * MIN, true],
    ['72 hours and 1 ms old', HIGH - 72 * 60 * MIN - 1, false]
  ];
  for (const [name, entered, want] of window) {
    it(`an entry ${name} is inside a 72-hour window: ${want}`, () => {
      assert.equal(insideWindow(HIGH, new Date(entered).toISOString(), 72), want);
    });
  }
  it('an unreadable entry time is outside', () => {
    assert.equal(insideWindow(HIGH, 'yesterday', 72), false);
  });

  it('ageMinutes rounds down and never goes below 0', () => {
    assert.equal(ageMinutes(HIGH, '2026-10-08T02:50:00.001Z'), 9);
    assert.equal(ageMinutes(HIGH, '2026-10-08T02:50:00.000Z'), 10);
    assert.equal(ageMinutes(HIGH, '2026-10-08T03:05:00.000Z'), 0);
  });
});

describe('Dhaka time', () => {
  const cases = [
    ['2026-10-07T17:59:59.999Z', '2026-10-07', '23:59'],
    ['2026-10-07T18:00:00.000Z', '2026-10-08', '00:00'],
    ['2026-10-08T00:43:00.000Z', '2026-10-08', '06:43'],
    ['2026-12-31T18:30:00.000Z', '2027-01-01', '00:30'],
    ['2028-02-28T20:00:00.000Z', '2028-02-29', '02:00'],
  ];
  for (const [utc, day, clock] of cases) {
    it(`${utc} is ${day} ${clock} in Dhaka`, () => {
      assert.equal(dhakaDay(at(utc)), day);
      assert.equal(dhakaClock(at(utc)), clock);
      assert.equal(dhakaStamp(at(utc)), `${day} ${clock}`);
      assert.equal(dhakaStamp(utc), `${day} ${clock}`);
    });
  }

  it('groups moments by the Dhaka day, not the UTC day', () => {
    assert.equal(sameDhakaDay(at('2026-10-07T18:30:00Z'), at('2026-10-08T17:59:00Z')), true);
    assert.equal(sameDhakaDay(at('2026-10-07T17:59:00Z'), at('2026-10-07T18:00:00Z')), false);
    assert.equal(sameDhakaDay(NaN, NaN), false);
  });

  it('dhakaStamp gives the empty text for what is not a time', () => {
    assert.equal(dhakaStamp('2026-10-08T00:43:00Z'), '2026-10-08 06:43');
    for (const bad of ['', 'noon', null, undefined, NaN, Infinity, {}]) {
      assert.equal(dhakaStamp(bad), '');
    }
  });
});

describe('banner', () => {
  const since = at('2026-10-08T03:09:00Z');
  it('has no count part with nothing waiting', () => {
    assert.deepEqual(banner(since, 0), {
      en: 'Working offline since 09:09 — entries will be sent when the connection returns',
      bn: '০৯:০৯ থেকে অফলাইনে কাজ চলছে — সংযোগ ফিরলে এন্ট্রিগুলো পাঠানো হবে',
    });
  });
  it('counts waiting entries, in Bengali digits in the Bengali', () => {
    const {en, bn} = banner(since, 12);
    assert.equal(
        en,
        'Working offline since 09:09 — entries will be sent when the connection ' +
            'returns (12 waiting)');
    assert.ok(bn.startsWith('০৯:০৯ থেকে'));
    assert.ok(bn.endsWith(' (১২টি অপেক্ষায়)'));
    assert.ok(!/[0-9]/.test(bn));
  });
});
