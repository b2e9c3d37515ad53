import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {billProblem, billTotal, lineFrom, shiftTally, taka, wireLines} from '../../offline/desk/lib/cash.js';

const xray = {
  id: 'p1',
  ref_kind: 'service',
  name: 'X-ray chest',
  price: 450
};

describe('lineFrom', () => {
  it('takes the item reference, price and name', () => {
    assert.deepEqual(
        lineFrom(xray, 2),
        {ref_kind: 'service', ref_id: 'p1', qty: 2, unit_price: 450, name: 'X-ray chest'});
    assert.equal(lineFrom(xray, 1000).qty, 1000);
  });

  for (const qty of [0, 1001, 1.5, -1, NaN, '2']) {
    it(`refuses the quantity ${qty}`, () => {
      assert.throws(() => lineFrom(xray, qty), {message: 'QTY_INVALID'});
    });
  }

  for (const price of [12.5, -1, '450', null]) {
    it(`refuses the price ${price}`, () => {
      assert.throws(() => lineFrom({...xray, price}, 1), {message: 'PRICE_INVALID'});
    });
  }
});

describe('bills', () => {
  const lines =
      [lineFrom(xray, 2), lineFrom({id: 'p2', ref_kind: 'lab', name: 'CBC', price: 300}, 1)];

  it('totals quantity times price', () => {
    assert.equal(billTotal(lines), 1200);
    assert.equal(billTotal([]), 0);
  });

  const problems = [
    [[], 0, 'NO_LINES'],
    [Array(41).fill(lines[0]), 0, 'TOO_MANY_LINES'],
    [Array(40).fill(lines[0]), 0, ''],
    [lines, 1.5, 'CASH_INVALID'],
    [lines, -1, 'CASH_INVALID'],
    [lines, 100000001, 'CASH_INVALID'],
    [lines, NaN, 'CASH_INVALID'],
    [lines, 1201, 'CASH_MORE_THAN_TOTAL'],
    [lines, 1200, ''],
    [lines, 0, ''],
  ];
  for (const [given, cash, want] of problems) {
    it(`${given.length} lines and cash ${cash}: ${want || 'no problem'}`, () => {
      assert.equal(billProblem(given, cash), want);
    });
  }

  it('sends no names', () => {
    assert.deepEqual(wireLines(lines), [
      {ref_kind: 'service', ref_id: 'p1', qty: 2, unit_price: 450},
      {ref_kind: 'lab', ref_id: 'p2', qty: 1, unit_price: 300},
    ]);
  });
});

describe('shiftTally', () => {
  const bill = (userId, state, body, answer = null) =>
      ({userId, state, answer, intent: {kind: 'bill', body}});
  const outbox = {
    items: [
      bill('u1', 'waiting', '{"cash":500}'),
      bill('u1', 'waiting', '{"cash":250}'),
      bill('u1', 'waiting', ''),  // form data not readable here
      bill('u1', 'attention', '{"cash":100}'),
      bill('u1', 'refused', '{"cash":40}'),
      bill('u1', 'applied', '', {result: {cash: 700}}),
      bill('u1', 'applied', '', {result: {}}),
      bill('u2', 'waiting', '{"cash":9999}'),
      {userId: 'u1', state: 'waiting', answer: null, intent: {kind: 'visit', body: '{"cash":1}'}},
    ],
  };

  it('sums the person\'s bills by where they stand', () => {
    assert.deepEqual(shiftTally(outbox, 'u1'), {
      waiting: {count: 3, cash: 750},
      attention: {count: 2, cash: 140},
      recorded: {count: 2, cash: 700},
    });
  });

  it('is all zero without an outbox', () => {
    const zero = {count: 0, cash: 0};
    assert.deepEqual(shiftTally(null, 'u1'), {waiting: zero, attention: zero, recorded: zero});
  });
});

describe('taka', () => {
  const cases = [
    [0, '৳0'],
    [7, '৳7'],
    [999, '৳999'],
    [1000, '৳1,000'],
    [99999, '৳99,999'],
    [100000, '৳1,00,000'],
    [1234567, '৳12,34,567'],
    [100000000, '৳10,00,00,000'],
    [1499.5, '৳1,500'],
    [NaN, '৳0'],
  ];
  for (const [amount, want] of cases) {
    it(`${amount} is ${want}`, () => assert.equal(taka(amount), want));
  }
});
