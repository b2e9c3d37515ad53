import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {answerFits, lastCounter} from '../../offline/desk/lib/handoff.js';

const ID = '0b6f2a52-3c1d-4f7e-9a10-5d2c8e4b7a01';
const NOW = '2026-10-08T03:00:00.000Z';
const SETTINGS = {
  max_skew_seconds: 300,
  max_offline_hours: 72
};

// Sound answers as the server gives them; each case below changes one field of one of them.
const SOUND = {
  claim: {
    device_id: ID,
    device_no: 3,
    name: 'Front desk',
    desk: 'OPD',
    kinds: ['bill'],
    hospital_id: ID,
    hospital_name: 'Dhaka General',
    settings: SETTINGS,
    server_now: NOW
  },
  enrol: {
    me: {id: ID, name: 'Nasrin Akter'},
    kinds: ['vitals'],
    unlock_until: NOW,
    last_counter: 4,
    settings: SETTINGS,
    server_now: NOW
  },
  renew: {unlock_until: NOW, server_now: NOW},
  copy: {
    taken_at: NOW,
    valid_until: NOW,
    patients: [
      {id: 'p1', name: 'Karim', tavrin_id: 'TV-1', sex: 'M', birth_year: 1980, phone_tail: '11'}
    ],
    doctors: [{id: 'd1', name: 'Dr. Haque', fee: 800}],
    prices: [{id: 'x1', name: 'CBC', price: 450}],
    tests: [{id: 't1', name: 'CBC', category: 'blood'}],
    consults: [],
    inpatients: []
  },
  sync: {
    server_now: NOW,
    unlock_until: NOW,
    chain_broken: true,
    retried: [],
    results: [
      {
        key: ID,
        status: 'applied',
        result: {provisional_no: 'PM-03-000001', tavrin_id: 'TV-1', receipts: [{receipt_no: 'R-1'}]}
      },
      {key: ID, status: 'held', reason: 'chain'}
    ]
  },
};

describe('answerFits', () => {
  for (const [op, data] of Object.entries(SOUND)) {
    it(`a sound ${op} answer fits`, () => assert.equal(answerFits(op, data), true));
  }

  // [op, the changed fields, fits]
  const cases = [
    ['claim', {kinds: undefined, settings: undefined, name: undefined}, true],
    ['claim', {device_no: '7'}, true],
    ['claim', {device_no: 0}, false],
    ['claim', {device_no: 100}, false],
    ['claim', {device_no: 2.5}, false],
    ['claim', {device_no: {}}, false],
    ['claim', {device_id: 'PC-1'}, false],
    ['claim', {hospital_id: ID.toUpperCase()}, false],
    ['claim', {name: ['x']}, false],
    ['claim', {kinds: 'bill'}, false],
    ['claim', {kinds: [{}]}, false],
    ['claim', {settings: []}, false],
    ['claim', {settings: {max_skew_seconds: '300'}}, false],
    ['claim', {settings: {max_offline_hours: -1}}, false],
    ['enrol', {last_counter: undefined}, true],
    ['enrol', {last_counter: 'x'}, true],
    ['enrol', {last_counter: -1}, false],
    ['enrol', {last_counter: 1.5}, false],
    // The next entry's counter must still be a safe whole number.
    ['enrol', {last_counter: Number.MAX_SAFE_INTEGER - 1}, true],
    ['enrol', {last_counter: Number.MAX_SAFE_INTEGER}, false],
    ['enrol', {last_counter: 2 ** 53}, false],
    ['enrol', {last_counter: '57'}, true],
    ['enrol', {last_counter: String(Number.MAX_SAFE_INTEGER)}, false],
    ['enrol', {last_counter: [Number.MAX_SAFE_INTEGER]}, false],
    ['enrol', {last_counter: JSON.parse('1e400')}, false],
    ['enrol', {me: {id: ID}}, false],
    ['enrol', {me: {id: 7, name: 'N'}}, false],
    ['enrol', {me: null}, false],
    ['enrol', {unlock_until: undefined}, false],
    ['enrol', {unlock_until: 'soon'}, false],
    ['enrol', {server_now: {}}, false],
    ['renew', {unlock_until: {at: 1}}, false],
    ['renew', {unlock_until: 12}, false],
    ['renew', {unlock_until: 'x'.repeat(5000)}, false],
    ['renew', {server_now: undefined}, true],
    ['copy', {valid_until: 'someday'}, true],
    ['copy', {consults: undefined}, true],
    ['copy', {ok: false, hint: 'Limit reached.'}, true],
    ['copy', {ok: false, hint: {}}, false],
    ['copy', {patients: {}}, false],
    ['copy', {patients: [null]}, false],
    ['copy', {patients: [{id: 'p1', name: {first: 'K'}}]}, false],
    ['copy', {patients: [{id: 'p1', name: 'K', birth_year: '1980'}]}, false],
    ['copy', {prices: [{id: 'x', name: 'CBC', price: [450]}]}, false],
    ['copy', {doctors: [{id: 'd', name: 'D', fee: Infinity}]}, false],
    ['copy', {taken_at: 5}, false],
    ['sync', {results: undefined, unlock_until: undefined, chain_broken: undefined}, true],
    ['sync', {results: {}}, false],
    ['sync', {results: [{status: 'applied'}]}, false],
    ['sync', {results: [{key: ID, status: {}}]}, false],
    ['sync', {results: [{key: ID, status: 'applied', result: {tavrin_id: {}}}]}, false],
    ['sync', {results: [{key: ID, status: 'applied', result: {receipts: 'R-1'}}]}, false],
    [
      'sync', {retried: [{key: ID, status: 'applied', result: {receipts: [{receipt_no: []}]}}]},
      false
    ],
    ['sync', {unlock_until: {}}, false],
    ['sync', {chain_broken: false}, true],
    ['sync', {chain_broken: 'false'}, false],
    ['sync', {chain_broken: 1}, false],
  ];
  for (const [op, change, fits] of cases) {
    it(`${op} with ${JSON.stringify(change)} ${fits ? 'fits' : 'is refused'}`, () => {
      assert.equal(answerFits(op, {...SOUND[op], ...change}), fits);
    });
  }

  it('an answer that is no object, or of an operation the desk does not know, is refused', () => {
    for (const data of [null, [], 'x', 3]) assert.equal(answerFits('renew', data), false);
    assert.equal(answerFits('delete', {}), false);
  });
});

describe('lastCounter', () => {
  it('reads a number or a text of one, and anything else as 0', () => {
    const cases = [[57, 57], ['57', 57], [undefined, 0], [null, 0], ['x', 0], [true, 0], [{}, 0]];
    for (const [given, want] of cases) assert.equal(lastCounter(given), want, JSON.stringify(given));
  });
});
