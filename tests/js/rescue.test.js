import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {openRescue, readCode, rescueFileName, rescuePayload, sealRescue, unsentCount, wipeDecision} from '../../offline/desk/lib/rescue.js';

const device = {
  deviceId: '0b6f6f3e-1111-4222-8333-444455556666',
  deviceNo: 3,
  name: 'Front desk',
  desk: 'OPD',
  kinds: ['visit', 'bill'],
  hospitalId: '9a9a9a9a-1111-4222-8333-444455556666',
  hospitalName: 'Dhaka General',
  portal: 'https://hospital.tavrin.net',
  deviceKey: 'ab'.repeat(32),
  settings: {max_skew_seconds: 300, max_offline_hours: 72},
};
const vault = {
  v: 1,
  salt: '00'.repeat(16),
  iterations: 600000,
  iv: '11'.repeat(12),
  sealed: 'ff'
};
const people = [{userId: 'u1', name: 'Asha', kinds: ['bill'], vault, wrong: 2, lastWrongMs: 5}];
const stored = {
  deviceId: device.deviceId,
  items: [
    {
      userId: 'u1',
      state: 'waiting',
      intent: {kind: 'bill', body: ''},
      body: {iv: 'aa', sealed: 'bb'}
    },
    {userId: 'u2', state: 'waiting', intent: {kind: 'visit', body: ''}, body: null},
    {userId: 'u1', state: 'applied', intent: {kind: 'bill', body: ''}, body: null},
  ],
};
const at = Date.UTC(2026, 9, 8, 3, 9, 38, 123);

describe('the wipe rule', () => {
  it('counts waiting entries of everybody', () => {
    assert.equal(unsentCount(stored), 2);
    assert.equal(unsentCount(null), 0);
  });

  it('asks for the file first only with unsent entries', () => {
    const unsent = wipeDecision('revoked', 2);
    assert.equal(unsent.exportFirst, true);
    assert.match(unsent.notice.en, / 2 entries made here were never sent\./);
    assert.match(unsent.notice.bn, /এখানে তোলা 2টি এন্ট্রি/);
    const none = wipeDecision('revoked', 0);
    assert.equal(none.exportFirst, false);
    assert.match(none.notice.en, /Nothing made here is unsent\./);
    assert.throws(() => wipeDecision('tidy', 0), {message: 'WIPE_REASON'});
  });
});

describe('the rescue payload', () => {
  it('holds the device without its key, the vaults as stored and the outbox', () => {
    const payload = rescuePayload(device, people, stored, at);
    assert.deepEqual(Object.keys(payload), ['v', 'kind', 'made_at', 'device', 'people', 'outbox']);
    assert.equal(payload.made_at, '2026-10-08T03:09:38.123Z');
    assert.equal(payload.kind, 'tavrin-offline-desk-rescue');
    assert.equal('deviceKey' in payload.device, false);
    assert.doesNotMatch(JSON.stringify(payload), new RegExp(device.deviceKey));
    assert.deepEqual(Object.keys(payload.device), [
      'deviceId', 'deviceNo', 'name', 'desk', 'kinds', 'hospitalId', 'hospitalName', 'portal',
      'settings'
    ]);
    assert.deepEqual(payload.people, [{userId: 'u1', name: 'Asha', vault}]);
    assert.deepEqual(payload.outbox, stored);
    assert.equal(rescuePayload(null, [], null, at).outbox, null);
  });
});

describe('sealing and opening', () => {
  it('opens with its own code, typed any way, and with no other', async () => {
    const payload = rescuePayload(device, people, stored, at);
    const first = await sealRescue(payload);
    const second = await sealRescue(payload);
    assert.match(first.code, /^[0-9A-F]{4}(-[0-9A-F]{4}){15}$/);
    assert.equal(first.code.length, 79);
    assert.notEqual(first.code, second.code);
    const file = JSON.parse(first.file);
    assert.deepEqual(Object.keys(file), ['v', 'kind', 'iv', 'sealed']);
    assert.match(file.iv, /^[0-9a-f]{24}$/);
    assert.match(file.sealed, /^[0-9a-f]+$/);
    assert.notEqual(file.iv, JSON.parse(second.file).iv);
    assert.doesNotMatch(first.file, /Front desk/);

    assert.deepEqual(await openRescue(first.file, first.code), payload);
    const typed = ` ${first.code.toLowerCase().replaceAll('-', ' ')}\n`;
    assert.deepEqual(await openRescue(first.file, typed), payload);
    await assert.rejects(openRescue(first.file, second.code), {message: 'RESCUE_NOT_OPENED'});
    await assert.rejects(openRescue(second.file, first.code), {message: 'RESCUE_NOT_OPENED'});
  });

  it('refuses a changed file or a code of the wrong length with one error', async () => {
    const {file, code} = await sealRescue(rescuePayload(device, people, stored, at));
    const outer = JSON.parse(file);
    const flip = (text, at) =>
        text.slice(0, at) + (text[at] === '0' ? '1' : '0') + text.slice(at + 1);
    const broken = [
      [
        'a changed byte of sealed', JSON.stringify({...outer, sealed: flip(outer.sealed, 10)}), code
      ],
      ['a changed iv', JSON.stringify({...outer, iv: flip(outer.iv, 0)}), code],
      ['another kind', JSON.stringify({...outer, kind: 'other'}), code],
      ['another version', JSON.stringify({...outer, v: 2}), code],
      ['not JSON', file.slice(1), code],
      ['63 digits', file, code.slice(0, -1)],
      ['65 digits', file, code + 'A'],
      ['no code', file, null],
    ];
    for (const [what, text, given] of broken) {
      await assert.rejects(openRescue(text, given), {message: 'RESCUE_NOT_OPENED'}, what);
    }
  });

  it('reads a code back to 64 lower-case digits or refuses it', () => {
    assert.equal(readCode('AB-cd '.repeat(16)), 'abcd'.repeat(16));
    assert.throws(() => readCode('A'.repeat(63)), {message: 'RESCUE_CODE_INVALID'});
    assert.throws(() => readCode('g'.repeat(64)), {message: 'RESCUE_CODE_INVALID'});
  });
});

describe('rescueFileName', () => {
  const cases = [
    [3, at, 'tavrin-offline-desk-PC03-2026-10-08T0309.tavrin-rescue'],
    [42, Date.UTC(2026, 0, 1, 23, 59), 'tavrin-offline-desk-PC42-2026-01-01T2359.tavrin-rescue'],
    [null, at, 'tavrin-offline-desk-PC00-2026-10-08T0309.tavrin-rescue'],
  ];
  for (const [no, time, want] of cases) {
    it(`PC ${no} gives ${want}`, () => {
      assert.equal(rescueFileName(no, time), want);
      assert.doesNotMatch(want, /:/);
    });
  }
  it('writes UTC, not Dhaka time', () => {
    // 20:30 UTC is 02:30 of the next day in Dhaka.
    assert.equal(
        rescueFileName(1, new Date('2026-10-08T20:30:00Z')),
        'tavrin-offline-desk-PC01-2026-10-08T2030.tavrin-rescue');
  });
});
