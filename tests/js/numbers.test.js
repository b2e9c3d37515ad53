import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {emptyCounters, isOurs, parse, provisional, PROVISIONAL, PROVISIONAL_MARK, take, typedDate, typedNumber} from '../../offline/desk/lib/numbers.js';

describe('provisional', () => {
  const made = [
    ['patient', 3, 17, 'PM-03-000017'], ['queue', 3, 17, 'PQ-03-000017'],
    ['bill', 3, 17, 'PB-03-000017'], ['receipt', 3, 17, 'PR-03-000017'],
    ['patient', 99, 999999, 'PM-99-999999'], ['queue', 1, 1, 'PQ-01-000001']
  ];
  for (const [series, deviceNo, seq, want] of made) {
    it(`${series} ${deviceNo} ${seq} is ${want}`, () => {
      assert.equal(provisional(series, deviceNo, seq), want);
      assert.match(want, PROVISIONAL);
    });
  }

  const refused = [
    ['patient', 0, 1, 'a PC number is 1 to 99'], ['patient', 100, 1, 'a PC number is 1 to 99'],
    ['patient', 2.5, 1, 'a PC number is 1 to 99'], ['patient', '3', 1, 'a PC number is 1 to 99'],
    ['patient', 3, 0, 'this PC has used every number of this series'],
    ['patient', 3, 1000000, 'this PC has used every number of this series'],
    ['invoice', 3, 1, 'BAD_SERIES'], ['toString', 3, 1, 'BAD_SERIES']
  ];
  for (const [series, deviceNo, seq, message] of refused) {
    it(`${series} ${deviceNo} ${seq} throws ${message}`, () => {
      assert.throws(() => provisional(series, deviceNo, seq), {message});
    });
  }

  it('marks provisional numbers in both languages', () => {
    assert.deepEqual(PROVISIONAL_MARK, {en: 'PROVISIONAL — offline', bn: 'অস্থায়ী — অফলাইন'});
  });
});

describe('take', () => {
  it('counts each series on its own and leaves the given counters', () => {
    const start = emptyCounters();
    assert.deepEqual(start, {patient: 0, queue: 0, bill: 0, receipt: 0});
    const one = take(start, 'patient', 3);
    assert.equal(one.no, 'PM-03-000001');
    const two = take(one.counters, 'patient', 3);
    assert.equal(two.no, 'PM-03-000002');
    const queue = take(two.counters, 'queue', 3);
    assert.equal(queue.no, 'PQ-03-000001');
    assert.deepEqual(queue.counters, {patient: 2, queue: 1, bill: 0, receipt: 0});
    assert.deepEqual(start, emptyCounters());
    assert.equal(take({}, 'bill', 7).no, 'PB-07-000001');
    assert.equal(take({patient: 16}, 'patient', 3).no, 'PM-03-000017');
  });

  const refused = [
    [
      {...emptyCounters(), receipt: 999999}, 'receipt', 3,
      'this PC has used every number of this series'
    ],
    [emptyCounters(), 'receipt', 100, 'a PC number is 1 to 99'],
    [{...emptyCounters(), bill: 'x'}, 'bill', 3, 'BAD_COUNTERS'],
    [{...emptyCounters(), bill: -1}, 'bill', 3, 'BAD_COUNTERS'],
    [emptyCounters(), 'ticket', 3, 'BAD_SERIES']
  ];
  for (const [counters, series, deviceNo, message] of refused) {
    it(`${series} at ${counters[series]} on PC ${deviceNo} throws and keeps the counters`, () => {
      const before = structuredClone(counters);
      assert.throws(() => take(counters, series, deviceNo), {message});
      assert.deepEqual(counters, before);
    });
  }
});

describe('parse', () => {
  const cases = [
    [' pm-03-000017 ', {kind: 'patient', deviceNo: 3, seq: 17}],
    ['PR-99-999999', {kind: 'receipt', deviceNo: 99, seq: 999999}],
    ['pq-12-000001\n', {kind: 'queue', deviceNo: 12, seq: 1}], ['PM-3-000017', null],
    ['PM-03-00017', null], ['PX-03-000017', null], ['xPM-03-000017', null], ['PM-03-0000170', null],
    ['QNP1234567', null], ['HB-261008-A1B2C', null], ['DR-000017', null], ['PM-03-00001٧', null],
    ['', null], [null, null]
  ];
  for (const [text, want] of cases) {
    it(`${JSON.stringify(text)} gives ${JSON.stringify(want)}`, () => {
      assert.deepEqual(parse(text), want);
    });
  }

  it('isOurs needs the series and the PC', () => {
    assert.equal(isOurs('pb-05-000123', 'bill', 5), true);
    assert.equal(isOurs('PB-05-000123', 'receipt', 5), false);
    assert.equal(isOurs('PB-05-000123', 'bill', 6), false);
    assert.equal(isOurs('PB-5-000123', 'bill', 5), false);
  });
});

describe('typedNumber', () => {
  // [typed, fraction allowed, read as]
  const cases = [
    ['18', false, 18],    ['০', false, 0],
    ['১৮', false, 18],    ['১২৩৪৫৬৭৮৯০', false, 1234567890],
    ['0012', false, 12],  ['৫.৫', true, 5.5],
    ['37.5', true, 37.5], ['3৭.৫', true, 37.5],
    ['1e3', false, NaN],  ['1e3', true, NaN],
    ['0x64', false, NaN], ['+5', false, NaN],
    ['-3', true, NaN],    ['1.5', false, NaN],
    ['7,5', true, NaN],   ['৫,৫', true, NaN],
    ['.5', true, NaN],    ['5.', true, NaN],
    ['1.2.3', true, NaN], ['', false, NaN],
    [' 5', false, NaN],   ['Infinity', true, NaN],
    ['٣', false, NaN],    ['５', false, NaN],
  ];
  for (const [typed, fraction, want] of cases) {
    it(`${JSON.stringify(typed)}${fraction ? ' with a decimal point allowed' : ''} is ${want}`,
       () => {
         assert.ok(Object.is(typedNumber(typed, fraction), want));
       });
  }
});

describe('typedDate', () => {
  const TODAY = '2026-01-01';
  // [typed, read as: year-month-day, '' for nothing typed, null for no date]
  const cases = [
    ['25/03/1990', '1990-03-25'], ['03/04/1990', '1990-04-03'],
    ['3/4/1990', '1990-04-03'],   ['3.4.1990', '1990-04-03'],
    ['03-04-1990', '1990-04-03'], [' 03 / 04 / 1990 ', '1990-04-03'],
    ['৩/৪/১৯৯০', '1990-04-03'],   ['২৫/০৩/১৯৯০', '1990-03-25'],
    ['29/02/2024', '2024-02-29'], ['29/02/2000', '2000-02-29'],
    ['01/01/2026', '2026-01-01'], ['', ''],
    ['   ', ''],                  ['29/02/1900', null],
    ['29/02/2023', null],         ['31/04/2000', null],
    ['00/01/2000', null],         ['12/13/2000', null],
    ['12/00/2000', null],         ['02/01/2026', null],
    ['1990-04-03', null],         ['03/04/90', null],
    ['03041990', null],           ['3/4/1990 ', '1990-04-03'],
    ['+3/4/1990', null],          ['3/4/1990x', null],
  ];
  for (const [typed, want] of cases) {
    it(`${JSON.stringify(typed)} is ${JSON.stringify(want)}`, () => {
      assert.equal(typedDate(typed, TODAY), want);
    });
  }
});
