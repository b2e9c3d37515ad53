// The desk's encrypted store: one IndexedDB database whose rows are sealed under the store key,
// and whose per-person parts are sealed a second time under that person's data key. Its parts:
// the database and its rows (store_rows.js), the outbox rows (store_outbox.js), the person rows
// (store_people.js) and the removal (store_removal.js); a start here brings them together.

import {checkOutbox, forgetOutbox, loadOutbox, loadStoredOutbox, openBodies, openLines, outboxStill, saveOutbox, withBodies} from './store_outbox.js';
import {copySecret, forgetPerson, loadCopy, saveCopy} from './store_people.js';
import {BLOCKED_WAIT_MS, finishRemoval, forgetSlots, onLateRemoval, removalPending, wipeEverything} from './store_removal.js';
import {answerWithin, backToStore, beginOpening, DB_NAME, DB_VERSION, KV, leaveStore, loadClockHigh, loadCounters, loadDevice, loadOfflineSince, loadPending, loadPeople, loadRevoked, openRows, openSession, protection, saveClockHigh, saveCounters, saveDevice, saveOfflineSince, savePending, savePeople, saveRevoked, sealSession, takeNumber, updatePeople} from './store_rows.js';

export {
  answerWithin,
  backToStore,
  BLOCKED_WAIT_MS,
  checkOutbox,
  copySecret,
  DB_NAME,
  DB_VERSION,
  forgetPerson,
  KV,
  leaveStore,
  loadClockHigh,
  loadCopy,
  loadCounters,
  loadDevice,
  loadOfflineSince,
  loadOutbox,
  loadPending,
  loadPeople,
  loadRevoked,
  loadStoredOutbox,
  onLateRemoval,
  openBodies,
  openLines,
  openSession,
  outboxStill,
  protection,
  removalPending,
  saveClockHigh,
  saveCopy,
  saveCounters,
  saveDevice,
  saveOfflineSince,
  saveOutbox,
  savePending,
  savePeople,
  saveRevoked,
  sealSession,
  takeNumber,
  updatePeople,
  wipeEverything,
  withBodies,
};

// A start opens the store afresh, nothing of the last one kept; a removal pressed before it and
// not finished is finished first.
export async function openStore() {
  beginOpening();
  forgetSlots();
  forgetOutbox();
  const finished = await finishRemoval();
  if (finished.removing) return {removing: true};
  const opened = await openRows();
  if (opened.missing !== undefined || !finished.removed) return opened;
  return {...opened, removed: finished.removed};
}
