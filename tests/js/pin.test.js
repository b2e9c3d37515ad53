import assert from 'node:assert/strict';
import {createCipheriv, pbkdf2Sync, randomBytes} from 'node:crypto';
import {describe, it} from 'node:test';

import {attemptGate, boxOpen, boxSeal, lockedUntil, MINUTE, openVault, PBKDF2_ITERATIONS, PIN_LOCK_AFTER, pinLocked, pinProblem, sealVault, WAIT_MINUTES,} from '../../offline/desk/lib/pin.js';
import {newKeyHex} from '../../offline/desk/lib/seal.js';

const FAST = 1000;  // iterations for the tests that are not about the count itself

function secrets() {
  return {userKey: newKeyHex(), deviceKey: newKeyHex(), dataKey: newKeyHex()};
}

// A vault sealed the way the format describes, without the module.
function handSealed(pin, content, iterations) {
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key =
      pbkdf2Sync(Buffer.from(pin.normalize('NFKC'), 'utf8'), salt, iterations, 32, 'sha256');
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const sealed = Buffer.concat(
      [cipher.update(JSON.stringify(content), 'utf8'), cipher.final(), cipher.getAuthTag()]);
  return {
    v: 1,
    salt: salt.toString('hex'),
    iterations,
    iv: iv.toString('hex'),
    sealed: sealed.toString('hex')
  };
}

describe('pinProblem', () => {
  const cases = [
    ['12345', 'too_short'],   ['', 'too_short'],
    ['123456', 'too_simple'], ['654321', 'too_simple'],
    ['890123', 'too_simple'], ['210987', 'too_simple'],
    ['777777', 'too_simple'], ['1234567890', 'too_simple'],
    ['123457', ''],           ['193456', ''],
    ['482915', ''],           ['abcdefg', 'too_short'],
    ['abcdefgh', ''],         ['১২৩৪৫৬', 'too_short'],
    ['১২৩৪৫৬৭৮', ''],         ['４８２９１５', 'too_short'],
    ['12345 ', 'too_short'],  ['😀😀😀😀', ''],
    ['😀😀😀', 'too_short'],     [null, 'too_short']
  ];
  for (const [pin, want] of cases) {
    it(`${JSON.stringify(pin)} gives ${JSON.stringify(want)}`, () => {
      assert.equal(pinProblem(pin), want);
    });
  }
});

describe('vault', () => {
  it('opens with its PIN at the full count and keeps nothing that could be compared', async () => {
    const inside = {...secrets(), earlierUserKey: newKeyHex()};
    const vault = await sealVault('482915', inside);
    assert.deepEqual(Object.keys(vault), ['v', 'salt', 'iterations', 'iv', 'sealed']);
    assert.equal(vault.v, 1);
    assert.equal(vault.iterations, PBKDF2_ITERATIONS);
    assert.equal(PBKDF2_ITERATIONS, 600000);
    assert.match(vault.salt, /^[0-9a-f]{32}$/);
    assert.match(vault.iv, /^[0-9a-f]{24}$/);
    assert.match(vault.sealed, /^[0-9a-f]+$/);
    assert.equal(vault.sealed.length, 2 * (Buffer.byteLength(JSON.stringify(inside)) + 16));
    assert.deepEqual(await openVault('482915', vault), inside);
    await assert.rejects(openVault('482916', vault), {message: 'PIN_WRONG'});
  });

  it('gives PIN_WRONG for any other PIN and any damage', async () => {
    const vault = await sealVault('correct horse', secrets(), FAST);
    const flip = (text) => text.replace(/^./, (c) => (c === '0' ? '1' : '0'));
    const wrong = [
      ['another PIN', 'correct hors', vault],
      ['the PIN in upper case', 'CORRECT HORSE', vault],
      ['no PIN', undefined, vault],
      ['a changed byte', 'correct horse', {...vault, sealed: flip(vault.sealed)}],
      ['a cut tag', 'correct horse', {...vault, sealed: vault.sealed.slice(0, -2)}],
      ['another salt', 'correct horse', {...vault, salt: flip(vault.salt)}],
      ['another IV', 'correct horse', {...vault, iv: flip(vault.iv)}],
      ['another count', 'correct horse', {...vault, iterations: FAST + 1}],
      ['a count of 0', 'correct horse', {...vault, iterations: 0}],
      ['bad hex', 'correct horse', {...vault, iv: vault.iv.toUpperCase() + 'Z'}],
      ['no vault', 'correct horse', null],
    ];
    for (const [name, pin, damaged] of wrong) {
      await assert.rejects(openVault(pin, damaged), {message: 'PIN_WRONG'}, name);
    }
  });

  it('opens a vault sealed by hand with the count it carries', async () => {
    const inside = secrets();
    assert.deepEqual(await openVault('482915', handSealed('482915', inside, 1234)), inside);
  });

  it('refuses a bad key inside even with the right PIN', async () => {
    const bad = [
      ['dataKey', (k) => k.replace(/[a-f]/, 'A')], ['userKey', (k) => k.slice(2)],
      ['deviceKey', () => undefined]
    ];
    for (const [field, spoil] of bad) {
      const inside = secrets();
      inside[field] = spoil(inside[field]);
      await assert.rejects(
          openVault('482915', handSealed('482915', inside, FAST)), {message: 'PIN_WRONG'}, field);
    }
    await assert.rejects(
        openVault('482915', handSealed('482915', ['x'], FAST)), {message: 'PIN_WRONG'});
  });

  it('derives the same key from full-width and ASCII digits', async () => {
    const inside = secrets();
    const vault = await sealVault('４８２９１５７８', inside, FAST);
    assert.deepEqual(await openVault('48291578', vault), inside);
    assert.deepEqual(await openVault('482915', await sealVault('482915', inside, FAST)), inside);
  });

  it('refuses a weak PIN and secrets it could not open again', async () => {
    for (const pin of ['123456', '12345', 'short']) {
      await assert.rejects(sealVault(pin, secrets(), FAST), {message: 'PIN_WEAK'});
    }
    await assert.rejects(
        sealVault('482915', {...secrets(), dataKey: 'AB'.repeat(32)}, FAST),
        {message: 'BAD_SECRETS'});
    await assert.rejects(sealVault('482915', secrets(), 0), {message: 'BAD_ITERATIONS'});
  });
});

describe('wrong-PIN gate', () => {
  const t = Date.parse('2026-10-08T03:00:00.000Z');
  const waits = [
    [0, 0], [1, 0], [2, 0], [3, 30000], [4, MINUTE], [5, 5 * MINUTE], [6, 15 * MINUTE],
    [7, 30 * MINUTE], [8, 60 * MINUTE], [9, 120 * MINUTE]
  ];
  for (const [wrong, wait] of waits) {
    it(`after ${wrong} wrong PINs the wait is ${wait / 1000} s`, () => {
      assert.equal(lockedUntil(wrong, t), wait === 0 ? 0 : t + wait);
      assert.equal(pinLocked(wrong), false);
      if (wait === 0) {
        assert.deepEqual(attemptGate(wrong, t, t), {state: 'open', untilMs: 0});
      } else {
        assert.deepEqual(attemptGate(wrong, t, t + wait - 1), {state: 'wait', untilMs: t + wait});
        assert.deepEqual(attemptGate(wrong, t, t + wait), {state: 'open', untilMs: 0});
      }
    });
  }

  it('locks from 10 wrong PINs on', () => {
    assert.equal(PIN_LOCK_AFTER, 10);
    assert.deepEqual(WAIT_MINUTES, [0, 0, 0, 0.5, 1, 5, 15, 30, 60, 120]);
    for (const wrong of [10, 11, 50]) {
      assert.equal(pinLocked(wrong), true);
      assert.deepEqual(
          attemptGate(wrong, t, t + 365 * 24 * 60 * MINUTE), {state: 'locked', untilMs: Infinity});
    }
  });

  it('starts the whole wait again when the clock was put back', () => {
    assert.deepEqual(attemptGate(5, t, t - 1000), {state: 'wait', untilMs: t - 1000 + 300000});
    assert.deepEqual(attemptGate(2, t, t - 1000), {state: 'open', untilMs: 0});
  });
});

describe('data-key boxes', () => {
  it('open under their key only', async () => {
    const key = newKeyHex();
    const value = {name: 'রহিম', n: [1, 2, 3], none: null};
    const box = await boxSeal(key, value);
    assert.deepEqual(Object.keys(box), ['iv', 'sealed']);
    assert.match(box.iv, /^[0-9a-f]{24}$/);
    assert.deepEqual(await boxOpen(key, box), value);
    assert.notEqual((await boxSeal(key, value)).iv, box.iv);
    assert.equal(await boxOpen(key, await boxSeal(key, '')), '');
    await assert.rejects(boxOpen(newKeyHex(), box));
    // The tag's last byte changed, whatever it was.
    const changed = box.sealed.replace(/.$/, (c) => (c === '0' ? '1' : '0'));
    await assert.rejects(boxOpen(key, {...box, sealed: changed}));
    await assert.rejects(boxSeal(key.slice(32), value), {message: 'BAD_KEY'});
    await assert.rejects(boxSeal(key, undefined), {message: 'NOT_JSON'});
  });
});
