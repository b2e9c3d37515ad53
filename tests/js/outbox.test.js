import assert from 'node:assert/strict';
import {createHash, createHmac, randomUUID} from 'node:crypto';
import {describe, it} from 'node:test';

import {absorb, BATCH, batchFor, counts, emptyOutbox, isLast, nextCall, prune, realNumber, reenrol, reenrolledFor, stage, storeBody, waitingOthers,} from '../../offline/desk/lib/outbox.js';
import {newKeyHex} from '../../offline/desk/lib/seal.js';

const DEVICE = randomUUID();
const T0 = Date.parse('2026-10-08T03:00:00.000Z');

function person() {
  return {userId: randomUUID(), userKeyHex: newKeyHex()};
}

// The server's recomputation, from the description of the seal text.
function serverSeal(userId, userKeyHex, intent) {
  const digest = createHash('sha256').update(intent.body, 'utf8').digest('hex');
  const text = [
    'tavrin-offline-v1', DEVICE, userId, String(intent.counter), intent.key, intent.entered_at,
    intent.kind, intent.prev, digest
  ].join('\n');
  return createHmac('sha256', Buffer.from(userKeyHex, 'hex')).update(text, 'utf8').digest('hex');
}

let clock = 0;
async function add(outbox, who, n = 1, body = {
  n: 1
}) {
  let box = outbox;
  for (let i = 0; i < n; i++) {
    ({outbox: box} =
         await stage(box, who, 'visit', body, `line ${i}`, new Date(T0 + clock++), randomUUID()));
  }
  return box;
}

// An outbox as plain data, as it is stored or compared: its item list as an array.
function asData(outbox) {
  return {...outbox, items: [...outbox.items]};
}

function mine(outbox, userId) {
  return outbox.items.filter((item) => item.userId === userId);
}

function answersFor(intents, status = 'applied') {
  return intents.map((intent) => ({key: intent.key, status}));
}

describe('stage', () => {
  it('links one chain per person, each verifiable by the server', async () => {
    const a = person();
    const b = person();
    const empty = emptyOutbox(DEVICE);
    let box = await add(empty, a, 2);
    box = await add(box, b);
    assert.deepEqual(asData(empty), asData(emptyOutbox(DEVICE)));
    const [a1, a2] = mine(box, a.userId).map((item) => item.intent);
    const [b1] = mine(box, b.userId).map((item) => item.intent);
    assert.deepEqual([a1.counter, a2.counter, b1.counter], [1, 2, 1]);
    assert.equal(a1.prev, '');
    assert.equal(a2.prev, a1.seal);
    assert.equal(b1.prev, '');
    for (const [who, intent] of [[a, a1], [a, a2], [b, b1]]) {
      assert.equal(intent.seal, serverSeal(who.userId, who.userKeyHex, intent));
    }
    assert.deepEqual(box.counters, {[a.userId]: 2, [b.userId]: 1});
    assert.deepEqual(box.chains, {[a.userId]: a2.seal, [b.userId]: b1.seal});
    const print = createHash('sha256').update(a.userKeyHex).digest('hex');
    assert.equal(box.keys[a.userId], print);
    assert.deepEqual(box.items.map((item) => item.state), ['waiting', 'waiting', 'waiting']);
  });

  it('keeps every earlier outbox as it was while a line of stages grows', async () => {
    const a = person();
    const b = person();
    const boxes = [emptyOutbox(DEVICE)];
    for (let i = 0; i < 6; i++) boxes.push(await add(boxes.at(-1), i % 2 ? a : b));
    const snapshots = boxes.map((box) => structuredClone(asData(box)));
    // Two branches off one earlier outbox, then more stages onto the newest.
    const branchA = await add(boxes[3], a);
    const branchB = await add(boxes[3], b);
    const longer = await add(boxes.at(-1), a, 3);
    boxes.forEach((box, i) => assert.deepEqual(asData(box), snapshots[i], `outbox ${i}`));
    assert.deepEqual(boxes.map((box) => box.items.length), [0, 1, 2, 3, 4, 5, 6]);
    assert.equal(branchA.items.length, 4);
    assert.equal(branchB.items.length, 4);
    assert.notEqual(branchA.items.at(3).userId, branchB.items.at(3).userId);
    assert.equal(longer.items.length, 9);
    assert.deepEqual(longer.items.slice(0, 6), [...boxes.at(-1).items]);
    // The duplicate check holds on every branch, and only for keys on that branch.
    const key = branchA.items.at(3).intent.key;
    await assert.rejects(stage(branchA, a, 'visit', {n: 1}, 'x', new Date(T0), key), /already/);
    const {outbox: third} = await stage(branchB, a, 'visit', {n: 1}, 'x', new Date(T0), key);
    assert.equal(third.items.length, 5);
  });

  it('gives the new item and leaves the given outbox as it was', async () => {
    const a = person();
    const before = await add(emptyOutbox(DEVICE), a);
    const snapshot = structuredClone(asData(before));
    const key = randomUUID();
    const {outbox, item} = await stage(before, a, 'bill', {total: 300}, 'Bill', new Date(T0), key);
    assert.deepEqual(asData(before), snapshot);
    assert.equal(outbox.items.at(-1), item);
    assert.deepEqual({...item, intent: undefined}, {
      intent: undefined,
      userId: a.userId,
      state: 'waiting',
      label: 'Bill',
      answer: null,
      answeredAt: null
    });
    assert.equal(item.intent.key, key);
  });

  it('refuses a key already in the outbox and changes nothing', async () => {
    const a = person();
    const key = randomUUID();
    const {outbox} = await stage(emptyOutbox(DEVICE), a, 'visit', {}, '', new Date(T0), key);
    const snapshot = structuredClone(asData(outbox));
    await assert.rejects(
        stage(outbox, person(), 'visit', {}, '', new Date(T0), key),
        {message: 'this entry is already in the outbox'});
    assert.deepEqual(asData(outbox), snapshot);
    // The same refusal on an outbox that was read back from storage.
    await assert.rejects(
        stage(structuredClone(asData(outbox)), a, 'visit', {}, '', new Date(T0), key),
        {message: 'this entry is already in the outbox'});
  });

  it('finds keys on outboxes that branched from one another', async () => {
    const a = person();
    const base = await add(emptyOutbox(DEVICE), a, 3);
    const k = randomUUID();
    const at = new Date(T0);
    const {outbox: withK} = await stage(base, a, 'visit', {}, '', at, k);
    const {outbox: other} = await stage(base, a, 'visit', {}, '', at, randomUUID());
    const {outbox: otherWithK} = await stage(other, a, 'visit', {}, '', at, k);
    await assert.rejects(
        stage(withK, a, 'visit', {}, '', at, k), {message: 'this entry is already in the outbox'});
    await assert.rejects(
        stage(otherWithK, a, 'visit', {}, '', at, k),
        {message: 'this entry is already in the outbox'});
    const {outbox: baseWithK} = await stage(base, a, 'visit', {}, '', at, k);
    assert.equal(baseWithK.items.length, 4);
  });

  it('cuts the line to 120 code units without splitting a character', async () => {
    const a = person();
    const cases = [
      ['x'.repeat(130), 'x'.repeat(120)], ['x'.repeat(119) + '😀', 'x'.repeat(119)],
      ['x'.repeat(118) + '😀y', 'x'.repeat(118) + '😀'], ['short', 'short']
    ];
    for (const [label, want] of cases) {
      const {item} =
          await stage(emptyOutbox(DEVICE), a, 'visit', {}, label, new Date(T0), randomUUID());
      assert.equal(item.label, want);
    }
  });

  it('passes the seal checks through and stages nothing', async () => {
    const empty = emptyOutbox(DEVICE);
    const a = person();
    await assert.rejects(
        stage(empty, {...a, userKeyHex: 'ab'}, 'visit', {}, '', new Date(T0), randomUUID()),
        {message: 'the offline key is 32 bytes'});
    await assert.rejects(
        stage(empty, a, 'Visit', {}, '', new Date(T0), randomUUID()),
        {message: 'the kind is a lower-case word'});
    await assert.rejects(
        stage(empty, a, 'visit', {}, '', new Date(NaN), randomUUID()), {message: 'not a time'});
    assert.deepEqual(asData(empty), asData(emptyOutbox(DEVICE)));
  });

  it('says what changed: the item added, and a re-enrolment when the key is not the recorded one',
     async () => {
       const a = person();
       const old = await add(emptyOutbox(DEVICE), a, 2);
       const newKey = {...a, userKeyHex: newKeyHex()};
       for (const [who, reenrolled] of [[a, false], [newKey, true]]) {
         const {item, change} =
             await stage(old, who, 'visit', {n: 3}, 'line', new Date(T0), randomUUID());
         const expected = reenrolled ? {reenrolled: a.userId, added: [item]} : {added: [item]};
         const {redo, ...said} = change;
         assert.deepEqual(said, expected);
         assert.equal(typeof redo, 'function');
         assert.equal(change.added[0], item);
       }
     });

  it('makes the same entry again on top of another outbox, sealed onto that outbox\'s chain',
     async () => {
       const a = person();
       const b = person();
       const read = await add(emptyOutbox(DEVICE), a, 2);
       // Saved elsewhere since this outbox was read: one more of a's and one of b's.
       const stored = await add(await add(read, a), b);
       const at = new Date(T0 + 1000);
       const key = randomUUID();
       const {change} = await stage(read, a, 'visit', {n: 9}, 'line 9', at, key);
       const again = await change.redo(stored);
       const items = mine(again.outbox, a.userId);
       assert.equal(again.outbox.items.length, 5);
       const last = items.at(-1);
       assert.deepEqual(
           [last.intent.key, last.intent.kind, last.intent.body, last.intent.entered_at, last.label],
           [key, 'visit', '{"n":9}', at.toISOString(), 'line 9']);
       assert.equal(last.intent.counter, 4);
       assert.equal(last.intent.prev, items[2].intent.seal);
       assert.equal(last.intent.seal, serverSeal(a.userId, a.userKeyHex, last.intent));
       assert.equal(again.outbox.counters[a.userId], 4);
       assert.equal(again.outbox.chains[a.userId], last.intent.seal);
       assert.deepEqual(again.change.added, [last]);
       assert.deepEqual(asData(stored).items, [...again.outbox.items].slice(0, 4));
       // Made again onto an outbox that already holds it (a save that did land), it is refused.
       await assert.rejects(again.change.redo(again.outbox),
                            {message: 'this entry is already in the outbox'});
     });

  it('re-enrols a person whose chain has no key print or another one', async () => {
    const a = person();
    const old = await add(emptyOutbox(DEVICE), a, 2);
    const older = {...old, keys: {}};
    const newKey = {...a, userKeyHex: newKeyHex()};
    for (const [name, box, who] of [['no print', older, a], ['another key', old, newKey]]) {
      const next = await add(box, who);
      const items = mine(next, a.userId);
      assert.deepEqual(items.map((item) => item.earlier), [true, true, undefined], name);
      assert.equal(items[2].intent.prev, '', name);
      assert.equal(items[2].intent.counter, 3, name);
      assert.equal(items[2].intent.seal, serverSeal(a.userId, who.userKeyHex, items[2].intent));
    }
  });
});

describe('reenrol', () => {
  for (const [server, next] of [[57, 58], [3, 13], ['57', 13], [-4, 13], [undefined, 13]]) {
    it(`with the server at ${server} and the PC at 12, numbers on from ${next}`, async () => {
      const a = person();
      const box = reenrol(await add(emptyOutbox(DEVICE), a, 12), a.userId, server);
      assert.equal(box.chains[a.userId], undefined);
      assert.equal(box.keys[a.userId], undefined);
      const after = await add(box, a);
      const last = after.items.at(-1).intent;
      assert.equal(last.counter, next);
      assert.equal(last.prev, '');
    });
  }

  it('marks only that person’s waiting entries as earlier and removes nothing', async () => {
    const a = person();
    const b = person();
    let box = await add(await add(emptyOutbox(DEVICE), a, 3), b, 2);
    const first = box.items.at(0).intent;
    box = absorb(box, a.userId, [{key: first.key, status: 'applied'}], '2026-10-08T04:00:00.000Z');
    const before = structuredClone(asData(box));
    const after = reenrol(box, a.userId, 0, 'ab'.repeat(32));
    assert.deepEqual(asData(box), before);
    assert.equal(after.items.length, 5);
    assert.deepEqual(
        after.items.map((item) => item.earlier), [undefined, true, true, undefined, undefined]);
    assert.equal(after.keys[a.userId], 'ab'.repeat(32));
  });
});

describe('sending', () => {
  it('gives batches of 40 in counter order until the last', async () => {
    const a = person();
    let box = await add(emptyOutbox(DEVICE), a, 100);
    const sent = [];
    for (let round = 0; round < 3; round++) {
      const {reenrolled, intents} = nextCall(box, a.userId);
      assert.deepEqual(reenrolled, []);
      assert.equal(intents.length, [40, 40, 20][round]);
      assert.equal(isLast(box, a.userId, intents, reenrolled), round === 2);
      sent.push(...intents.map((intent) => intent.counter));
      box = absorb(box, a.userId, answersFor(intents), '2026-10-08T05:00:00.000Z');
    }
    assert.deepEqual(sent, Array.from({length: 100}, (_, i) => i + 1));
    assert.deepEqual(nextCall(box, a.userId), {reenrolled: [], intents: []});
    assert.equal(BATCH, 40);
  });

  it('puts the envelope first and never more than 40 together', async () => {
    const a = person();
    let box = await add(emptyOutbox(DEVICE), a, 5);
    box = reenrol(box, a.userId, 0, '');
    box = await add(box, a, 50);
    const {reenrolled, intents} = nextCall(box, a.userId);
    assert.equal(reenrolled.length, 5);
    assert.equal(intents.length, 35);
    assert.deepEqual(reenrolled.map((intent) => intent.counter), [1, 2, 3, 4, 5]);
    assert.deepEqual(
        intents.map((intent) => intent.counter), Array.from({length: 35}, (_, i) => i + 6));
    assert.equal(isLast(box, a.userId, intents, reenrolled), false);
    assert.equal(batchFor(box, a.userId).length, 40);
    assert.equal(reenrolledFor(box, a.userId, 3).length, 3);
    assert.equal(nextCall(box, a.userId, 4).intents.length, 0);
  });

  it('sends an entry whose form data could not be read in the envelope', async () => {
    const a = person();
    const box = await add(emptyOutbox(DEVICE), a, 3);
    const unread = {
      ...box,
      items:
          box.items.map((item, i) => i === 1 ? {...item, intent: {...item.intent, body: ''}} : item)
    };
    const {reenrolled, intents} = nextCall(unread, a.userId);
    assert.deepEqual(reenrolled.map((intent) => intent.counter), [2]);
    assert.deepEqual(intents.map((intent) => intent.counter), [1, 3]);
    assert.equal(isLast(unread, a.userId, intents, reenrolled), true);
  });

  it('sends only the author’s own entries', async () => {
    const a = person();
    const b = person();
    const box = await add(await add(emptyOutbox(DEVICE), a, 2), b, 3);
    assert.deepEqual(
        nextCall(box, b.userId).intents, mine(box, b.userId).map((item) => item.intent));
  });
});

describe('waitingOthers', () => {
  it('reports the 200 lowest counters of other people, without content', async () => {
    const a = person();
    const others = [person(), person()];
    let box = await add(emptyOutbox(DEVICE), a, 3);
    box = await add(box, others[0], 150, {secret: 'name'});
    box = await add(box, others[1], 100, {secret: 'name'});
    const reports = waitingOthers(box, a.userId);
    assert.equal(reports.length, 200);
    const counters = reports.map((report) => report.counter);
    assert.deepEqual(counters, [...counters].sort((x, y) => x - y));
    assert.equal(Math.max(...counters), 100);
    assert.equal(counters.filter((c) => c <= 50).length, 100);
    for (const report of reports) {
      assert.deepEqual(
          Object.keys(report), ['key', 'user_id', 'kind', 'entered_at', 'counter', 'prev', 'seal']);
      assert.notEqual(report.user_id, a.userId);
    }
    assert.ok(
        !JSON.stringify(reports).includes('secret') && !JSON.stringify(reports).includes('line '));
    const item = box.items.find((entry) => entry.intent.key === reports[0].key);
    assert.equal(reports[0].seal, item.intent.seal);
  });

  it('picks exactly what a stable sort by counter would, in any outbox order', async () => {
    const a = person();
    const b = person();
    const c = person();
    let box = await add(emptyOutbox(DEVICE), b, 130);
    box = await add(box, c, 130);
    box = await add(box, a, 60);
    // Counters out of outbox order (a re-enrolment that jumped ahead, then entries shuffled),
    // equal counters of different people, answered and envelope entries in between.
    box = reenrol(box, a.userId, 500, '');
    box = await add(box, a, 30);
    let seed = 7;
    const items = box.items.slice();
    for (let i = items.length - 1; i > 0; i--) {
      seed = (seed * 48271) % 2147483647;
      const j = seed % (i + 1);
      [items[i], items[j]] = [items[j], items[i]];
    }
    box = {...box, items};
    box = absorb(box, a.userId, items.filter((_, i) => i % 7 === 0).map((item) => ({key: item.intent.key, status: 'applied'})), 'x');
    box = absorb(box, b.userId, items.filter((_, i) => i % 5 === 0).map((item) => ({key: item.intent.key, status: 'refused'})), 'x');
    const sorted = (wanted) =>
        box.items.filter(wanted).sort((x, y) => x.intent.counter - y.intent.counter);
    const waiting = (userId, earlier) => (item) =>
        item.userId === userId && item.state === 'waiting' && (item.earlier === true) === earlier;
    for (const limit of [0, 1, 40, 1000]) {
      assert.deepEqual(batchFor(box, a.userId, limit),
                       sorted(waiting(a.userId, false)).slice(0, limit).map((i) => i.intent));
      assert.deepEqual(reenrolledFor(box, a.userId, limit),
                       sorted(waiting(a.userId, true)).slice(0, limit).map((i) => i.intent));
    }
    const others = sorted((item) => item.userId !== a.userId && item.state === 'waiting');
    assert.deepEqual(waitingOthers(box, a.userId).map((report) => report.key),
                     others.slice(0, 200).map((item) => item.intent.key));
  });

  it('leaves out answered entries', async () => {
    const a = person();
    const b = person();
    let box = await add(emptyOutbox(DEVICE), b, 2);
    box = absorb(box, b.userId, [{key: box.items.at(0).intent.key, status: 'refused'}], 'x');
    assert.deepEqual(waitingOthers(box, a.userId).map((report) => report.counter), [2]);
  });
});

describe('the send lists', () => {
  // What a plain reading of the items gives, sorted whole.
  function plain(box, userId, limit) {
    const sorted = (wanted) =>
        box.items.filter(wanted).sort((x, y) => x.intent.counter - y.intent.counter);
    const carried = (item) => item.earlier === true || item.intent.body === '';
    const waiting = (item) => item.userId === userId && item.state === 'waiting';
    const envelope = sorted((item) => waiting(item) && carried(item));
    const chain = sorted((item) => waiting(item) && !carried(item));
    const reenrolled = envelope.slice(0, limit).map((item) => item.intent);
    return {
      reenrolled,
      intents: chain.slice(0, limit - reenrolled.length).map((item) => item.intent),
      waiting: envelope.length + chain.length,
      others: sorted((item) => item.userId !== userId && item.state === 'waiting')
                  .slice(0, 200)
                  .map((item) => item.intent.key),
    };
  }

  function agree(box, people, step) {
    for (const {userId} of people) {
      for (const limit of [0, 1, 3, BATCH]) {
        const want = plain(box, userId, limit);
        const got = nextCall(box, userId, limit);
        assert.deepEqual(got, {reenrolled: want.reenrolled, intents: want.intents}, `${step}, ${limit}`);
        assert.equal(isLast(box, userId, got.intents, got.reenrolled),
                     want.waiting === got.intents.length + got.reenrolled.length, step);
      }
      assert.deepEqual(waitingOthers(box, userId).map((report) => report.key),
                       plain(box, userId, 0).others, step);
    }
  }

  it('agree with a plain reading after any mix of stages, answers, re-enrolments and prunes',
     async () => {
       const people = [person(), person(), person()];
       let seed = 11;
       const pick = (n) => {
         seed = (seed * 48271) % 2147483647;
         return seed % n;
       };
       const STATUSES = ['applied', 'refused', 'duplicate', 'settled'];
       const minute = (n) => new Date(T0 + n * 60000).toISOString();
       let box = emptyOutbox(DEVICE);
       const history = [box];
       for (let step = 0; step < 220; step++) {
         const roll = pick(21);
         const who = people[pick(people.length)];
         if (roll < 10) {
           box = await add(box, who, 1 + pick(3));
         } else if (roll < 12) {
           // A stage onto an earlier outbox: that one grows its own line from there on.
           box = await add(history[pick(history.length)], who);
         } else if (roll < 16) {
           const answers = box.items.filter(() => pick(3) === 0)
                               .map((item) => ({key: item.intent.key, status: STATUSES[pick(4)]}));
           box = absorb(box, who.userId, answers, minute(step));
         } else if (roll < 17) {
           box = reenrol(box, who.userId, pick(4) * 50, '');
         } else if (roll < 19) {
           // The cut trails the clock, as the page's keeping time does.
           const cut = minute(step - 5 - pick(30));
           const kept = box.items.filter(
               (item) => item.state === 'waiting' || item.answeredAt >= cut);
           box = prune(box, cut);
           assert.deepEqual([...box.items], kept, `step ${step}, prune`);
         } else if (roll < 20) {
           // Counters behind the entries (a store written so): the next one is not the highest.
           box = {...box, counters: {...box.counters, [who.userId]: pick(3)}};
         } else {
           // Form data not opened, as a load that leaves boxes shut gives it.
           box = {
             ...box,
             items: box.items.map(
                 (item) => (pick(4) === 0 ? {...item, intent: {...item.intent, body: ''}} : item)),
           };
         }
         history.push(box);
         agree(box, people, `step ${step}`);
         agree(history[pick(history.length)], people, `step ${step}, an earlier outbox`);
       }
     });

  const minute = (n) => new Date(T0 + n * 60000).toISOString();

  // An outbox as a load gives it: `mine` of a's entries in order, every third of them carried in
  // the envelope, between b's in a shuffled counter order and some of b's answered.
  function loaded(a, b, mine) {
    const items = [];
    const entry = (userId, counter, body) => ({
      intent: {
        counter,
        key: randomUUID(),
        kind: 'visit',
        entered_at: minute(counter),
        prev: '',
        body,
        seal: 'a'.repeat(64),
      },
      userId,
      state: 'waiting',
      label: '',
      answer: null,
      answeredAt: null,
    });
    for (let i = 0; i < mine; i++) {
      items.push(entry(a.userId, i + 1, i % 3 === 0 ? '' : '{}'));
      const item = entry(b.userId, 2 + ((i * 7919) % mine), '{}');
      items.push(i % 5 === 0 ? {...item, state: 'refused', answeredAt: minute(0)} : item);
    }
    return {...emptyOutbox(DEVICE), counters: {[a.userId]: mine}, items};
  }

  // Every list whole, so that a place far down one is read too.
  function agreeWhole(box, people, step) {
    for (const {userId} of people) {
      const want = plain(box, userId, box.items.length);
      assert.deepEqual(
          nextCall(box, userId, box.items.length),
          {reenrolled: want.reenrolled, intents: want.intents}, step);
      assert.deepEqual(waitingOthers(box, userId).map((report) => report.key), want.others, step);
    }
  }

  it('agree with a plain reading over thousands of entries, added and answered anywhere',
     async () => {
       const a = person();
       const b = person();
       // Long lists (a's chain 4,095 waiting entries, b's 4,914), grown, cut and copied far from
       // their heads.
       let box = loaded(a, b, 6143);
       const history = [];
       // Answers to a's or b's chain, `from` to `to`.
       const answer = (who, from, to) => {
         const chain = nextCall(box, who.userId, box.items.length).intents;
         return absorb(box, who.userId, answersFor(chain.slice(from, to)), minute(from));
       };
       const steps = [
         ['made', () => box],
         // At the end of a's chain, then lower than all of b's counters.
         ['staged at the end', () => add(box, a, 2)],
         ['staged in between', () => add(box, b)],
         ['a long head answered', () => answer(a, 0, 4096)],
         ['one far down answered', () => answer(b, 4500, 4501)],
       ];
       for (const [step, made] of steps) {
         box = await made();
         history.push(box);
         for (const [at, earlier] of history.entries()) {
           agreeWhole(earlier, [a, b], `${step}, outbox ${at}`);
         }
       }
     });
});

describe('absorb', () => {
  const NOW = '2026-10-08T06:00:00.000Z';
  const cases = [
    ['applied', 'applied', ''], ['settled', 'applied', ''], ['refused', 'refused', 'kept'],
    ['duplicate', 'attention', 'kept'], [undefined, 'attention', 'kept']
  ];
  for (const [status, state, body] of cases) {
    it(`status ${status} makes the entry ${state}`, async () => {
      const a = person();
      const box = await add(emptyOutbox(DEVICE), a, 1, {v: 1});
      const answer = {key: box.items.at(0).intent.key, status, result: {}};
      const after = absorb(box, a.userId, [answer], NOW);
      const item = after.items.at(0);
      assert.equal(item.state, state);
      assert.equal(item.answer, answer);
      assert.equal(item.answeredAt, NOW);
      assert.equal(item.intent.body, body === '' ? '' : box.items.at(0).intent.body);
      assert.equal(box.items.at(0).state, 'waiting');
    });
  }

  it('moves only the person’s waiting entries, once, and the later answer counts', async () => {
    const a = person();
    const b = person();
    let box = await add(await add(emptyOutbox(DEVICE), a, 2), b, 1);
    const [a1, a2, b1] = box.items.map((item) => item.intent.key);
    box = absorb(
        box, a.userId,
        [
          {key: a1, status: 'refused'}, {key: a1, status: 'applied'}, {key: b1, status: 'applied'},
          {key: randomUUID(), status: 'applied'}, null
        ],
        NOW);
    assert.deepEqual(box.items.map((item) => item.state), ['applied', 'waiting', 'waiting']);
    const again = absorb(box, a.userId, [{key: a1, status: 'refused'}, {key: a2}], 'later');
    assert.deepEqual(again.items.map((item) => item.state), ['applied', 'attention', 'waiting']);
    assert.equal(again.items.at(0).answeredAt, NOW);
    assert.deepEqual(counts(again, a.userId), {mine: 0, others: 1, attention: 1});
    assert.deepEqual(counts(again, b.userId), {mine: 1, others: 0, attention: 0});
  });

  it('gives each answer to its own entry whether the answers follow the entries or not',
     async () => {
       const a = person();
       const box = await add(emptyOutbox(DEVICE), a, 8);
       const keys = box.items.map((item) => item.intent.key);
       // In entry order with gaps, then one from before and one again after the run.
       const answers = [0, 1, 2, 4, 5, 7].map((at) => ({key: keys[at], status: 'applied'}));
       answers.splice(3, 0, {key: keys[6], status: 'refused'});
       answers.push({key: keys[1], status: 'refused'});
       const after = absorb(box, a.userId, answers, NOW);
       // 3 has no answer; the later answer for 1 counts.
       const want =
           ['applied', 'refused', 'applied', 'waiting', 'applied', 'applied', 'refused', 'applied'];
       assert.deepEqual(
           after.items.map((item) => [item.intent.key, item.state]),
           keys.map((key, at) => [key, want[at]]));
     });
});

describe('prune', () => {
  it('keeps waiting entries and those answered at or after the cut', async () => {
    const a = person();
    let box = await add(emptyOutbox(DEVICE), a, 4);
    const [k1, k2, k3] = box.items.map((item) => item.intent.key);
    box = absorb(box, a.userId, [{key: k1, status: 'applied'}], '2026-10-01T00:00:00.000Z');
    box = absorb(box, a.userId, [{key: k2, status: 'refused'}], '2026-09-30T23:59:59.999Z');
    box = absorb(box, a.userId, [{key: k3, status: 'x'}], '2026-10-02T00:00:00.000Z');
    const kept = prune(box, '2026-10-01T00:00:00.000Z');
    assert.deepEqual(kept.items.map((item) => item.intent.counter), [1, 3, 4]);
    assert.equal(box.items.length, 4);
    assert.equal(prune(box, '2027-01-01T00:00:00.000Z').items.length, 1);
  });

  it('leaves what it gave as it was when it dropped nothing and the outbox is staged on again',
     async () => {
       const a = person();
       const box = await add(emptyOutbox(DEVICE), a, 3);
       const answered = absorb(
           box, a.userId, [{key: box.items.at(0).intent.key, status: 'applied'}],
           '2026-10-01T00:00:00.000Z');
       // Straight from a stage and after an answer: nothing is older than the cut.
       const pruned = [prune(box, '2026-09-01T00:00:00.000Z'),
                       prune(answered, '2026-09-01T00:00:00.000Z')];
       await add(box, a, 2);
       await add(answered, a, 2);
       assert.deepEqual(pruned.map((p) => p.items.length), [3, 3]);
       assert.deepEqual(pruned[1].items.map((item) => item.state), ['applied', 'waiting', 'waiting']);
       assert.equal(nextCall(pruned[0], a.userId).intents.length, 3);
     });
});

describe('storeBody', () => {
  const cases = [
    ['applied', 'x', true, 'drop'], ['applied', '', false, 'drop'],
    ['waiting', '{"a":1}', true, 'seal'], ['refused', '{"a":1}', true, 'seal'],
    ['waiting', '', true, 'keep'], ['waiting', '{"a":1}', false, 'keep'],
    ['attention', '{"a":1}', false, 'keep']
  ];
  for (const [state, body, unlocked, want] of cases) {
    it(`${state}, form data ${JSON.stringify(body)}, unlocked ${unlocked}: ${want}`, () => {
      assert.equal(storeBody({state, intent: {body}}, unlocked), want);
    });
  }
});

describe('realNumber', () => {
  const cases = [
    [
      'PM-03-000017', {provisional_no: 'PM-03-000017', tavrin_id: 'QNP1234', token_no: 7}, 'QNP1234'
    ],
    ['PM-03-000017', {provisional_no: 'PM-03-000017', tavrin_id: '', token_no: 17}, '17'],
    ['PQ-03-000002', {provisional_no: 'PQ-03-000002'}, null],
    [
      'PB-03-000001', {provisional_bill_no: 'PB-03-000001', bill_no: 'HB-261008-A1B2C'},
      'HB-261008-A1B2C'
    ],
    [
      'PR-03-000001', {
        provisional_receipt_no: 'PR-03-000001',
        receipts: [{receipt_no: 'MR-261008-00001'}, {receipt_no: 'other'}]
      },
      'MR-261008-00001'
    ],
    ['PR-03-000001', {provisional_receipt_no: 'PR-03-000001', receipts: []}, null],
    ['PM-03-000099', {provisional_no: 'PM-03-000017', tavrin_id: 'QNP1'}, null],
  ];
  for (const [number, result, want] of cases) {
    it(`${number} with ${JSON.stringify(result)} gives ${want}`, async () => {
      const a = person();
      let box = await add(emptyOutbox(DEVICE), a, 2);
      box =
          absorb(box, a.userId, [{key: box.items.at(1).intent.key, status: 'applied', result}], 'now');
      assert.equal(realNumber(box, number), want);
    });
  }

  it('takes the first entry in outbox order', async () => {
    const a = person();
    let box = await add(emptyOutbox(DEVICE), a, 2);
    const [k1, k2] = box.items.map((item) => item.intent.key);
    box = absorb(
        box, a.userId,
        [
          {
            key: k2,
            status: 'applied',
            result: {provisional_no: 'PM-01-000001', tavrin_id: 'second'}
          },
          {
            key: k1,
            status: 'applied',
            result: {provisional_no: 'PM-01-000001', tavrin_id: 'first'}
          },
        ],
        'now');
    assert.equal(realNumber(box, 'PM-01-000001'), 'first');
    assert.equal(realNumber(emptyOutbox(DEVICE), 'PM-01-000001'), null);
  });
});
