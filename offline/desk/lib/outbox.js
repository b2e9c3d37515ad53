// The append-only outbox of one PC: one chain of sealed entries per person, sent by their author
// in counter order. Every operation returns a new outbox and leaves the one it was given as it
// was; nothing here decides an entry's fate but the server's answer.

import {ItemList} from './item_list.js';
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

// ---- the module's state ----

const state = {
  // Item list -> entry key -> position, shared by the lists that grew from one another by
  // `stage`, so that the duplicate check does not read the whole outbox on every entry. A
  // position is checked against the list before it is believed; a key staged on two branches
  // falls back to a plain search.
  keyIndex: new WeakMap(),
};

function indexKeys(items, map) {
  state.keyIndex.set(items, map);
}

// ---- outboxes ----

// An outbox's items are an ItemList, which never changes once made, so that every operation
// leaves the outbox it was given as it was; an outbox made by hand with an array is read as the
// list of a copy of it. What is worked out for a list (its key places, send lists and answer
// times) is kept for it and carried over to the lists made from it.
const itemsOf = (outbox) => ItemList.of(outbox.items);

function indexFor(items) {
  let map = state.keyIndex.get(items);
  if (map === undefined) {
    map = new Map();
    items.forEach((item, at) => map.set(keyOf(item), at));
    indexKeys(items, map);
  }
  return map;
}

function holdsKey(items, key) {
  const at = indexFor(items).get(key);
  if (at === undefined) return false;
  if (keyOf(items.at(at)) === key) return true;
  return items.some((item) => keyOf(item) === key);
}

function appended(items, item) {
  const map = indexFor(items);
  const waiting = sendLists.kept(items);
  const times = answerTimes.kept(items);
  const next = items.appended(item);
  map.set(keyOf(item), next.length - 1);
  indexKeys(next, map);
  if (waiting !== null) sendLists.keep(next, withWaiting(waiting, next, next.length - 1));
  if (times !== null) answerTimes.keep(next, times);
  return next;
}

// For a new item list whose keys stand where they stood.
function samePlaces(items, next) {
  const map = state.keyIndex.get(items);
  if (map !== undefined) indexKeys(next, map);
  return next;
}

// A value worked out for an item list, made by `make` when it is first asked for.
function perItemList(make) {
  const held = new WeakMap();
  const kept = (items) => held.get(items) ?? null;
  const keep = (items, value) => {
    held.set(items, value);
  };
  const of = (items) => {
    let value = kept(items);
    if (value === null) {
      value = make(items);
      keep(items, value);
    }
    return value;
  };
  return {kept, keep, of};
}

// Author -> the positions of their waiting items, split as a send takes them (`chain`, and
// `envelope` for those the chain cannot carry), each in the order a send takes them: ascending
// counter, equal counters in outbox order. Kept per item list; `stage`, `absorb` and a `prune`
// that drops nothing carry it over, anything else has it made again by one pass when it is next
// asked for. Its lists are never changed once
// made, so outboxes may share them.
//
// A list is a run of a position array, `from` to `to`: adding at its end, where no other run has
// added, grows the array in place, and a send's answered head is cut by moving `from`, so that
// neither copies the positions of a large outbox.
//
// The position array is kept in chunks of 4,096 (32KB). V8 puts an array of more than 128KB in
// memory of its own, fresh from the system at each growth, and the first touch of a fresh page
// can cost more than the pass that fills it (some 30µs a page on the bench machine); chunks stay
// in the young generation's pages, and growing them copies nothing.

const CHUNK_BITS = 12;
const CHUNK_LAST = (1 << CHUNK_BITS) - 1;

function noPositions() {
  return {chunks: [], length: 0};
}

function positionAt(positions, i) {
  return positions.chunks[i >> CHUNK_BITS][i & CHUNK_LAST];
}

function addPosition(positions, at) {
  const {chunks, length} = positions;
  if ((length & CHUNK_LAST) === 0) {
    chunks.push([at]);
  } else {
    chunks[length >> CHUNK_BITS].push(at);
  }
  positions.length = length + 1;
}

function positionsOf(list) {
  const positions = noPositions();
  for (const at of list) addPosition(positions, at);
  return positions;
}

// Positions `from` to `to` as a plain array.
function positionList(positions, from, to) {
  const list = [];
  for (let i = from; i < to; i++) list.push(positionAt(positions, i));
  return list;
}

const EMPTY_RUN = Object.freeze({buf: Object.freeze(noPositions()), from: 0, to: 0});

function runOf(positions) {
  return {buf: positions, from: 0, to: positions.length};
}

function runSize(run) {
  return run.to - run.from;
}

function runHead(run, limit) {
  return positionList(run.buf, run.from, Math.min(run.to, run.from + Math.max(0, limit)));
}

// `at` (of counter `counter`) into the run, after the positions of equal or lower counters.
function runWith(run, items, at, counter) {
  const last = runSize(run) === 0 ? null : positionAt(run.buf, run.to - 1);
  const atEnd = last === null || !(counterAt(items, last) > counter);
  if (atEnd && run.buf.length === run.to && Object.isExtensible(run.buf)) {
    addPosition(run.buf, at);
    return {buf: run.buf, from: run.from, to: run.to + 1};
  }
  const list = positionList(run.buf, run.from, run.to);
  let place = list.length;
  while (place > 0 && counterAt(items, list[place - 1]) > counter) place--;
  list.splice(place, 0, at);
  return runOf(positionsOf(list));
}

function counterAt(items, at) {
  return items.at(at).intent.counter;
}

function inOrder(items) {
  return (a, b) => {
    const x = counterAt(items, a);
    const y = counterAt(items, b);
    if (x < y) return -1;
    if (x > y) return 1;
    return a - b;
  };
}

function madeWaiting(items) {
  const byUser = new Map();
  items.forEach((item, at) => {
    if (item.state !== 'waiting') return;
    const list = listFor(byUser, item);
    const counter = item.intent.counter;
    if (!(counter >= list.last)) list.sorted = false;
    list.last = counter;
    addPosition(list.positions, at);
  });
  const ordered = (list) => runOf(list.sorted ? list.positions : byCounter(items, list.positions));
  const runs = new Map();
  for (const [userId, {chain, envelope}] of byUser) {
    runs.set(userId, {chain: ordered(chain), envelope: ordered(envelope)});
  }
  return runs;
}

function listFor(byUser, item) {
  let lists = byUser.get(item.userId);
  if (lists === undefined) {
    lists = {chain: newList(), envelope: newList()};
    byUser.set(item.userId, lists);
  }
  return inEnvelope(item) ? lists.envelope : lists.chain;
}

function newList() {
  return {positions: noPositions(), last: -Infinity, sorted: true};
}

// Only a list whose counters did not come in order (as staging leaves them) is sorted. Its
// counters are read once, so that the sort touches no item.
function byCounter(items, positions) {
  const list = positionList(positions, 0, positions.length);
  const counters = new Array(items.length);
  for (const at of list) counters[at] = counterAt(items, at);
  return positionsOf(list.sort((a, b) => {
    if (counters[a] < counters[b]) return -1;
    if (counters[a] > counters[b]) return 1;
    return a - b;
  }));
}

const sendLists = perItemList(madeWaiting);

const NO_LISTS = Object.freeze({chain: EMPTY_RUN, envelope: EMPTY_RUN});

function listsOf(items, userId) {
  return sendLists.of(items).get(userId) ?? NO_LISTS;
}

// `at`, the last position of `items`, into its author's list.
function withWaiting(byUser, items, at) {
  const item = items.at(at);
  const lists = byUser.get(item.userId) ?? NO_LISTS;
  const name = inEnvelope(item) ? 'envelope' : 'chain';
  const run = runWith(lists[name], items, at, item.intent.counter);
  return new Map(byUser).set(item.userId, {...lists, [name]: run});
}

// The author's lists without the `count` positions that were answered. A send answers the heads
// of the lists, so each is read only until every answered position has been met, and a head
// answered whole is cut by moving the run's start.
function withoutAnswered(byUser, userId, count, answered) {
  const lists = byUser.get(userId);
  if (lists === undefined || count === 0) return byUser;
  let left = count;
  const cut = (run) => {
    const kept = [];
    let at = run.from;
    for (; at < run.to && left > 0; at++) {
      const position = positionAt(run.buf, at);
      if (answered(position)) {
        left--;
      } else {
        kept.push(position);
      }
    }
    if (kept.length === 0) return {buf: run.buf, from: at, to: run.to};
    const positions = positionsOf(kept);
    for (; at < run.to; at++) addPosition(positions, positionAt(run.buf, at));
    return runOf(positions);
  };
  const envelope = cut(lists.envelope);
  return new Map(byUser).set(userId, {chain: cut(lists.chain), envelope});
}

// Per item list: the earliest answer time among answered items, and whether one
// has none that reads as a time, so that a prune with nothing to drop reads no item.
function timesOf(items) {
  let oldest = null;
  let odd = false;
  items.forEach((item) => {
    if (item.state === 'waiting') return;
    if (typeof item.answeredAt !== 'string') {
      odd = true;
    } else if (oldest === null || item.answeredAt < oldest) {
      oldest = item.answeredAt;
    }
  });
  return {oldest, odd};
}

const answerTimes = perItemList(timesOf);

function withAnsweredAt(times, now) {
  if (typeof now !== 'string') return {...times, odd: true};
  return {...times, oldest: times.oldest === null || now < times.oldest ? now : times.oldest};
}

export function emptyOutbox(deviceId) {
  return {deviceId, counters: {}, chains: {}, keys: {}, items: ItemList.of([])};
}

export async function stage(outbox, who, kind, body, label, at, key) {
  const items = itemsOf(outbox);
  if (holdsKey(items, key)) throw new Error('this entry is already in the outbox');
  const {userId, userKeyHex} = who;
  let base = {...outbox, items};
  let reenrolled = false;
  // A malformed key is refused by makeIntent below, after the ids, as it orders its checks.
  if (typeof userKeyHex === 'string' && HEX64.test(userKeyHex)) {
    const print = await sha256Hex(userKeyHex);
    const recorded = own(outbox.keys, userId);
    const chain = own(outbox.chains, userId);
    if ((recorded !== undefined && recorded !== print) || (recorded === undefined && chain)) {
      base = reenrol(base, userId, 0, print);
      reenrolled = true;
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
    items: appended(base.items, item),
  };
  // What a save is told changed: the item at the end, and the author's earlier entries when the
  // key they were sealed under is not the one staging now; and how to make it again onto another
  // outbox (the one stored now, when another page saved meanwhile): the same entry, sealed again
  // on top of that outbox's chain.
  const redo = (other) => stage(other, who, kind, body, label, at, key);
  const change = reenrolled ? {reenrolled: userId, added: [item], redo} : {added: [item], redo};
  return {outbox: next, item, change};
}

export function reenrol(outbox, userId, serverLastCounter = 0, keyPrint = '') {
  const counter =
      Math.max(wholeOrZero(own(outbox.counters, userId)), wholeOrZero(serverLastCounter));
  const before = itemsOf(outbox);
  const items = before.edited((draft) => before.forEach((item, at) => {
    if (item.userId === userId && item.state === 'waiting' && item.earlier !== true) {
      draft.put(at, {...item, earlier: true});
    }
  }));
  return {
    ...outbox,
    counters: {...outbox.counters, [userId]: counter},
    chains: without(outbox.chains, userId),
    keys: keyPrint === '' ? without(outbox.keys, userId) : {...outbox.keys, [userId]: keyPrint},
    items: samePlaces(before, items),
  };
}

// Entries the current chain cannot carry: sealed under an earlier key, or whose form data this PC
// could not read. At the head of a batch they would hold back everything behind them.
function inEnvelope(item) {
  return item.earlier === true || item.intent.body === '';
}

function firstIntents(items, run, limit) {
  return runHead(run, limit).map((at) => items.at(at).intent);
}

export function batchFor(outbox, userId, limit = BATCH) {
  const items = itemsOf(outbox);
  return firstIntents(items, listsOf(items, userId).chain, limit);
}

export function reenrolledFor(outbox, userId, limit = BATCH) {
  const items = itemsOf(outbox);
  return firstIntents(items, listsOf(items, userId).envelope, limit);
}

// What the next call sends: the entries the chain cannot carry first, then the chain's lowest.
export function nextCall(outbox, userId, limit = BATCH) {
  const max = Math.max(0, limit);
  const items = itemsOf(outbox);
  const {chain, envelope} = listsOf(items, userId);
  const reenrolled = firstIntents(items, envelope, max);
  const intents = firstIntents(items, chain, max - reenrolled.length);
  return {reenrolled, intents};
}

export function isLast(outbox, userId, batch, reenrolled = []) {
  const {chain, envelope} = listsOf(itemsOf(outbox), userId);
  return runSize(chain) + runSize(envelope) === batch.length + reenrolled.length;
}

export function storeBody(item, authorUnlocked) {
  if (item.state === 'applied') return 'drop';
  if (authorUnlocked && item.intent.body !== '') return 'seal';
  return 'keep';
}

// The lowest waiting entries of everyone else, from the head of each author's lists.
export function waitingOthers(outbox, userId) {
  const items = itemsOf(outbox);
  const heads = [];
  for (const [author, {chain, envelope}] of sendLists.of(items)) {
    if (author === userId) continue;
    heads.push(...runHead(chain, OTHERS_LIMIT), ...runHead(envelope, OTHERS_LIMIT));
  }
  return heads.sort(inOrder(items)).slice(0, OTHERS_LIMIT).map((at) => {
    const {intent, userId: author} = items.at(at);
    return {
      key: intent.key,
      user_id: author,
      kind: intent.kind,
      entered_at: intent.entered_at,
      counter: intent.counter,
      prev: intent.prev,
      seal: intent.seal,
    };
  });
}

function stateFor(status) {
  if (status === 'applied' || status === 'settled') return 'applied';
  if (status === 'refused') return 'refused';
  return 'attention';
}

export function absorb(outbox, userId, answers, now) {
  const list = Array.isArray(answers) ? answers : [];
  const before = itemsOf(outbox);
  const places = indexFor(before);
  let taken = 0;
  const items = before.edited((draft) => {
    // The later answer for a key counts: walked from the end, an item is taken only while it is
    // still the one it was. Only the answered items are looked at, found by their key; answers
    // come in the order of their entries, so the place before the last one found is tried first.
    let guess = -1;
    for (let i = list.length - 1; i >= 0; i--) {
      const answer = list[i];
      if (answer === null || typeof answer !== 'object' || typeof answer.key !== 'string') continue;
      const key = answer.key;
      let at = guess >= 0 && keyOf(before.at(guess)) === key ? guess : places.get(key);
      if (at === undefined) continue;
      if (keyOf(before.at(at)) !== key) at = before.findIndex((item) => keyOf(item) === key);
      guess = at - 1;
      if (at < 0 || draft.at(at) !== before.at(at)) continue;
      const item = before.at(at);
      if (item.userId !== userId || item.state !== 'waiting') continue;
      const state = stateFor(answer.status);
      const intent = state === 'applied' ? {...item.intent, body: ''} : item.intent;
      draft.put(at, {...item, intent, state, answer, answeredAt: now});
      taken++;
    }
  });
  const waiting = sendLists.kept(before);
  // The answered places are the ones whose item was replaced.
  const answered = (at) => items.at(at) !== before.at(at);
  if (waiting !== null) sendLists.keep(items, withoutAnswered(waiting, userId, taken, answered));
  const times = answerTimes.kept(before);
  if (times !== null) answerTimes.keep(items, taken > 0 ? withAnsweredAt(times, now) : times);
  return {...outbox, items: samePlaces(before, items)};
}

export function prune(outbox, cut) {
  const before = itemsOf(outbox);
  const {oldest, odd} = answerTimes.of(before);
  // Nothing to drop: the new outbox shares the list, which never changes.
  if (!odd && (oldest === null || oldest >= cut)) return {...outbox, items: before};
  const items = before.filter(
      (item) => item.state === 'waiting' ||
          (typeof item.answeredAt === 'string' && item.answeredAt >= cut));
  return {...outbox, items: ItemList.of(items)};
}

export function counts(outbox, userId) {
  let mine = 0;
  let others = 0;
  let attention = 0;
  outbox.items.forEach((item) => {
    if (item.state === 'waiting') {
      if (item.userId === userId) {
        mine++;
      } else {
        others++;
      }
    } else if (item.userId === userId && item.state !== 'applied') {
      attention++;
    }
  });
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
