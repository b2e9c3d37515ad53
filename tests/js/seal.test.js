import assert from 'node:assert/strict';
import {createHash, createHmac, randomUUID} from 'node:crypto';
import {describe, it} from 'node:test';

import {enteredAtText, hex, hmacHex, makeIntent, makeProof, newKeyHex, proofText, SEAL_VERSION, sealText, sha256Hex, unhex, verifyIntent,} from '../../offline/desk/lib/seal.js';

// The server's side of the seal, written from the description of the text: nine lines, LF
// between them, the last being the SHA-256 of the body text; HMAC-SHA-256 under the key's bytes.
function serverSeal(deviceId, userId, userKeyHex, intent) {
  const digest = createHash('sha256').update(intent.body, 'utf8').digest('hex');
  const lines = [
    'tavrin-offline-v1', deviceId, userId, `${intent.counter}`, intent.key, intent.entered_at,
    intent.kind, intent.prev, digest
  ];
  return createHmac('sha256', Buffer.from(userKeyHex, 'hex'))
      .update(lines.join('\n'), 'utf8')
      .digest('hex');
}

function serverProof(deviceKeyHex, purpose, deviceId, userId, nonce, at) {
  const text = ['tavrin-offline-v1', purpose, deviceId, userId, nonce, at].join('\n');
  return createHmac('sha256', Buffer.from(deviceKeyHex, 'hex')).update(text, 'utf8').digest('hex');
}

const deviceId = randomUUID();
const userId = randomUUID();
const userKeyHex = newKeyHex();
const UPPER_ID = 'ABCDEF01-2345-4678-89AB-CDEF01234567';

function input(overrides = {}) {
  return {
    deviceId,
    userId,
    userKeyHex,
    counter: 1,
    key: randomUUID(),
    at: new Date('2026-10-08T03:09:38.123Z'),
    kind: 'registration',
    prev: '',
    body: {name: 'রহিম উদ্দিন', age: 41},
    ...overrides,
  };
}

describe('hex', () => {
  it('round-trips bytes as lower-case pairs', () => {
    const bytes = Uint8Array.from({length: 256}, (_, i) => i);
    const text = hex(bytes);
    assert.equal(text, Buffer.from(bytes).toString('hex'));
    assert.deepEqual(unhex(text), bytes);
    assert.equal(hex(bytes.buffer), text);
    assert.equal(hex(new Uint8Array(0)), '');
  });

  for (const bad of ['abc', 'zz', 'AB', '0g', ' 0', null, 12]) {
    it(`refuses ${JSON.stringify(bad)}`, () => {
      assert.throws(() => unhex(bad), {message: 'not hex'});
    });
  }
});

describe('digests', () => {
  it('agree with an independent SHA-256 and HMAC over UTF-8', async () => {
    const text = 'অফলাইন — 1';
    assert.equal(await sha256Hex(text), createHash('sha256').update(text, 'utf8').digest('hex'));
    const key = newKeyHex();
    assert.match(key, /^[0-9a-f]{64}$/);
    assert.notEqual(key, newKeyHex());
    assert.equal(
        await hmacHex(key, text),
        createHmac('sha256', Buffer.from(key, 'hex')).update(text, 'utf8').digest('hex'));
  });
});

describe('texts', () => {
  it('a first entry has an empty eighth line and exactly eight line feeds', () => {
    const text = sealText(deviceId, userId, 1, 'k', '2026-10-08T03:09:38.123Z', 'visit', '', 'd');
    assert.equal(text.split('\n').length, 9);
    assert.equal(text.match(/\n/g).length, 8);
    assert.equal(text.split('\n')[7], '');
    assert.equal(text.split('\n')[0], SEAL_VERSION);
    assert.ok(!text.endsWith('\n'));
  });

  it('the proof text has six lines', () => {
    assert.equal(proofText('copy', 'd', 'u', 'n', 'a'), 'tavrin-offline-v1\ncopy\nd\nu\nn\na');
  });

  it('enteredAtText writes milliseconds and Z, and refuses what is not a time', () => {
    assert.equal(enteredAtText(new Date(0)), '1970-01-01T00:00:00.000Z');
    for (const bad of [new Date(NaN), new Date('10000-01-01T00:00:00Z'), '2026-10-08', 0, null]) {
      assert.throws(() => enteredAtText(bad), {message: 'not a time'});
    }
  });
});

describe('makeIntent', () => {
  it('seals what the server recomputes', async () => {
    const made = await makeIntent(input());
    assert.deepEqual(
        Object.keys(made), ['counter', 'key', 'kind', 'entered_at', 'prev', 'body', 'seal']);
    assert.equal(made.entered_at, '2026-10-08T03:09:38.123Z');
    assert.equal(made.body, JSON.stringify({name: 'রহিম উদ্দিন', age: 41}));
    assert.equal(made.seal, serverSeal(deviceId, userId, userKeyHex, made));
    assert.equal(await verifyIntent(made, deviceId, userId, userKeyHex), true);
  });

  const refusals = [
    ['a device id in upper case', {deviceId: UPPER_ID}, 'ids are lower-case UUIDs'],
    ['a user id that is no UUID', {userId: 'someone'}, 'ids are lower-case UUIDs'],
    ['an entry key that is no UUID', {key: '1234'}, 'ids are lower-case UUIDs'],
    ['a short offline key', {userKeyHex: userKeyHex.slice(2)}, 'the offline key is 32 bytes'],
    [
      'an upper-case offline key', {userKeyHex: userKeyHex.toUpperCase().replace(/[0-9]/g, 'A')},
      'the offline key is 32 bytes'
    ],
    ['counter 0', {counter: 0}, 'the counter starts at 1'],
    ['counter 1.5', {counter: 1.5}, 'the counter starts at 1'],
    ['counter as text', {counter: '1'}, 'the counter starts at 1'],
    ['an unsafe counter', {counter: 2 ** 53}, 'the counter starts at 1'],
    ['a prev that is no seal', {prev: 'abc'}, 'the previous seal is a seal'],
    ['a kind of one letter', {kind: 'v'}, 'the kind is a lower-case word'],
    ['a kind with a digit first', {kind: '1visit'}, 'the kind is a lower-case word'],
    ['a kind in upper case', {kind: 'Visit'}, 'the kind is a lower-case word'],
    ['a kind with a line feed', {kind: 'visit\nbill'}, 'the kind is a lower-case word'],
    ['a kind of 41 letters', {kind: 'a'.repeat(41)}, 'the kind is a lower-case word'],
    ['an invalid date', {at: new Date('x')}, 'not a time'],
  ];
  for (const [name, overrides, message] of refusals) {
    it(`refuses ${name}`, async () => {
      await assert.rejects(makeIntent(input(overrides)), {message});
    });
  }

  it('takes kinds of 2 and 40 characters with "_"', async () => {
    for (const kind of ['ab', 'a'.repeat(39) + '_']) {
      const made = await makeIntent(input({kind}));
      assert.equal(made.seal, serverSeal(deviceId, userId, userKeyHex, made));
    }
  });
});

describe('verifyIntent', () => {
  const otherSeal = 'f'.repeat(64);
  const changes = [
    ['counter', (i) => ({...i, counter: i.counter + 1})],
    ['key', (i) => ({...i, key: randomUUID()})],
    ['kind', (i) => ({...i, kind: 'bill'})],
    ['entered_at', (i) => ({...i, entered_at: '2026-10-08T03:09:38.124Z'})],
    [
      'entered_at written without milliseconds', (i) => ({...i, entered_at: '2026-10-08T03:09:38Z'})
    ],
    ['prev', (i) => ({...i, prev: otherSeal})],
    ['body', (i) => ({...i, body: i.body.replace('41', '42')})],
    ['seal', (i) => ({...i, seal: i.seal.replace(/^./, (c) => (c === '0' ? '1' : '0'))})],
    ['seal in upper case', (i) => ({...i, seal: i.seal.toUpperCase()})],
    ['an invented field', (i) => ({...i, note: 'added later'})],
    ['a missing field', ({prev, ...rest}) => rest],
  ];
  for (const [name, change] of changes) {
    it(`does not verify a changed ${name}`, async () => {
      const made = await makeIntent(input({counter: 2, prev: 'a'.repeat(64)}));
      assert.equal(await verifyIntent(change(made), deviceId, userId, userKeyHex), false);
    });
  }

  it('does not verify under another PC, person or key', async () => {
    const made = await makeIntent(input());
    assert.equal(await verifyIntent(made, randomUUID(), userId, userKeyHex), false);
    assert.equal(await verifyIntent(made, deviceId, randomUUID(), userKeyHex), false);
    assert.equal(await verifyIntent(made, deviceId, userId, newKeyHex()), false);
    assert.equal(await verifyIntent(null, deviceId, userId, userKeyHex), false);
    assert.equal(await verifyIntent(made, deviceId, userId, 'zz'), false);
  });

  it('a seal over re-ordered lines is not the seal', async () => {
    const made = await makeIntent(input({kind: 'visit'}));
    const digest = createHash('sha256').update(made.body).digest('hex');
    const swapped = [
      'tavrin-offline-v1', userId, deviceId, '1', made.key, made.entered_at, made.kind, made.prev,
      digest
    ].join('\n');
    const forged =
        createHmac('sha256', Buffer.from(userKeyHex, 'hex')).update(swapped).digest('hex');
    assert.notEqual(forged, made.seal);
    assert.equal(await verifyIntent({...made, seal: forged}, deviceId, userId, userKeyHex), false);
  });

  it('an entry invented without the key does not verify', async () => {
    const made = await makeIntent(input());
    const invented = {
      ...made,
      key: randomUUID(),
      seal: createHash('sha256').update('x').digest('hex')
    };
    assert.equal(await verifyIntent(invented, deviceId, userId, userKeyHex), false);
  });
});

describe('makeProof', () => {
  const deviceKey = newKeyHex();
  it('gives the proof the server recomputes', async () => {
    const nonce = randomUUID();
    const proof = await makeProof(
        deviceKey, 'copy', deviceId, userId, nonce, new Date('2026-10-08T00:43:00Z'));
    assert.deepEqual(Object.keys(proof), ['nonce', 'at', 'proof']);
    assert.equal(proof.at, '2026-10-08T00:43:00.000Z');
    assert.equal(proof.nonce, nonce);
    assert.equal(proof.proof, serverProof(deviceKey, 'copy', deviceId, userId, nonce, proof.at));
  });

  const refusals = [
    [
      'a short device key', [deviceKey.slice(1), 'copy', deviceId, userId, randomUUID()],
      'the device key is 32 bytes'
    ],
    [
      'a nonce that is no UUID', [deviceKey, 'copy', deviceId, userId, 'n'],
      'ids are lower-case UUIDs'
    ],
    [
      'a device id in upper case', [deviceKey, 'copy', UPPER_ID, userId, randomUUID()],
      'ids are lower-case UUIDs'
    ],
    [
      'a purpose with a blank', [deviceKey, 'co py', deviceId, userId, randomUUID()],
      'the purpose is a lower-case word'
    ],
  ];
  for (const [name, args, message] of refusals) {
    it(`refuses ${name}`, async () => {
      await assert.rejects(makeProof(...args, new Date()), {message});
    });
  }

  it('refuses a time that is not one', async () => {
    await assert.rejects(
        makeProof(deviceKey, 'copy', deviceId, userId, randomUUID(), new Date(NaN)),
        {message: 'not a time'});
  });
});
