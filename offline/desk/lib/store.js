// The desk's encrypted store: one IndexedDB database whose rows are sealed under the store key,
// and whose per-person parts are sealed a second time under that person's data key. No connection
// is held between operations, so another window of the app only ever blocks a wipe.

import {forget, nativeFrom, openCustody, PC_SLOT, personSecret, personSlot} from './custody.js';
import {emptyCounters} from './numbers.js';
import {emptyOutbox, storeBody} from './outbox.js';
import {boxKey, boxOpen, boxOpenWith, boxSeal, boxSealWith} from './pin.js';
import {hex, unhex} from './seal.js';

export const DB_NAME = 'tavrin-offline-desk';
export const DB_VERSION = 1;
export const KV = 'kv';
export const BLOCKED_WAIT_MS = 4000;
const DESK_MARK = 'tavrin-offline-desk';

const KEY_CHECK = {
  v: 1,
  text: 'tavrin offline desk: this store opens under this key'
};
const SESSION_AD = 'tavrin-offline-desk session seal v1';
const PLAIN_ROWS = new Set(['protection', 'store-key']);
// Rows that may read as absent when they do not open: a stale hand-off, a copy taken again online.
const SOFT_ROWS = (name) => name === 'pending' || name.startsWith('copy:');

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', {fatal: true});

// Survives the deletion and a reload: the slots a pressed removal still has to remove.
const REMOVAL_MARK = 'tavrin-offline-desk-removal';

// ---- the store's state ----

// Everything of the store that changes, in one place, written only by the transitions below.
const state = {
  // The platform's keychain (or null), and the store as opened: {key, mode}, or null.
  native: null,
  opened: null,
  // The keychain slots a removal is to take, once worked out.
  toForget: null,
  // A deletion that was asked for and has not finished: {finished, blocked, onBlocked, waiters}.
  removal: null,
  lateRemoval: null,
  // What the page has open on the database: connections, and transactions under way. A page kept
  // in the back/forward cache keeps them, and a transaction left there holds every other page's
  // on "kv" until it is shown again; leaving the page ends them (`leaveStore`).
  underWay: {dbs: new Set(), txs: new Set()},
  // The page was left: nothing more is opened. `cut`: something under way was ended by it.
  away: false,
  cut: false,
  // How long a connection or transaction may go unanswered before it is given up, or null: as
  // long as it takes (`answerWithin`).
  answerMs: null,
  // What this page last read or wrote of the outbox: each part's entry keys, each entry's stored
  // form, and which in-memory item that form was made from. Items are held weakly: once the page
  // drops an unlocked person's outbox, their opened form data is not kept alive here.
  kept: null,
  // Outbox reads and writes run one after the other, so that a save never works from a part list
  // another save is replacing.
  outboxTurn: Promise.resolve(),
};

// Something under way was ended by leaving the page, or would have been opened after it.
function cutByLeaving() {
  state.cut = true;
}

function connected(db) {
  state.underWay.dbs.add(db);
}

function disconnected(db) {
  state.underWay.dbs.delete(db);
}

function begun(tx) {
  state.underWay.txs.add(tx);
}

function ended(tx) {
  state.underWay.txs.delete(tx);
}

// The page is being left: every transaction under way is ended and every connection closed, and
// nothing more is opened, so that a page kept in the back/forward cache holds nothing of the store.
export function leaveStore() {
  state.away = true;
  for (const tx of state.underWay.txs) {
    state.cut = true;
    abortQuietly(tx);
  }
  state.underWay.txs.clear();
  for (const db of state.underWay.dbs) {
    state.cut = true;
    db.close();
  }
  state.underWay.dbs.clear();
}

// The page is shown again: true when the store can be used as before; false when something under
// way was ended by leaving, so that what the page holds may not be what is stored.
export function backToStore() {
  if (state.cut) return false;
  state.away = false;
  return true;
}

// From now on a connection or transaction that does not answer within `ms` fails with
// STORE_NO_ANSWER; null: no limit.
export function answerWithin(ms) {
  state.answerMs = ms;
}

// A start opens the store afresh: nothing of the last one is kept.
function beginOpening() {
  state.opened = null;
  state.toForget = null;
  state.kept = null;
  state.native = nativeFrom(globalThis);
}

function storeKeyOpened(opened) {
  state.opened = opened;
}

function removalAsked(removal) {
  state.removal = removal;
}

// Nothing was removed: a later start must not finish a removal that failed.
function removalFailed() {
  state.removal = null;
}

// The deletion finished: the store, its key and what was read of it are gone with it.
function removalDone() {
  state.removal = null;
  state.opened = null;
  state.toForget = null;
  state.kept = null;
}

function slotsFound(slots) {
  state.toForget = slots;
}

// The page's hook for a blocked removal that completes after its caller has given up.
export function onLateRemoval(listener) {
  state.lateRemoval = listener;
}

function inTurn(work) {
  const run = state.outboxTurn.then(work, work);
  state.outboxTurn = run.catch(() => {});
  return run;
}

// The outbox as last read or written (null: nothing to go by).
function keepOutbox(kept) {
  state.kept = kept;
}

// The item shown counts as the stored form `form` was made from.
function madeFrom(item, form) {
  state.kept.made.set(item, form);
}

function keptOrder(order) {
  state.kept.order = order;
}

// ---- the database ----

function fail(code) {
  throw new Error(code);
}

function subtle() {
  return globalThis.crypto.subtle;
}

function randomIv() {
  return globalThis.crypto.getRandomValues(new Uint8Array(12));
}

// Only openStore may bring a database into being: any other operation that finds none (a
// removal finished under it) is refused, so nothing queued behind a deletion re-creates a
// store that holds only its own row.
function openDb(create = false) {
  if (state.removal !== null) return Promise.reject(new Error('WIPE_BLOCKED'));
  if (state.away) {
    cutByLeaving();
    return Promise.reject(new Error('STORE_CLOSED'));
  }
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = (event) => {
      if (event.oldVersion === 0 && !create) {
        req.transaction.abort();
        return;
      }
      if (!req.result.objectStoreNames.contains(KV)) req.result.createObjectStore(KV);
    };
    req.onsuccess = () => {
      const db = req.result;
      if (state.away) {
        db.close();
        cutByLeaving();
        reject(new Error('STORE_CLOSED'));
        return;
      }
      connected(db);
      resolve(db);
    };
    req.onerror = () => reject(req.error);
  });
}

function closeDb(db) {
  disconnected(db);
  db.close();
}

function abortQuietly(tx) {
  try {
    tx.abort();
  } catch {
    // it had finished
  }
}

// The promise, or STORE_NO_ANSWER once the time of `answerWithin` has passed without it; `late`
// then lets go of what it waited for.
function inTime(promise, late) {
  if (state.answerMs === null) return promise;
  let timer;
  const given = new Promise((resolve, reject) => {
    timer = setTimeout(() => {
      late();
      reject(new Error('STORE_NO_ANSWER'));
    }, state.answerMs);
  });
  return Promise.race([promise, given]).finally(() => clearTimeout(timer));
}

// One transaction on "kv", waited for until it completes; the database is closed again after.
// `work` makes the requests and gives the function that reads the answer once it is complete; a
// request made later, in an event of the transaction, that fails ends it through `failWith`.
async function transact(mode, work, create = false) {
  const opening = openDb(create);
  const db = await inTime(opening, () => opening.then(closeDb, () => {}));
  try {
    const tx = db.transaction(KV, mode);
    begun(tx);
    let thrown = null;
    const failWith = (error) => {
      thrown ??= error;
      abortQuietly(tx);
    };
    try {
      const done = new Promise((resolve, reject) => {
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
        tx.onabort = () => reject(tx.error ?? new Error('aborted'));
      });
      const answer = work(tx.objectStore(KV), failWith);
      try {
        await inTime(done, () => abortQuietly(tx));
      } catch (error) {
        throw thrown ?? error;
      }
      return answer();
    } finally {
      ended(tx);
    }
  } finally {
    closeDb(db);
  }
}

function inKv(mode, work, create = false) {
  return transact(mode, (kv) => {
    const req = work(kv);
    return () => req.result;
  }, create);
}

const readRaw = (name, create = false) => inKv('readonly', (kv) => kv.get(name), create);
const writeRaw = (name, value) => inKv('readwrite', (kv) => kv.put(value, name));
const deleteRaw = (name) => inKv('readwrite', (kv) => kv.delete(name));
const rowNames = () => inKv('readonly', (kv) => kv.getAllKeys());

async function seal(key, value, additionalData) {
  const text = JSON.stringify(value);
  if (typeof text !== 'string') fail('NOT_JSON');
  const iv = randomIv();
  const params = additionalData ? {name: 'AES-GCM', iv, additionalData} : {name: 'AES-GCM', iv};
  const sealed = new Uint8Array(await subtle().encrypt(params, key, utf8.encode(text)));
  return {iv, sealed};
}

async function unseal(key, row, additionalData) {
  const params = additionalData ? {name: 'AES-GCM', iv: row.iv, additionalData} :
                                  {name: 'AES-GCM', iv: row.iv};
  const plain = await subtle().decrypt(params, key, row.sealed);
  return JSON.parse(strictUtf8.decode(plain));
}

async function opens(key, row) {
  try {
    await subtle().decrypt({name: 'AES-GCM', iv: row.iv}, key, row.sealed);
    return true;
  } catch {
    return false;
  }
}

function openKey() {
  if (state.opened === null) fail('STORE_NOT_OPEN');
  return state.opened.key;
}

async function get(name) {
  const key = openKey();
  const row = await readRaw(name);
  if (row === undefined) return null;
  try {
    return await unseal(key, row);
  } catch {
    if (SOFT_ROWS(name)) return null;
    fail('STORE_UNREADABLE');
  }
}

async function put(name, value) {
  const key = openKey();
  await writeRaw(name, await seal(key, value));
}

async function remove(name) {
  openKey();
  await deleteRaw(name);
}

// Reads the row, opens it and writes what `change` makes of it (undefined: leave it), all in one
// read-write transaction, so that no other page's write of the row lands between the read and
// the write. Web Crypto works outside the database, and a transaction with no request waiting
// ends by itself: the row is read again and again while it is opened and sealed. The answer is
// the row's value as it now stands.
function update(name, change) {
  const key = openKey();
  return transact('readwrite', (kv, failWith) => {
    let now;
    const first = kv.get(name);
    first.onsuccess = () => {
      let made = null;
      let failed = null;
      const making = async () => {
        const value = first.result === undefined ? null : await openedRow(key, first.result);
        const next = change(value);
        return next === undefined ? {value} : {value: next, row: await seal(key, next)};
      };
      making().then((m) => (made = m), (error) => (failed = error));
      const busy = () => {
        try {
          if (failed !== null) {
            failWith(failed);
          } else if (made !== null) {
            now = made.value;
            if (made.row) kv.put(made.row, name);
          } else {
            kv.count(name).onsuccess = busy;
          }
        } catch (error) {
          failWith(error);
        }
      };
      busy();
    };
    return () => now;
  });
}

async function keyCheck(key) {
  const check = await readRaw('key-check');
  if (check !== undefined) return await opens(key, check) ? 'ok' : 'mismatch';
  let any = false;
  for (const name of await rowNames()) {
    if (typeof name === 'string' && PLAIN_ROWS.has(name)) continue;
    const row = await readRaw(name);
    if (row === undefined) continue;
    if (!await opens(key, row)) return 'mismatch';
    any = true;
  }
  return any ? 'older' : 'new';
}

function importStoreKey(secretHex) {
  return subtle().importKey('raw', unhex(secretHex), 'AES-GCM', false, ['encrypt', 'decrypt']);
}

function makeStoreKey() {
  return subtle().generateKey({name: 'AES-GCM', length: 256}, false, ['encrypt', 'decrypt']);
}

export async function openStore() {
  beginOpening();
  // A removal pressed before this start and not finished is finished first, so that a start
  // never opens a half-removed store or keeps the old keys.
  let removed;
  const left = state.removal === null ? readRemovalMark() : null;
  if (state.removal !== null || left !== null) {
    if (state.removal === null) removalAsked(beginRemoval(left.slots, left.mode));
    try {
      removed = await awaitRemoval(state.removal, BLOCKED_WAIT_MS, true);
    } catch (error) {
      if (error?.message === 'WIPE_BLOCKED') return {removing: true};
      throw error;
    }
  }
  const marker = (await readRaw('protection', true)) ?? null;
  const legacyKey = (await readRaw('store-key')) ?? null;
  const custody = await openCustody(marker, legacyKey !== null, state.native);
  if (custody.state === 'missing') return {missing: custody.why};
  let key;
  let made = false;
  if (custody.state === 'os') {
    key = await importStoreKey(custody.secretHex);
  } else if (legacyKey !== null) {
    key = legacyKey;
  } else {
    key = await makeStoreKey();
    made = true;
  }
  const verdict = await keyCheck(key);
  if (verdict === 'mismatch') return {missing: 'KEY_MISMATCH'};
  if (made) await writeRaw('store-key', key);
  if (custody.fresh || marker === null) await writeRaw('protection', custody.marker);
  storeKeyOpened({key, mode: custody.state});
  if (verdict !== 'ok') await put('key-check', KEY_CHECK);
  return removed ? {mode: state.opened.mode, removed} : {mode: state.opened.mode};
}

// Synchronous, so that drawing the page can ask it; awaiting it works as well.
export function protection() {
  return state.opened === null ? null : state.opened.mode;
}

export const loadDevice = () => get('device');
export const saveDevice = (device) => put('device', device);
export const loadPeople = async () => (await get('people')) ?? [];
export const savePeople = (people) => put('people', people);
// The people as stored, changed in one step: `change` is given the stored list and gives the new
// one, or undefined to leave it as it is. The answer is the list as it now stands.
export const updatePeople = async (change) =>
    (await update('people', (people) => change(people ?? []))) ?? [];
export const loadCounters = async () => (await get('counters')) ?? emptyCounters();
export const saveCounters = (counters) => put('counters', counters);
export const loadPending = () => get('pending');
export const savePending = (pending) =>
    pending === null || pending === undefined ? remove('pending') : put('pending', pending);
export const loadClockHigh = () => get('clock-high');
export const saveClockHigh = (ms) => put('clock-high', ms);
export const loadOfflineSince = () => get('offline-since');
export const saveOfflineSince = (ms) =>
    ms === null || ms === undefined ? remove('offline-since') : put('offline-since', ms);
export const loadRevoked = () => get('revoked');
export const saveRevoked = (atMs) => put('revoked', {atMs});

export async function sealSession(value) {
  const key = openKey();
  const {iv, sealed} = await seal(key, value, utf8.encode(SESSION_AD));
  return JSON.stringify({v: 1, iv: hex(iv), sealed: hex(sealed)});
}

export async function openSession(text) {
  try {
    const box = JSON.parse(text === undefined || text === null || text === '' ? 'null' : text);
    if (box?.v !== 1 || typeof box.iv !== 'string' || typeof box.sealed !== 'string') return null;
    const row = {iv: unhex(box.iv), sealed: unhex(box.sealed)};
    return await unseal(openKey(), row, utf8.encode(SESSION_AD));
  } catch {
    return null;
  }
}

function isOwn(item, who) {
  return who !== null && who !== undefined && item.userId === who.userId;
}

// The outbox is kept in parts of at most PART_SIZE stored items, listed in order by the row
// OUTBOX_HEAD, so that saving one more entry rewrites the head and the last part, not every entry.
// A store written before parts existed has the whole outbox in the row "outbox"; its first save
// writes the parts and removes that row in the same transaction.
const OUTBOX_HEAD = 'outbox-head';
const LEGACY_OUTBOX = 'outbox';
const PART_PREFIX = 'outbox-part:';
const PART_SIZE = 128;
const partName = (no) => `${PART_PREFIX}${no}`;
const partRange = () => IDBKeyRange.bound(PART_PREFIX, `${PART_PREFIX}\uffff`);

// Several requests in one transaction; their results once it has completed.
function inKvAll(mode, work) {
  return transact(mode, (kv) => {
    const requests = work(kv);
    return () => Object.fromEntries(
               Object.entries(requests).map(([name, req]) => [name, req?.result]));
  });
}

async function openedRow(key, row) {
  try {
    return await unseal(key, row);
  } catch {
    fail('STORE_UNREADABLE');
  }
}

// A stored item that the next save by its author may still change: form data not sealed though
// the entry was not applied (or kept though it was), or a line in clear.
function unsettledForm(item) {
  return (item.body === null) !== (item.state === 'applied') || (item.label ?? '') !== '';
}

// parts: [{no, keys}] in order; partOf: entry key -> its part; stored: entry key -> stored form.
function keptFrom(key, rev, deviceId, parts, next) {
  const now = {
    key,
    rev,
    deviceId,
    next,
    parts: [],
    partOf: new Map(),
    stored: new Map(),
    made: new WeakMap(),
    unsettled: new Set(),
  };
  for (const {no, items} of parts) {
    const part = {no, keys: items.map((item) => item.intent?.key)};
    now.parts.push(part);
    for (const item of items) {
      now.partOf.set(item.intent?.key, part);
      now.stored.set(item.intent?.key, item);
      if (unsettledForm(item)) now.unsettled.add(item.intent?.key);
    }
  }
  return now;
}

// The parts a few at a time, each batch asked for once the last has come, all in the one
// transaction: the whole outbox in one answer was held twice over by the process that serves it
// until it had been handed on.
const PARTS_AT_ONCE = 8;

// Shaped as a request, as inKvAll reads each one's `result` once the transaction is done.
function partsInTurn(kv) {
  const read = {result: {names: [], rows: []}};
  const next = (after) => {
    const range =
        after === null ? partRange() : IDBKeyRange.bound(after, `${PART_PREFIX}\uffff`, true);
    const names = kv.getAllKeys(range, PARTS_AT_ONCE);
    const rows = kv.getAll(range, PARTS_AT_ONCE);
    rows.onsuccess = () => {
      read.result.names.push(...names.result);
      read.result.rows.push(...rows.result);
      if (rows.result.length === PARTS_AT_ONCE) next(names.result.at(-1));
    };
  };
  next(null);
  return read;
}

// JSON.parse makes a string for every value it reads, and thousands of stored entries repeat a
// few: their author, state and kind, and each entry's `prev`, the seal of the one before it. Each
// is held once (the text is the same).
function sharedRepeats() {
  const words = new Map();
  const lastSeal = new Map();
  const one = (value) => {
    const held = words.get(value);
    if (held !== undefined) return held;
    words.set(value, value);
    return value;
  };
  return (item) => {
    if (item === null || typeof item !== 'object') return;
    if (typeof item.userId === 'string') item.userId = one(item.userId);
    if (typeof item.state === 'string') item.state = one(item.state);
    const intent = item.intent;
    if (intent === null || typeof intent !== 'object') return;
    if (typeof intent.kind === 'string') intent.kind = one(intent.kind);
    const before = lastSeal.get(item.userId);
    if (before !== undefined && intent.prev === before) intent.prev = before;
    if (typeof intent.seal === 'string') lastSeal.set(item.userId, intent.seal);
  };
}

// Which write of the head this is: its IV, fresh for every write (null: no head).
const headMark = (row) => (row === undefined ? null : hex(row.iv));

// The head, opened, names every part row there is, and numbers the next part past all of them:
// a part row that no head names (the head lost, or not the one it was written with) is an
// outbox that cannot be read, never an empty one, and never a place a save may write over.
async function headOf(key, row, names) {
  if (row === undefined) {
    if (names.length > 0) fail('STORE_UNREADABLE');
    return null;
  }
  const head = await openedRow(key, row);
  if (head === null || typeof head !== 'object' || !Array.isArray(head.parts) ||
      !Number.isSafeInteger(head.next) ||
      !head.parts.every((no) => Number.isSafeInteger(no) && no >= 0 && no < head.next)) {
    fail('STORE_UNREADABLE');
  }
  const named = new Set(head.parts.map(partName));
  if (!names.every((name) => named.has(name))) fail('STORE_UNREADABLE');
  return head;
}

// At the start: the outbox's head opens and accounts for every part row, without reading a part.
export async function checkOutbox() {
  const key = openKey();
  const raw = await inKvAll('readonly', (kv) => ({
                                          head: kv.get(OUTBOX_HEAD),
                                          names: kv.getAllKeys(partRange()),
                                        }));
  await headOf(key, raw.head, raw.names);
}

// The stored outbox as one row held it: {deviceId, counters, chains, keys, items}, or null.
async function readStoredOutbox() {
  const key = openKey();
  const raw = await inKvAll('readonly', (kv) => ({
                                          head: kv.get(OUTBOX_HEAD),
                                          legacy: kv.get(LEGACY_OUTBOX),
                                          parts: partsInTurn(kv),
                                        }));
  const {names, rows} = raw.parts;
  const head = await headOf(key, raw.head, names);
  if (head === null) {
    const stored = raw.legacy === undefined ? null : await openedRow(key, raw.legacy);
    const items = Array.isArray(stored?.items) ? stored.items : [];
    // Not yet in parts: the first save places every entry.
    const kept = keptFrom(key, null, stored?.deviceId, [{no: null, items}], 0);
    kept.parts = [];
    kept.partOf.clear();
    kept.loose = items.length > 0;
    kept.headMark = null;
    keepOutbox(kept);
    return stored;
  }
  const byName = new Map(names.map((name, at) => [name, rows[at]]));
  rows.length = 0;
  const named = new Map();
  for (const no of head.parts) named.set(partName(no), (named.get(partName(no)) ?? 0) + 1);
  const repeats = sharedRepeats();
  // A part the head names and the store lacks is lost data, never an empty part.
  const parts = await Promise.all(head.parts.map(async (no) => {
    const name = partName(no);
    const row = byName.get(name);
    if (row === undefined) fail('STORE_UNREADABLE');
    const items = await openedRow(key, row);
    if (!Array.isArray(items)) fail('STORE_UNREADABLE');
    // Its sealed bytes are garbage from here on, not held until every part is open.
    if (named.get(name) === 1) byName.delete(name);
    items.forEach(repeats);
    return {no, items};
  }));
  const kept = keptFrom(key, head.rev, head.outbox?.deviceId, parts, head.next);
  kept.headMark = headMark(raw.head);
  keepOutbox(kept);
  return {...head.outbox, items: parts.flatMap((part) => part.items)};
}

export const loadStoredOutbox = () => inTurn(readStoredOutbox);

async function openedOr(key, box, otherwise) {
  if (box === null || box === undefined || key === null) return otherwise;
  try {
    return await boxOpenWith(key, box);
  } catch {
    return otherwise;
  }
}

const OPENING_WINDOW = 128;

async function mapWindowed(list, width, work) {
  const out = new Array(list.length);
  let next = 0;
  const worker = async () => {
    while (next < list.length) {
      const at = next++;
      out[at] = await work(list[at], at);
    }
  };
  await Promise.all(Array.from({length: Math.min(width, list.length)}, worker));
  return out;
}

async function boxKeyOr(who) {
  try {
    return await boxKey(who.dataKey);
  } catch {
    return null;
  }
}

// The line shown for an item whose sealed line stays shut: a line from before lines were sealed
// has no tag and stands in clear.
function unsealedLine(item) {
  return item.tag ? '' : (item.label ?? '');
}

// An item as the page holds it: the stored form without its sealed line, with the line and form
// data given (the empty text for what stays shut), still counting as the stored form it came from.
function shownItem(item, label, body) {
  const shown = {};
  for (const name of Object.keys(item)) {
    if (name !== 'tag') shown[name] = item[name];
  }
  shown.label = label;
  shown.intent = {...item.intent, body};
  madeFrom(shown, item);
  return shown;
}

// `opening`, when given, asks for fewer boxes: only the form data of the own entries that
// `opening.body(item)` picks is opened, and no line. The others read as the empty text until
// openBodies or openLines opens them; a save keeps their boxes as they are stored.
export function loadOutbox(deviceId, who, opening = null) {
  return inTurn(async () => {
    const stored = await readStoredOutbox();
    if (stored === null || stored.deviceId !== deviceId || !stored.counters) {
      return emptyOutbox(deviceId);
    }
    const storedItems = stored.items ?? [];
    const items = new Array(storedItems.length);
    // Only the items with a box to open wait for it; the rest are shown at once, with no promise
    // each (thousands of them were most of a reload's time and garbage).
    const toOpen = [];
    storedItems.forEach((item, at) => {
      if (!isOwn(item, who)) {
        items[at] = shownItem(item, '', '');
        return;
      }
      const body = (opening === null || opening.body(item)) && item.body ? item.body : null;
      const line = item.tag && opening === null ? item.tag : null;
      if (body === null && line === null) {
        items[at] = shownItem(item, unsealedLine(item), '');
      } else {
        toOpen.push({at, body, line});
      }
    });
    if (toOpen.length > 0) {
      const key = await boxKeyOr(who);
      // The boxes open a bounded number at a time: one after the other each costs a round trip,
      // and thousands at once swamp the web view's crypto queue.
      await mapWindowed(toOpen, OPENING_WINDOW, async ({at, body, line}) => {
        const item = storedItems[at];
        const [opened, label] = await Promise.all([
          body === null ? '' : openedOr(key, body, ''),
          line === null ? unsealedLine(item) : openedOr(key, line, ''),
        ]);
        items[at] = shownItem(item, label, opened);
      });
    }
    keptOrder(items.map((item) => item.intent?.key));
    return {...stored, keys: stored.keys ?? {}, items};
  });
}

// The form data of the own waiting entries that hold none while a box is stored for them (left
// shut by loadOutbox, or not opening): entry key -> form data, the empty text where the box does
// not open, as loadOutbox gives it.
export function openBodies(outbox, who) {
  return inTurn(async () => {
    const opened = new Map();
    if (state.kept === null) return opened;
    const wanted = outbox.items.filter(
        (item) => isOwn(item, who) && item.state === 'waiting' && item.intent.body === '' &&
            state.kept.stored.get(item.intent.key)?.body);
    if (wanted.length === 0) return opened;
    const key = await boxKeyOr(who);
    await mapWindowed(wanted, OPENING_WINDOW, async (item) => {
      const form = state.kept.stored.get(item.intent.key);
      opened.set(item.intent.key, await openedOr(key, form?.body, ''));
    });
    return opened;
  });
}

// The outbox with the form data openBodies gave, each item that changes still counting as the
// stored form it was read from.
export function withBodies(outbox, opened) {
  if (opened.size === 0) return outbox;
  const items = outbox.items.map((item) => {
    const body = opened.get(item.intent.key);
    if (body === undefined || item.state !== 'waiting' || item.intent.body !== '') return item;
    const now = {...item, intent: {...item.intent, body}};
    const form = state.kept?.made.get(item);
    if (form !== undefined) madeFrom(now, form);
    return now;
  });
  return {...outbox, items};
}

// The lines of these own items, for the rows being drawn: entry key -> line. Nothing is kept: a
// person's lines are in the page only while their rows are.
export async function openLines(items, who) {
  const lines = new Map();
  const forms = items.map((item) => (isOwn(item, who) ? state.kept?.stored.get(item.intent.key) : null));
  if (!forms.some((form) => form?.tag)) return lines;
  const key = await boxKeyOr(who);
  await mapWindowed(items, OPENING_WINDOW, async (item, at) => {
    if (forms[at]?.tag) lines.set(item.intent.key, await openedOr(key, forms[at].tag, ''));
  });
  return lines;
}

// The stored form of one item, as a value or, when something has to be sealed, a promise. An
// item that is the one this form was made from or read into keeps its boxes: its form data and
// line never change once staged, so sealing them again would only cost time.
function storedItem(item, own, before, same, sealBox) {
  const decision = storeBody(item, own);
  let body;
  if (decision === 'seal') {
    body = same && before.body ? before.body : sealBox(item.intent.body);
  } else if (decision === 'drop') {
    body = null;
  } else {
    body = before?.body ?? null;
  }
  let label;
  let tag;
  if (own && item.label !== '' && item.label !== undefined && item.label !== null) {
    label = '';
    tag = same && before.tag && before.label === '' ? before.tag : sealBox(item.label);
  } else {
    label = before?.label ?? '';
    tag = before?.tag ?? null;
  }
  if (same && body === before.body && label === before.label && tag === before.tag) return before;
  const {body: _formData, ...envelope} = item.intent;
  const form = {...item, intent: envelope, body, label, tag};
  if (body instanceof Promise || tag instanceof Promise) {
    return Promise.all([body, tag]).then(([b, t]) => ({...form, body: b, tag: t}));
  }
  return form;
}

// The parts to write: each stored part with the items it keeps, then new parts for new items.
// Null when the items are not in the parts' order (nothing the desk does reorders them); then
// every part is written anew.
function partsFor(items, forms, was) {
  const parts =
      was.parts.map((old, at) => ({no: old.no, old, at, items: [], forms: [], dirty: false}));
  const entryOf = new Map(parts.map((part) => [part.old, part]));
  let last = 0;
  let next = was.next;
  let fresh = null;
  for (let i = 0; i < items.length; i++) {
    const key = items[i].intent.key;
    const old = was.partOf.get(key);
    let part;
    if (old === undefined) {
      // New items come after every stored one, so they fill the last part and then new ones.
      part = fresh ?? parts.at(-1);
      if (part === undefined || part.items.length >= PART_SIZE) {
        part = {no: next++, old: null, at: parts.length, items: [], forms: [], dirty: true};
        parts.push(part);
      }
      fresh = part;
      part.dirty = true;
    } else {
      part = entryOf.get(old);
      if (fresh !== null || part.at < last) return null;
      last = part.at;
      if (forms[i] !== was.stored.get(key)) part.dirty = true;
    }
    part.items.push(items[i]);
    part.forms.push(forms[i]);
  }
  for (const part of parts) {
    if (part.old && part.items.length !== part.old.keys.length) part.dirty = true;
  }
  return {parts, next};
}

function allAnew(items, forms, was) {
  const parts = [];
  let next = was.next;
  for (let i = 0; i < items.length; i += PART_SIZE) {
    parts.push({
      no: next++,
      old: null,
      items: items.slice(i, i + PART_SIZE),
      forms: forms.slice(i, i + PART_SIZE),
      dirty: true,
    });
  }
  return {parts, next};
}

// The items last read or saved, grown at their end only (as every new entry grows them): each
// one before the end is the very item the stored form there was made from, so none is looked at
// again for sealing.
function grownOnly(items, was) {
  if (was.loose || was.order === undefined || items.length < was.order.length) return false;
  for (let i = 0; i < was.order.length; i++) {
    const form = was.made.get(items[i]);
    if (form === undefined || form !== was.stored.get(was.order[i])) return false;
  }
  return true;
}

// New items into the last part while it has room, then into new parts.
function appendedTo(was, added, forms) {
  const parts =
      was.parts.map((old, at) => ({no: old.no, old, at, items: [], forms: [], dirty: false}));
  let next = was.next;
  let part = parts.at(-1);
  if (part !== undefined && part.old.keys.length < PART_SIZE) {
    part.forms = part.old.keys.map((key) => was.stored.get(key));
    part.items = part.forms.map(() => null);
  } else {
    part = undefined;
  }
  added.forEach((item, i) => {
    if (part === undefined || part.forms.length >= PART_SIZE) {
      part = {no: next++, old: null, at: parts.length, items: [], forms: [], dirty: true};
      parts.push(part);
    }
    part.dirty = true;
    part.items.push(item);
    part.forms.push(forms[i]);
  });
  return {parts, next};
}

// A save that finds the store moved under it (another page wrote meanwhile) reads it whole and is
// made again; three moves in a row give up.
async function writeOutbox(outbox, who) {
  for (let tries = 0; tries < 3; tries++) {
    if (await writeOutboxOnce(outbox, who)) return;
  }
  fail('OUTBOX_MOVED');
}

async function writeOutboxOnce(outbox, who) {
  const key = openKey();
  const headRow = await readRaw(OUTBOX_HEAD);
  const head = headRow === undefined ? null : await openedRow(key, headRow);
  // Another page wrote the outbox since this one read it: read it whole first.
  if (state.kept === null || state.kept.key !== key || (head?.rev ?? null) !== state.kept.rev) {
    await readStoredOutbox();
  }
  const was = state.kept;
  const sameDevice = was.deviceId === outbox.deviceId;
  let dataKey = null;
  const sealBox = async (value) => {
    dataKey ??= boxKey(who.dataKey);
    return boxSealWith(await dataKey, value);
  };
  const {items} = outbox;
  let plan;
  // Entries that an unlocked author's save would seal send it the whole way.
  if (sameDevice && (who === null || who === undefined || was.unsettled.size === 0) &&
      grownOnly(items, was)) {
    const added = items.slice(was.order.length);
    plan = appendedTo(
        was, added,
        await Promise.all(
            added.map((item) => storedItem(item, isOwn(item, who), undefined, false, sealBox))));
  } else {
    const forms = items.map((item) => {
      const before = sameDevice ? was.stored.get(item.intent.key) : undefined;
      const same = before !== undefined && was.made.get(item) === before;
      return storedItem(item, isOwn(item, who), before, same, sealBox);
    });
    if (forms.some((form) => form instanceof Promise)) {
      const settled = await Promise.all(forms);
      settled.forEach((form, at) => {
        forms[at] = form;
      });
    }
    plan = (sameDevice ? partsFor(items, forms, was) : null) ?? allAnew(items, forms, was);
  }
  // A part left as it was holds what it held; in partsFor it would have changed.
  const live =
      plan.parts.filter((part) => (part.dirty ? part.forms.length : part.old.keys.length) > 0);
  const written = live.filter((part) => part.dirty);
  const listed = new Set(live.map((part) => part.no));
  const dropped = was.parts.filter((part) => !listed.has(part.no));
  const {items: _items, ...fields} = outbox;
  const rev = globalThis.crypto.randomUUID();
  const sealedParts = await Promise.all(
      written.map(async (part) => [partName(part.no), await seal(key, part.forms)]));
  const sealedHead = await seal(
      key, {v: 1, rev, next: plan.next, parts: live.map((part) => part.no), outbox: fields});
  keepOutbox(null);
  const known = new Set(was.parts.map((part) => partName(part.no)));
  const wrote = await transact('readwrite', (kv, failWith) => {
    const headNow = kv.get(OUTBOX_HEAD);
    const namesNow = kv.getAllKeys(partRange());
    let same = false;
    namesNow.onsuccess = () => {
      try {
        // Only over what this save read: the same head, and no part row it does not know of.
        same = headMark(headNow.result) === was.headMark && namesNow.result.length === known.size &&
            namesNow.result.every((n) => known.has(n));
        if (!same) return;
        for (const [name, row] of sealedParts) kv.put(row, name);
        for (const part of dropped) kv.delete(partName(part.no));
        kv.put(sealedHead, OUTBOX_HEAD);
        kv.delete(LEGACY_OUTBOX);
      } catch (error) {
        failWith(error);
      }
    };
    return () => same;
  });
  if (!wrote) return false;
  // What was kept, brought up to date part by part: a part not written holds what it held.
  const now = sameDevice ? was : keptFrom(key, null, outbox.deviceId, [], plan.next);
  for (const part of [...dropped, ...written.filter((p) => p.old)].map((p) => p.old ?? p)) {
    for (const gone of part.keys) {
      if (now.partOf.get(gone) === part) {
        now.partOf.delete(gone);
        now.stored.delete(gone);
        now.unsettled.delete(gone);
      }
    }
  }
  const parts = live.map((part) => (part.dirty || !part.old ? {no: part.no, keys: []} : part.old));
  live.forEach((part, at) => {
    if (parts[at] === part.old) return;
    part.forms.forEach((form, i) => {
      const itemKey = form.intent.key;
      parts[at].keys.push(itemKey);
      now.partOf.set(itemKey, parts[at]);
      now.stored.set(itemKey, form);
      if (unsettledForm(form)) now.unsettled.add(itemKey);
      if (part.items[i]) now.made.set(part.items[i], form);
    });
  });
  now.parts = parts;
  now.order = items.map((item) => item.intent.key);
  now.loose = false;
  now.rev = rev;
  now.next = plan.next;
  now.deviceId = outbox.deviceId;
  now.headMark = headMark(sealedHead);
  keepOutbox(now);
  return true;
}

export const saveOutbox = (outbox, who) => inTurn(() => writeOutbox(outbox, who));

export async function copySecret(device, userId) {
  const mode = state.opened === null ? 'webview' : state.opened.mode;
  if (mode !== 'os') return null;
  // A slot that breaks the rule is a secret that cannot be had, as the keychain's own failures.
  let slot;
  try {
    slot = personSlot(device?.hospitalId, device?.deviceId, userId);
  } catch {
    fail('OS_STORE_ERROR');
  }
  return personSecret(state.native, mode, slot);
}

export async function saveCopy(userId, dataKey, copy, secret) {
  const inner = await boxSeal(dataKey, copy);
  const row = secret ? {os: true, ...await boxSeal(secret, inner)} : inner;
  await put(`copy:${userId}`, row);
}

export async function loadCopy(userId, dataKey, secret) {
  try {
    const row = await get(`copy:${userId}`);
    if (row === null) return null;
    if (!row.os) return await boxOpen(dataKey, row);
    if (!secret) return null;
    return await boxOpen(dataKey, await boxOpen(secret, {iv: row.iv, sealed: row.sealed}));
  } catch {
    return null;
  }
}

export async function forgetPerson(userId, device) {
  await remove(`copy:${userId}`);
  await updatePeople((people) => people.filter((person) => person.userId !== userId));
  if (!device) return 0;
  let slot;
  try {
    slot = personSlot(device.hospitalId, device.deviceId, userId);
  } catch {
    return 1;
  }
  return forget(state.native, [slot]);
}

async function slotsToForget() {
  try {
    const device = await get('device');
    if (device === null) return [PC_SLOT];
    const people = (await get('people')) ?? [];
    const slots =
        people.map((person) => personSlot(device.hospitalId, device.deviceId, person.userId));
    return [...slots, PC_SLOT];
  } catch {
    return [PC_SLOT];
  }
}

function readRemovalMark() {
  try {
    const mark = JSON.parse(globalThis.localStorage.getItem(REMOVAL_MARK) ?? 'null');
    if (mark === null || typeof mark !== 'object' || !Array.isArray(mark.slots)) return null;
    return {slots: mark.slots.filter((slot) => typeof slot === 'string'), mode: mark.mode};
  } catch {
    return null;
  }
}

function writeRemovalMark(slots, mode) {
  try {
    globalThis.localStorage.setItem(REMOVAL_MARK, JSON.stringify({slots, mode}));
  } catch {
    // without web storage a reload cannot finish it; the page that asked still does
  }
}

// What follows the deletion, run once whoever waits for it: the keys, then web storage.
async function completeRemoval(slots, mode) {
  removalDone();
  const keysLeft = mode === 'os' ? await forget(state.native, slots) : 0;
  try {
    globalThis.sessionStorage.clear();
  } catch {
    // web storage may be off; the store itself is gone
  }
  try {
    globalThis.localStorage.removeItem(DESK_MARK);
    globalThis.localStorage.removeItem(REMOVAL_MARK);
  } catch {
    // as above
  }
  return {keysLeft};
}

// The deletion request is never withdrawn: when nobody waits for it any more and it completes
// (the other window let go), the removal is finished all the same and the page is told.
function beginRemoval(slots, mode) {
  writeRemovalMark(slots, mode);
  const r = {blocked: false, onBlocked: null, waiters: 0};
  r.finished = new Promise((resolve, reject) => {
    const req = indexedDB.deleteDatabase(DB_NAME);
    req.onblocked = () => {
      r.blocked = true;
      r.onBlocked?.();
    };
    req.onsuccess = () => resolve(completeRemoval(slots, mode));
    req.onerror = () => {
      removalFailed();
      try {
        globalThis.localStorage.removeItem(REMOVAL_MARK);
      } catch {
        // as above
      }
      reject(req.error);
    };
  });
  r.finished.then((result) => {
    if (r.waiters === 0 && state.lateRemoval !== null) state.lateRemoval(result);
  }, () => {});
  return r;
}

// `anyway`: the wait runs even when no blocked event comes, as for a request queued behind a
// deletion an earlier page asked for.
async function awaitRemoval(r, blockedWaitMs, anyway = false) {
  r.waiters += 1;
  try {
    return await new Promise((resolve, reject) => {
      let timer = null;
      const arm = () => {
        if (timer === null)
          timer = setTimeout(() => reject(new Error('WIPE_BLOCKED')), blockedWaitMs);
      };
      if (r.blocked || anyway)
        arm();
      else
        r.onBlocked = arm;
      r.finished.then(
          (result) => {
            clearTimeout(timer);
            resolve(result);
          },
          (error) => {
            clearTimeout(timer);
            reject(error);
          });
    });
  } finally {
    r.waiters -= 1;
  }
}

// True while a deletion is asked for and not finished: every row operation is refused.
export function removalPending() {
  return state.removal !== null;
}

export async function wipeEverything(blockedWaitMs = BLOCKED_WAIT_MS) {
  if (state.removal === null) {
    if (state.toForget === null) slotsFound(await slotsToForget());
    removalAsked(beginRemoval(state.toForget, state.opened === null ? null : state.opened.mode));
  }
  return awaitRemoval(state.removal, blockedWaitMs);
}
