// The desk's encrypted store: one IndexedDB database whose rows are sealed under the store key.
// No connection is held between operations, so another window of the app only ever blocks a
// wipe. This is the database and its rows; the outbox rows, the person rows and the removal are
// built on it.

import {nativeFrom, openCustody} from './custody.js';
import {emptyCounters, take} from './numbers.js';
import {hex, unhex} from './seal.js';

export const DB_NAME = 'tavrin-offline-desk';
export const DB_VERSION = 1;
export const KV = 'kv';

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

// ---- the database's state ----

// Everything of the database that changes, in one place, written only by the transitions below.
const state = {
  // The platform's keychain (or null), and the store as opened: {key, mode}, or null.
  native: null,
  opened: null,
  // A deletion was asked for and has not finished: every row operation is refused.
  refused: false,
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
export function beginOpening() {
  state.opened = null;
  state.native = nativeFrom(globalThis);
}

function storeKeyOpened(opened) {
  state.opened = opened;
}

// A deletion is asked for: until it ends, no row is read or written.
export function refuseRows() {
  state.refused = true;
}

// The deletion failed (nothing was removed), or finished: then the store and its key are gone.
export function rowsBack(gone) {
  state.refused = false;
  if (gone) state.opened = null;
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
  if (state.refused) return Promise.reject(new Error('WIPE_BLOCKED'));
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

// The store's key, opened or made as the keychain says: {mode}, or {missing: why}.
export async function openRows() {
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
  return {mode: state.opened.mode};
}

// The platform's keychain, as found at the start.
export function keychain() {
  return state.native;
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
// The next number of a series: the counters read, moved on and saved in one read-write
// transaction, so that no two pages of the desk give the same number.
export async function takeNumber(series, deviceNo) {
  let no;
  await update('counters', (counters) => {
    const taken = take(counters ?? emptyCounters(), series, deviceNo);
    no = taken.no;
    return taken.counters;
  });
  return no;
}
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


export {fail, get, inKvAll, openedRow, openKey, put, readRaw, remove, seal, transact};
