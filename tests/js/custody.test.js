import assert from 'node:assert/strict';
import {randomUUID} from 'node:crypto';
import {describe, it} from 'node:test';

import {COMMANDS, forget, nativeFrom, openCustody, PC_SLOT, personSecret, personSlot, protectionWords, slotOk, stopWords,} from '../../offline/desk/lib/custody.js';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);

// The shell's invoke function over an in-memory keychain, with failures the test switches on.
function shell(items = {}) {
  const keychain = new Map(Object.entries(items));
  const calls = [];
  const fx = {keychain, calls, refuse: new Set(), answer: undefined};
  fx.host = {
    tavrinShell: {
      invoke(command, args) {
        calls.push([command, args]);
        if (fx.refuse.has(command)) return Promise.reject('OS_STORE_REFUSED: keychain -128');
        if (command === COMMANDS.store) keychain.set(args.slot, args.secret);
        if (command === COMMANDS.remove) keychain.delete(args.slot);
        if (command === COMMANDS.fetch) {
          if (fx.answer !== undefined) return Promise.resolve(fx.answer);
          return Promise.resolve(keychain.get(args.slot) ?? null);
        }
        return Promise.resolve(null);
      },
    },
  };
  fx.native = nativeFrom(fx.host);
  return fx;
}

describe('slots', () => {
  const u = () => randomUUID();
  it('follows the native slot rule', () => {
    const good = `p-${u()}-${u()}-${u()}`;
    assert.equal(good.length, 112);
    for (const slot of [PC_SLOT, good]) assert.equal(slotOk(slot), true, slot);
    for (const slot
             of ['PC', 'pc ', good.toUpperCase(), good.slice(0, 111), `${good}0`,
                 `p-${u()}${u().slice(1)}--${u()}`, 'p-{x}', null, 3]) {
      assert.equal(slotOk(slot), false, String(slot));
    }
  });
  it('personSlot refuses ids that break the rule', () => {
    const [h, d, p] = [u(), u(), u()];
    assert.equal(personSlot(h, d, p), `p-${h}-${d}-${p}`);
    assert.throws(() => personSlot(h.toUpperCase(), d, p), /^Error: BAD_SLOT$/);
  });
});

describe('nativeFrom', () => {
  it('is null without an invoke function', () => {
    for (const host of [{}, {tavrinShell: {}}, {tavrinShell: {invoke: 'x'}}, null, undefined]) {
      assert.equal(nativeFrom(host), null);
    }
  });
  it('checks before it calls and reads answers strictly', async () => {
    const fx = shell();
    await assert.rejects(fx.native.store('nope', 'A'.repeat(64)), /BAD_SECRET/);
    await assert.rejects(fx.native.store('nope', A), /BAD_SLOT/);
    await assert.rejects(fx.native.fetch('PC'), /BAD_SLOT/);
    await assert.rejects(fx.native.remove('PC'), /BAD_SLOT/);
    assert.deepEqual(fx.calls, []);
    await fx.native.store(PC_SLOT, A);
    assert.deepEqual(fx.calls[0], [COMMANDS.store, {slot: 'pc', secret: A}]);
    assert.equal(await fx.native.fetch(PC_SLOT), A);
    for (const bad of [A.toUpperCase(), 'ab', 5, {}]) {
      fx.answer = bad;
      await assert.rejects(fx.native.fetch(PC_SLOT), /OS_STORE_UNREADABLE/);
    }
    fx.answer = undefined;
    await fx.native.remove(PC_SLOT);
    assert.equal(await fx.native.fetch(PC_SLOT), null);
    fx.refuse.add(COMMANDS.fetch);
    await assert.rejects(fx.native.fetch(PC_SLOT), (e) => e === 'OS_STORE_REFUSED: keychain -128');
    assert.deepEqual(new Set(fx.calls.map(([c]) => c)), new Set(Object.values(COMMANDS)));
  });
});

describe('openCustody', () => {
  const os = {v: 1, mode: 'os'};
  const webview = {v: 1, mode: 'webview'};
  const cases = [
    // [name, marker, legacyKey, keychain (null: no native side), refused command, outcome]
    ['1 os store in a plain browser', os, false, null, null, {state: 'missing', why: 'NO_NATIVE'}],
    [
      '2 os store, fetch fails', os, true, {pc: A}, COMMANDS.fetch,
      {state: 'missing', why: 'OS_STORE_ERROR'}
    ],
    [
      '3 os store with its key', os, false, {pc: A}, null,
      {state: 'os', secretHex: A, fresh: false, marker: os}
    ],
    ['4 os store, key gone', os, false, {}, null, {state: 'missing', why: 'KEY_GONE'}],
    [
      '5 webview marker', webview, false, {pc: A}, null,
      {state: 'webview', fresh: false, marker: webview}
    ],
    [
      '5 legacy key without a marker', null, true, {pc: A}, null,
      {state: 'webview', fresh: false, marker: webview}
    ],
    [
      '5 odd marker with a legacy key', {v: 1, mode: 'x'}, true, null, null,
      {state: 'webview', fresh: false, marker: webview}
    ],
    [
      '6 new store in a plain browser', null, false, null, null,
      {state: 'webview', fresh: true, marker: webview}
    ],
    [
      '7 new store, fetch fails', null, false, {}, COMMANDS.fetch,
      {state: 'missing', why: 'NATIVE_FAILED'}
    ],
    [
      '8 new store, a secret is there', {v: 1, mode: 'x'}, false, {pc: A}, null,
      {state: 'os', secretHex: A, fresh: true, marker: os}
    ],
    [
      '9 new store, store refused', null, false, {}, COMMANDS.store,
      {state: 'missing', why: 'NATIVE_FAILED'}
    ],
  ];
  for (const [name, marker, legacy, items, refused, outcome] of cases) {
    it(name, async () => {
      const fx = items === null ? null : shell(items);
      if (refused) fx.refuse.add(refused);
      const before = fx && new Map(fx.keychain);
      const got = await openCustody(marker, legacy, fx?.native ?? null, () => B);
      assert.deepEqual(got, outcome);
      // Nothing but rule 9 ever writes, and nothing ever removes.
      if (fx) assert.deepEqual(fx.keychain, before);
      if (fx) assert.ok(fx.calls.every(([c]) => c !== COMMANDS.remove));
    });
  }
  it('9 makes, keeps and reads back a new secret', async () => {
    const fx = shell();
    const got = await openCustody(null, false, fx.native, () => B);
    assert.deepEqual(got, {state: 'os', secretHex: B, fresh: true, marker: os});
    assert.deepEqual(fx.calls.map(([c]) => c), [COMMANDS.fetch, COMMANDS.store, COMMANDS.fetch]);
    assert.equal(fx.keychain.get('pc'), B);
  });
  it('9 refuses a secret that does not come back the same', async () => {
    const fx = shell();
    const native = {...fx.native, fetch: async (slot) => (fx.keychain.has(slot) ? A : null)};
    assert.deepEqual(
        await openCustody(null, false, native, () => B), {state: 'missing', why: 'NATIVE_FAILED'});
  });
});

describe('personSecret and forget', () => {
  const slot = personSlot(randomUUID(), randomUUID(), randomUUID());
  it('is null in the weaker mode and an error without a native side', async () => {
    assert.equal(await personSecret(shell().native, 'webview', slot), null);
    await assert.rejects(personSecret(null, 'os', slot), /^Error: OS_STORE_ERROR$/);
  });
  it('reuses a secret and never overwrites it', async () => {
    const fx = shell({[slot]: A});
    assert.equal(await personSecret(fx.native, 'os', slot, () => B), A);
    assert.deepEqual(fx.calls.map(([c]) => c), [COMMANDS.fetch]);
  });
  it('makes a new one only for an empty slot, read back', async () => {
    const fx = shell();
    assert.equal(await personSecret(fx.native, 'os', slot, () => B), B);
    assert.equal(fx.keychain.get(slot), B);
    for (const command of [COMMANDS.fetch, COMMANDS.store]) {
      const failing = shell();
      failing.refuse.add(command);
      await assert.rejects(personSecret(failing.native, 'os', slot, () => B), /OS_STORE_ERROR/);
    }
    const lying = {...shell().native, store: async () => {}, fetch: async () => null};
    await assert.rejects(personSecret(lying, 'os', slot, () => B), /OS_STORE_ERROR/);
  });
  it('forget counts what was not removed and tries every slot', async () => {
    const fx = shell({pc: A, [slot]: B});
    assert.equal(await forget(null, ['pc']), 0);
    assert.equal(await forget(fx.native, ['PC', slot, 'pc']), 1);
    assert.equal(fx.keychain.size, 0);
    fx.refuse.add(COMMANDS.remove);
    assert.equal(await forget(fx.native, ['pc', slot]), 2);
  });
});

describe('texts', () => {
  it('the weaker line for every mode but os', () => {
    assert.match(protectionWords('os').en, /^Protection on this PC/);
    for (const mode of ['webview', null, 'x']) {
      assert.match(protectionWords(mode).en, /^WEAKER PROTECTION ON THIS PC\./);
      assert.match(
          protectionWords(mode).bn,
          /^এই পিসিতে সুরক্ষা দুর্বল।/);
    }
  });
  it('a stop text for every reason', () => {
    assert.match(stopWords('NATIVE_FAILED').title.en, /credential store did not answer/);
    assert.equal(stopWords('KEY_MISMATCH'), stopWords('STORE_UNREADABLE'));
    for (const why of ['NO_NATIVE', 'OS_STORE_ERROR', 'KEY_GONE']) {
      assert.match(stopWords(why).what.en, /^Its key is kept/);
      for (const part of ['title', 'what', 'todo']) assert.ok(stopWords(why)[part].bn.length > 10);
    }
  });
});
