// The desk's encrypted store: one IndexedDB database whose rows are sealed under the store key,
// and whose per-person parts are sealed a second time under that person's data key. No connection
// is held between operations, so another window of the app only ever blocks a wipe.

import {forget, nativeFrom, openCustody, PC_SLOT, personSecret, personSlot} from './custody.js';
import {emptyCounters} from './numbers.js';
import {emptyOutbox, storeBody} from './outbox.js';
import {boxOpen, boxSeal} from './pin.js';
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

let native = null;
let opened = null;
let toForget = null;
// A deletion that was asked for and has not finished: {finished, blocked, onBlocked, waiters}.
let removal = null;
let lateRemoval = null;
// Survives the deletion and a reload: the slots a pressed removal still has to remove.
const REMOVAL_MARK = 'tavrin-offline-desk-removal';

function fail(code) {
  throw new Error(code);
}

function subtle() {
  return globalThis.crypto.subtle;
}

function randomIv() {
  return globalThis.crypto.getRandomValues(new Uint8Array(12));
}

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

// Only openStore may bring a database into being: any other operation that finds none (a
// removal finished under it) is refused, so nothing queued behind a deletion re-creates a
// store that holds only its own row.
function openDb(create = false) {
  if (removal !== null) return Promise.reject(new Error('WIPE_BLOCKED'));
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB_NAME, DB_VERSION);
    req.onupgradeneeded = (event) => {
      if (event.oldVersion === 0 && !create) {
        req.transaction.abort();
        return;
      }
      if (!req.result.objectStoreNames.contains(KV)) req.result.createObjectStore(KV);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

// One transaction on "kv", waited for until it completes; the database is closed again after.
async function inKv(mode, work, create = false) {
  const db = await openDb(create);
  try {
    const tx = db.transaction(KV, mode);
    const done = new Promise((resolve, reject) => {
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error ?? new Error('aborted'));
    });
    const result = request(work(tx.objectStore(KV)));
    const [value] = await Promise.all([result, done]);
    return value;
  } finally {
    db.close();
  }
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
  if (opened === null) fail('STORE_NOT_OPEN');
  return opened.key;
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
  opened = null;
  toForget = null;
  native = nativeFrom(globalThis);
  // A removal pressed before this start and not finished is finished first, so that a start
  // never opens a half-removed store or keeps the old keys.
  let removed;
  const left = removal === null ? readRemovalMark() : null;
  if (removal !== null || left !== null) {
    if (removal === null) removal = beginRemoval(left.slots, left.mode);
    try {
      removed = await awaitRemoval(removal, BLOCKED_WAIT_MS, true);
    } catch (error) {
      if (error?.message === 'WIPE_BLOCKED') return {removing: true};
      throw error;
    }
  }
  const marker = (await readRaw('protection', true)) ?? null;
  const legacyKey = (await readRaw('store-key')) ?? null;
  const custody = await openCustody(marker, legacyKey !== null, native);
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
  opened = {key, mode: custody.state};
  if (verdict !== 'ok') await put('key-check', KEY_CHECK);
  return removed ? {mode: opened.mode, removed} : {mode: opened.mode};
}

// Synchronous, so that drawing the page can ask it; awaiting it works as well.
export function protection() {
  return opened === null ? null : opened.mode;
}

export const loadDevice = () => get('device');
export const saveDevice = (device) => put('device', device);
export const loadPeople = async () => (await get('people')) ?? [];
export const savePeople = (people) => put('people', people);
export const loadCounters = async () => (await get('counters')) ?? emptyCounters();
export const saveCounters = (counters) => put('counters', counters);
export const loadPending = () => get('pending');
export const savePending = (pending) =>
    pending === null || pending === undefined ? remove('pending') : put('pending', pending);
export const loadClockHigh = () => get('clock-high');
export const saveClockHigh = (ms) => put('clock-high', ms);
export const loadStoredOutbox = () => get('outbox');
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

async function openedOr(keyHex, box, otherwise) {
  if (box === null || box === undefined) return otherwise;
  try {
    return await boxOpen(keyHex, box);
  } catch {
    return otherwise;
  }
}

export async function loadOutbox(deviceId, who) {
  const stored = await get('outbox');
  if (stored === null || stored.deviceId !== deviceId || !stored.counters) {
    return emptyOutbox(deviceId);
  }
  const items = [];
  for (const item of stored.items ?? []) {
    let body = '';
    let label = '';
    if (isOwn(item, who)) {
      body = await openedOr(who.dataKey, item.body, '');
      // A line from before lines were sealed has no tag and stands in clear.
      label = item.tag ? await openedOr(who.dataKey, item.tag, '') : (item.label ?? '');
    }
    const {tag, ...rest} = item;
    items.push({...rest, label, intent: {...item.intent, body}});
  }
  return {...stored, keys: stored.keys ?? {}, items};
}

async function storedItem(item, own, before, who) {
  const decision = storeBody(item, own);
  let body;
  if (decision === 'seal') {
    body = await boxSeal(who.dataKey, item.intent.body);
  } else if (decision === 'drop') {
    body = null;
  } else {
    body = before?.body ?? null;
  }
  let label;
  let tag;
  if (own && item.label !== '' && item.label !== undefined && item.label !== null) {
    label = '';
    tag = await boxSeal(who.dataKey, item.label);
  } else {
    label = before?.label ?? '';
    tag = before?.tag ?? null;
  }
  const {body: _formData, ...envelope} = item.intent;
  return {...item, intent: envelope, body, label, tag};
}

export async function saveOutbox(outbox, who) {
  const stored = await get('outbox');
  const before = new Map();
  if (stored !== null && stored.deviceId === outbox.deviceId) {
    for (const item of stored.items ?? []) before.set(item.intent?.key, item);
  }
  const items = [];
  for (const item of outbox.items) {
    items.push(await storedItem(item, isOwn(item, who), before.get(item.intent.key), who));
  }
  await put('outbox', {...outbox, items});
}

export async function copySecret(device, userId) {
  const mode = opened === null ? 'webview' : opened.mode;
  if (mode !== 'os') return null;
  // A slot that breaks the rule is a secret that cannot be had, as the keychain's own failures.
  let slot;
  try {
    slot = personSlot(device?.hospitalId, device?.deviceId, userId);
  } catch {
    fail('OS_STORE_ERROR');
  }
  return personSecret(native, mode, slot);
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
  const people = await loadPeople();
  await savePeople(people.filter((person) => person.userId !== userId));
  if (!device) return 0;
  let slot;
  try {
    slot = personSlot(device.hospitalId, device.deviceId, userId);
  } catch {
    return 1;
  }
  return forget(native, [slot]);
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
  removal = null;
  opened = null;
  toForget = null;
  const keysLeft = mode === 'os' ? await forget(native, slots) : 0;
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
      // Nothing was removed: a later start must not finish a removal that failed.
      removal = null;
      try {
        globalThis.localStorage.removeItem(REMOVAL_MARK);
      } catch {
        // as above
      }
      reject(req.error);
    };
  });
  r.finished.then((result) => {
    if (r.waiters === 0 && lateRemoval !== null) lateRemoval(result);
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

// The page's hook for a blocked removal that completes after its caller has given up.
export function onLateRemoval(listener) {
  lateRemoval = listener;
}

// True while a deletion is asked for and not finished: every row operation is refused.
export function removalPending() {
  return removal !== null;
}

export async function wipeEverything(blockedWaitMs = BLOCKED_WAIT_MS) {
  if (removal === null) {
    if (toForget === null) toForget = await slotsToForget();
    removal = beginRemoval(toForget, opened === null ? null : opened.mode);
  }
  return awaitRemoval(removal, blockedWaitMs);
}
