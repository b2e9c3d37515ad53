// The unlocked person's session: unlocking and locking, the clock checks, and the session kept
// sealed across a hand-off.

import {clockJumped, copyOpen, dhakaClock, trustedNow, unlockOpen} from './clock.js';
import {counts} from './outbox.js';
import {afterRemembering, beginSession, carryNotice, changed, changedOutside, clearNotice, clockTicked, copyRanOut, dropAsk, endSession, enterScreen, IDLE_LOCK_MS, page, personOf, pinTried, raiseClockHigh, sample, say, setOutbox, setPeople, showStop, trustedMs, unlockRunOut} from './page.js';
import {attemptGate, openVault} from './pin.js';
import {allowedKinds} from './policy.js';
import {copySecret, forgetPerson, loadCopy, loadOutbox, openSession, outboxStill, saveClockHigh, sealSession, updatePeople} from './store.js';
import {SHELL, waitText} from './words.js';

const SESSION = 'tavrin-offline-desk-session';

export function tick() {
  const now = sample();
  clockTicked(
      now, clockJumped(page.lastTick, now) || trustedNow(now.wallMs, page.clockHigh).wentBack);
  if (page.clockHigh === null || now.wallMs > page.clockHigh) {
    raiseClockHigh(now.wallMs);
    saveClockHigh(page.clockHigh).catch(() => {});
  }
  if (page.copy && !copyOpen(trustedMs(), page.copy.valid_until)) {
    copyRanOut();
    changedOutside();
  } else if (
      unlockRunOut() && !page.asking && !page.wiping && !document.getElementById('renew-title')) {
    // The unlock's end has passed: the renew screen takes over, a form included.
    changedOutside();
  }
}

// The unlocked person's session across a hand-off, sealed under the store key.

function dropSession() {
  try {
    sessionStorage.removeItem(SESSION);
  } catch {
    // Nothing readable was there to leave behind.
  }
}

export function remember() {
  const session =
      page.me ? {userId: page.me.userId, secrets: page.me.secrets, atMs: Date.now()} : null;
  if (!session) dropSession();
  return afterRemembering(async () => {
    try {
      if (session)
        sessionStorage.setItem(SESSION, await sealSession(session));
      else
        sessionStorage.removeItem(SESSION);
    } catch {
      dropSession();
    }
  });
}

export async function restore() {
  try {
    const session = await openSession(sessionStorage.getItem(SESSION));
    const person = session ? personOf(session.userId) : null;
    if (person && Number.isFinite(session.atMs) && Date.now() - session.atMs < IDLE_LOCK_MS) {
      await become(person, session.secrets);
      return;
    }
    dropSession();
  } catch (error) {
    // The page stays locked, unless the store itself failed: that is the start's to show.
    if (STORE_FAILURES.has(error?.message)) throw error;
  }
}

const STORE_FAILURES = new Set(['STORE_UNREADABLE', 'STORE_NO_ANSWER']);

// The form data the home screen and the forms read (the cash tally, the patient picker) is opened
// with the outbox; the rest when it is sent, and each line when its row is drawn.
const OPEN_AT_ONCE = {
  body: (item) => item.intent?.kind === 'bill' || item.intent?.kind === 'registration',
};

async function become(person, secrets) {
  if (!page.device) throw new Error('NO_DEVICE');
  const kinds = allowedKinds(page.device.kinds, person.kinds);
  const secret = await copySecret(page.device, person.userId);
  const who = {userId: person.userId, dataKey: secrets.dataKey};
  const loaded = await loadOutbox(page.device.deviceId, who, OPEN_AT_ONCE);
  const stored = await loadCopy(person.userId, secrets.dataKey, secret);
  let open = null;
  let expired = null;
  if (stored) {
    if (copyOpen(trustedMs(), stored.valid_until))
      open = stored;
    else
      expired = typeof stored.valid_until === 'string' ? stored.valid_until : '';
  }
  beginSession({
    me: {userId: person.userId, name: person.name, kinds, secrets, copySecret: secret},
    outbox: loaded,
    copy: open,
    copyExpired: expired,
  });
  await remember();
}

// The unlocked person's outbox read again, when the store no longer holds the one the page has
// (another page of the desk saved since).
export async function outboxAgain() {
  const me = page.me;
  if (!me || !page.outbox || !page.device || (await outboxStill(page.outbox))) return;
  const who = {userId: me.userId, dataKey: me.secrets.dataKey};
  const loaded = await loadOutbox(page.device.deviceId, who, OPEN_AT_ONCE);
  if (page.me === me) setOutbox(loaded);
}

export function lock() {
  endSession();
  dropAsk();
  enterScreen('home');
  carryNotice();
  remember();
  changed();
}

// Unlocking.

// Each change of one person is made to the stored list in one step, so that no other page of the
// desk (an older tab) puts back what it last read.
export async function savePerson(userId, change) {
  setPeople(await updatePeople(
      (people) => people.map((p) => (p.userId === userId ? {...p, ...change} : p))));
  return personOf(userId);
}

export async function unlock(chosen, pinText) {
  const pin = pinText.trim();
  const now = Date.now();
  pinTried(chosen.userId);
  // The gate is weighed on the stored count, and a try that may go ahead is counted there in the
  // same step, before the PIN is checked: closing the app mid-try has still used the try.
  let gate = null;
  let ranOut = false;
  setPeople(await updatePeople((people) => {
    const person = people.find((p) => p.userId === chosen.userId);
    if (!person) return undefined;
    gate = attemptGate(person.wrong ?? 0, person.lastWrongMs ?? 0, now);
    ranOut = !page.online && !unlockOpen(trustedMs(), person.unlockUntil);
    if (gate.state !== 'open' || ranOut) return undefined;
    return people.map(
        (p) => (p === person ? {...p, wrong: (p.wrong ?? 0) + 1, lastWrongMs: now} : p));
  }));
  const counted = personOf(chosen.userId);
  if (gate === null || counted === null) {
    changed();
    return;
  }
  if (gate.state === 'locked') {
    say('bad', SHELL.locked);
    changed();
    return;
  }
  if (gate.state === 'wait') {
    // The first whole minute at which a try is allowed, never one before it.
    say('bad', waitText(dhakaClock(Math.ceil(gate.untilMs / 60000) * 60000)));
    changed();
    return;
  }
  if (ranOut) {
    say('bad', SHELL.runOutOffline);
    changed();
    return;
  }
  let secrets;
  try {
    secrets = await openVault(pin, counted.vault);
  } catch {
    say('bad', SHELL.wrongPin);
    changed();
    return;
  }
  const opened = await savePerson(chosen.userId, {wrong: 0});
  try {
    await become(opened, secrets);
    clearNotice();
  } catch (error) {
    endSession();
    // A part of the store that does not open is the store's stop screen, never the keychain's.
    if (error?.message === 'STORE_UNREADABLE')
      showStop('STORE_UNREADABLE');
    else
      say('bad', SHELL.keychain);
  }
  changed();
}

export async function signOutHere() {
  if (!page.me || !page.outbox) return;
  if (counts(page.outbox, page.me.userId).mine > 0) {
    say('warn', SHELL.sendFirst);
    changed();
    return;
  }
  const userId = page.me.userId;
  const left = await forgetPerson(userId, page.device);
  setPeople(page.people.filter((p) => p.userId !== userId));
  if (left > 0)
    say('warn', SHELL.signedOutKeyLeft);
  else
    say('ok', SHELL.signedOut);
  lock();
}
