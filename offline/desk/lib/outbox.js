// The append-only outbox of one PC: one chain of sealed entries per person, sent by their author
// in counter order. Every operation returns a new outbox and leaves the one it was given as it
// was; nothing here decides an entry's fate but the server's answer.

import {makeIntent, sha256Hex} from './seal.js';

export const BATCH = 40;
const OTHERS_LIMIT = 200;
const LABEL_MAX = 120;
const HEX64 = /^[0-9a-f]{64}$/;

function own(map, name) {
  return map !== null && typeof map === 'object' && Object.hasOwn(map, name) ? map[name] :
                                                                               undefined;
}

function without(map, name) {
  const copy = {...map};
  delete copy[name];
  return copy;
}

function wholeOrZero(value) {
  return Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

function keyOf(item) {
  return item?.intent?.key;
}

// Cut to at most LABEL_MAX UTF-16 code units without leaving half of a surrogate pair behind.
function cutLabel(label) {
  const text = label === undefined || label === null ? '' : String(label);
  if (text.length <= LABEL_MAX) return text;
  const last = text.charCodeAt(LABEL_MAX - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? LABEL_MAX - 1 : LABEL_MAX);
}

// Entry key -> position, shared by the outboxes that grew from one another by `stage`, so that the
// duplicate check does not read the whole outbox on every entry. A position is checked against
// the array before it is believed; a key staged on two branches falls back to a plain search.
const keyIndex = new WeakMap();

function indexFor(items) {
  let entry = keyIndex.get(items);
  if (entry === undefined || entry.length !== items.length) {
    const map = new Map();
    items.forEach((item, at) => map.set(keyOf(item), at));
    entry = {map, length: items.length};
    keyIndex.set(items, entry);
  }
  return entry.map;
}

function holdsKey(items, key) {
  const at = indexFor(items).get(key);
  if (at === undefined) return false;
  if (keyOf(items[at]) === key) return true;
  return items.some((item) => keyOf(item) === key);
}

// The item array that `stage` last handed out, with the outbox that shows it. Staging onto that
// outbox grows the array in place, so a stage costs the same at any size; the outbox given keeps
// what it showed, its own copy of the array being made only if it is read again.
const growable = new WeakMap();

function keepShowing(outbox, items, length) {
  const settle = (value) => {
    Object.defineProperty(
        outbox, 'items', {value, writable: true, enumerable: true, configurable: true});
    return value;
  };
  Object.defineProperty(outbox, 'items', {
    get: () => settle(items.slice(0, length)),
    set: settle,
    enumerable: true,
    configurable: true,
  });
}

function inPlace(outbox, items) {
  if (growable.get(items) !== outbox) return false;
  const held = Object.getOwnPropertyDescriptor(outbox, 'items');
  return held?.value === items && held.configurable && Object.isExtensible(items);
}

function appended(outbox, items, item) {
  const map = indexFor(items);
  let next = items;
  if (inPlace(outbox, items)) {
    keepShowing(outbox, items, items.length);
  } else {
    next = items.slice();
  }
  next.push(item);
  map.set(keyOf(item), next.length - 1);
  keyIndex.set(next, {map, length: next.length});
  return next;
}

// For a new item list whose keys stand where they stood.
function samePlaces(items, next) {
  const entry = keyIndex.get(items);
  if (entry !== undefined && entry.length === items.length) {
    keyIndex.set(next, {map: entry.map, length: next.length});
  }
  return next;
}

export function emptyOutbox(deviceId) {
  return {deviceId, counters: {}, chains: {}, keys: {}, items: []};
}

export async function stage(outbox, who, kind, body, label, at, key) {
  if (holdsKey(outbox.items, key)) throw new Error('this entry is already in the outbox');
  const {userId, userKeyHex} = who;
  let base = outbox;
  // A malformed key is refused by makeIntent below, after the ids, as it orders its checks.
  if (typeof userKeyHex === 'string' && HEX64.test(userKeyHex)) {
    const print = await sha256Hex(userKeyHex);
    const recorded = own(outbox.keys, userId);
    const chain = own(outbox.chains, userId);
    if ((recorded !== undefined && recorded !== print) || (recorded === undefined && chain)) {
      base = reenrol(outbox, userId, 0, print);
    }
    base = {...base, keys: {...base.keys, [userId]: print}};
  }
  const prev = own(base.chains, userId);
  const intent = await makeIntent({
    deviceId: base.deviceId,
    userId,
    userKeyHex,
    counter: wholeOrZero(own(base.counters, userId)) + 1,
    key,
    at,
    kind,
    prev: typeof prev === 'string' ? prev : '',
    body,
  });
  const item = {
    intent,
    userId,
    state: 'waiting',
    label: cutLabel(label),
    answer: null,
    answeredAt: null,
  };
  const next = {
    ...base,
    counters: {...base.counters, [userId]: intent.counter},
    chains: {...base.chains, [userId]: intent.seal},
    items: appended(outbox, base.items, item),
  };
  growable.set(next.items, next);
  return {outbox: next, item};
}

export function reenrol(outbox, userId, serverLastCounter = 0, keyPrint = '') {
  const counter =
      Math.max(wholeOrZero(own(outbox.counters, userId)), wholeOrZero(serverLastCounter));
  const items = outbox.items.map(
      (item) => item.userId === userId && item.state === 'waiting' && item.earlier !== true ?
          {...item, earlier: true} :
          item);
  return {
    ...outbox,
    counters: {...outbox.counters, [userId]: counter},
    chains: without(outbox.chains, userId),
    keys: keyPrint === '' ? without(outbox.keys, userId) : {...outbox.keys, [userId]: keyPrint},
    items: samePlaces(outbox.items, items),
  };
}

// Entries the current chain cannot carry: sealed under an earlier key, or whose form data this PC
// could not read. At the head of a batch they would hold back everything behind them.
function inEnvelope(item) {
  return item.earlier === true || item.intent.body === '';
}

// The first `limit` items that `wanted` picks, in ascending counter order and, among equal
// counters, in outbox order, as a sort of all of them would give; in one pass that keeps only
// those, so that its cost per entry does not grow with the outbox.
function lowest(items, wanted, limit) {
  const max = Math.max(0, limit);
  const picked = [];
  for (const item of items) {
    if (wanted(item)) keepLowest(picked, item, max);
  }
  return picked;
}

// `item` into `picked` (at most `max` items, ascending counters, equal ones in the order seen).
function keepLowest(picked, item, max) {
  if (max === 0) return;
  const counter = item.intent.counter;
  if (picked.length === max && !(counter < picked[max - 1].intent.counter)) return;
  let at = picked.length;
  while (at > 0 && picked[at - 1].intent.counter > counter) at--;
  picked.splice(at, 0, item);
  if (picked.length > max) picked.pop();
}

function waitingOf(userId, envelope) {
  return (item) =>
             item.userId === userId && item.state === 'waiting' && inEnvelope(item) === envelope;
}

function firstIntents(items, wanted, limit) {
  return lowest(items, wanted, limit).map((item) => item.intent);
}

export function batchFor(outbox, userId, limit = BATCH) {
  return firstIntents(outbox.items, waitingOf(userId, false), limit);
}

export function reenrolledFor(outbox, userId, limit = BATCH) {
  return firstIntents(outbox.items, waitingOf(userId, true), limit);
}

// Both lists in one pass over the outbox: each pass over a large outbox costs its reads of every
// item, wherever in memory the items lie.
export function nextCall(outbox, userId, limit = BATCH) {
  const max = Math.max(0, limit);
  const envelope = [];
  const chain = [];
  for (const item of outbox.items) {
    if (item.userId !== userId || item.state !== 'waiting') continue;
    keepLowest(inEnvelope(item) ? envelope : chain, item, max);
  }
  const reenrolled = envelope.map((item) => item.intent);
  const intents = chain.slice(0, Math.max(0, max - reenrolled.length)).map((item) => item.intent);
  return {reenrolled, intents};
}

export function isLast(outbox, userId, batch, reenrolled = []) {
  let waiting = 0;
  for (const item of outbox.items) {
    if (item.userId === userId && item.state === 'waiting') waiting++;
  }
  return waiting === batch.length + reenrolled.length;
}

export function storeBody(item, authorUnlocked) {
  if (item.state === 'applied') return 'drop';
  if (authorUnlocked && item.intent.body !== '') return 'seal';
  return 'keep';
}

export function waitingOthers(outbox, userId) {
  return lowest(
             outbox.items, (item) => item.userId !== userId && item.state === 'waiting',
             OTHERS_LIMIT)
      .map(({intent, userId: author}) => ({
             key: intent.key,
             user_id: author,
             kind: intent.kind,
             entered_at: intent.entered_at,
             counter: intent.counter,
             prev: intent.prev,
             seal: intent.seal,
           }));
}

function stateFor(status) {
  if (status === 'applied' || status === 'settled') return 'applied';
  if (status === 'refused') return 'refused';
  return 'attention';
}

export function absorb(outbox, userId, answers, now) {
  const byKey = new Map();
  for (const answer of answers ?? []) {
    if (answer !== null && typeof answer === 'object' && typeof answer.key === 'string') {
      byKey.set(answer.key, answer);
    }
  }
  // Only the answered items are looked at, found by their key; the rest stay where they are.
  const items = outbox.items.slice();
  const places = indexFor(outbox.items);
  for (const [key, answer] of byKey) {
    let at = places.get(key);
    if (at === undefined) continue;
    if (keyOf(items[at]) !== key) at = items.findIndex((i) => keyOf(i) === key);
    if (at < 0) continue;
    const item = items[at];
    if (item.userId !== userId || item.state !== 'waiting') continue;
    const state = stateFor(answer.status);
    const intent = state === 'applied' ? {...item.intent, body: ''} : item.intent;
    items[at] = {...item, intent, state, answer, answeredAt: now};
  }
  return {...outbox, items: samePlaces(outbox.items, items)};
}

export function prune(outbox, cut) {
  const items = outbox.items.filter(
      (item) => item.state === 'waiting' ||
          (typeof item.answeredAt === 'string' && item.answeredAt >= cut));
  return {...outbox, items};
}

export function counts(outbox, userId) {
  let mine = 0;
  let others = 0;
  let attention = 0;
  for (const item of outbox.items) {
    if (item.state === 'waiting') {
      if (item.userId === userId) {
        mine++;
      } else {
        others++;
      }
    } else if (item.userId === userId && item.state !== 'applied') {
      attention++;
    }
  }
  return {mine, others, attention};
}

function textOrNull(value) {
  return value === undefined || value === null || value === '' ? null : String(value);
}

export function realNumber(outbox, number) {
  if (typeof number !== 'string' || number === '') return null;
  for (const item of outbox.items) {
    const result = item.answer?.result;
    if (result === null || typeof result !== 'object') continue;
    if (result.provisional_no === number) {
      return textOrNull(result.tavrin_id) ?? textOrNull(result.token_no);
    }
    if (result.provisional_bill_no === number) return textOrNull(result.bill_no);
    if (result.provisional_receipt_no === number) {
      return textOrNull(Array.isArray(result.receipts) ? result.receipts[0]?.receipt_no : null);
    }
  }
  return null;
}
