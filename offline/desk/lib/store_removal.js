// The removal of the store: the database deleted, the keychain slots of the PC and its people
// taken, web storage cleared; a removal that a reload cut short is finished by the next start.

import {forget, PC_SLOT, personSlot} from './custody.js';
import {DB_NAME, get, keychain, protection, refuseRows, rowsBack} from './store_rows.js';
import {forgetOutbox} from './store_outbox.js';

export const BLOCKED_WAIT_MS = 4000;
const DESK_MARK = 'tavrin-offline-desk';

// Survives the deletion and a reload: the slots a pressed removal still has to remove.
const REMOVAL_MARK = 'tavrin-offline-desk-removal';

// ---- the removal's state ----

const state = {
  // The keychain slots a removal is to take, once worked out.
  toForget: null,
  // A deletion that was asked for and has not finished: {finished, blocked, onBlocked, waiters}.
  removal: null,
  lateRemoval: null,
};

// A start works the slots out afresh.
export function forgetSlots() {
  state.toForget = null;
}

function removalAsked(removal) {
  state.removal = removal;
  refuseRows();
}

// Nothing was removed: a later start must not finish a removal that failed.
function removalFailed() {
  state.removal = null;
  rowsBack(false);
}

// The deletion finished: the store, its key and what was read of it are gone with it.
function removalDone() {
  state.removal = null;
  state.toForget = null;
  rowsBack(true);
  forgetOutbox();
}

function slotsFound(slots) {
  state.toForget = slots;
}

// The page's hook for a blocked removal that completes after its caller has given up.
export function onLateRemoval(listener) {
  state.lateRemoval = listener;
}

// ---- the removal ----

// At a start: a removal pressed before it and not finished is finished first, so that a start
// never opens a half-removed store or keeps the old keys. {removed} when it was finished now,
// {removing} while another window still holds the store, {} when there was none.
export async function finishRemoval() {
  const left = state.removal === null ? readRemovalMark() : null;
  if (state.removal === null && left === null) return {};
  if (state.removal === null) removalAsked(beginRemoval(left.slots, left.mode));
  try {
    return {removed: await awaitRemoval(state.removal, BLOCKED_WAIT_MS, true)};
  } catch (error) {
    if (error?.message === 'WIPE_BLOCKED') return {removing: true};
    throw error;
  }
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
  const keysLeft = mode === 'os' ? await forget(keychain(), slots) : 0;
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
    removalAsked(beginRemoval(state.toForget, protection()));
  }
  return awaitRemoval(state.removal, blockedWaitMs);
}

