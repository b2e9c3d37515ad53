// The desk page's state: everything about the page that changes, in one object, written only by
// the transitions beside it; then what is read from it. The page's render subscribes to it and is
// the only one that draws.

import {trustedNow, unlockOpen} from './clock.js';

// Wall clock and the page's forward-only clock, read together.
export const sample = () => ({wallMs: Date.now(), monoMs: performance.now()});

export const IDLE_LOCK_MS = 900000;

// How many of its newest rows the list of entries paints first (it grows as it is scrolled).
const LIST_FIRST_ROWS = 100;

// Everything about the page that changes, in one place. Any section reads it; only the
// transitions below write it, each changing together what belongs together.
export const page = {
  // The start: how many were tried, whether one ran to its end (timers and listeners are on),
  // whether this is not the app's own desk page, and the stop screen's code (or null).
  runs: 0,
  started: false,
  notTheDesk: false,
  storeMissing: null,
  // The portal this PC hands off to.
  portal: '',
  // This PC (null until registered) and the people who turned offline work on here.
  device: null,
  people: [],
  // The unlocked person (with their secrets) or null, and what only they open: their outbox, their
  // copy of patients and prices, and the end of a copy that ran out (null when none did).
  me: null,
  outbox: null,
  copy: null,
  copyExpired: null,
  // What is shown: the unlocked screen ('home', 'outbox' or a kind's form) and the notice above,
  // with the screen it belongs to (null until it is first shown).
  view: 'home',
  notice: null,
  // The screen last drawn (`screenName`, or 'stop' and 'leaving'), so that one drawn anew starts
  // at its top.
  drawn: null,
  // How many rows the list shows, kept while it is redrawn so that a redraw does not cut it back.
  listShown: LIST_FIRST_ROWS,
  // What a press started and is still doing (the `data-act` of its button), or null.
  working: null,
  // Whose PIN was tried last, so that the redraw puts the cursor back in that field.
  triedUserId: null,
  // One save at a time: two presses of a save button would otherwise seal two entries on the
  // same place of the chain and take numbers twice.
  entering: false,
  // The store read again after the page was shown again from the back/forward cache: a save
  // waits for it.
  rereading: Promise.resolve(),
  // The connection: whether it was checked yet, whether it is up, since when it is down.
  checked: false,
  online: false,
  offlineSince: null,
  // The clocks: the last tick, whether the PC's clock was changed while open, the portal's clock
  // against this PC's (seconds), and the highest wall clock this PC has shown.
  lastTick: sample(),
  clockSuspect: false,
  serverSkew: null,
  clockHigh: null,
  // A hand-off: the code screen's request (or null), and the page leaving for the portal.
  asking: null,
  leaving: false,
  // The revocation notice (or null), and a removal under way: a second press meanwhile would
  // start a second deletion.
  wiping: null,
  removing: false,
  // The idle lock's timer, and when it was last armed, by both clocks: a page kept in the
  // back/forward cache has its timers held, and the time it spent there still counts.
  idleTimer: null,
  idleFrom: null,
  // The sealed session's writes, one after another.
  remembering: Promise.resolve(),
  // The one told of every change the page is to show: the page's render.
  subscriber: null,
};

// Transitions: the only writers of `page`.

// What is shown follows the state: its one subscriber draws it. Nothing else draws the page.

export function subscribe(listener) {
  page.subscriber = listener;
}

// The state changed: the page is drawn anew.
export function changed() {
  page.subscriber('page');
}

// The connection or the clocks changed: fields being filled stay as they are.
export function changedOutside() {
  page.subscriber('outside');
}

// A trip away came back before a start ran to its end, or the store was removed under it: the
// page starts again. Its answer is the start's.
export function startAgain() {
  return page.subscriber('restart');
}

// The start.

// Counts a start; true for the page's first.
export function startTried() {
  page.runs += 1;
  return page.runs === 1;
}

// A start ran to its end: from now on the timers and listeners are on.
export function startRan() {
  page.started = true;
}

export function notOurPage() {
  page.notTheDesk = true;
}

export function showStop(code) {
  page.storeMissing = code;
}

export function storeOpened() {
  page.storeMissing = null;
}

// What the start read from the store, taken once every read succeeded.
export function deskRead({device, clockHigh, people, offlineSince, portal}) {
  page.device = device;
  page.clockHigh = clockHigh;
  page.people = people;
  page.offlineSince = offlineSince;
  page.portal = portal;
}

// A row that is there but does not open is never taken for an absent one.
export function deskUnreadable() {
  page.device = null;
  page.people = [];
  page.storeMissing = 'STORE_UNREADABLE';
}

// This PC and its people, as last saved (or about to be).

export function setDevice(device) {
  page.device = device;
}

export function setPeople(people) {
  page.people = people;
}

// The unlocked person's session: set together once every load has succeeded, and ended
// together, so that no outbox or copy is left open without its person.

export function beginSession({me, outbox, copy, copyExpired}) {
  page.me = me;
  page.outbox = outbox;
  page.copy = copy;
  page.copyExpired = copyExpired;
}

export function endSession() {
  page.me = null;
  page.outbox = null;
  page.copy = null;
  page.copyExpired = null;
}

// Only a saved outbox is the page's (or the same one with more of its form data opened).
export function setOutbox(outbox) {
  page.outbox = outbox;
}

export function takeCopy(copy) {
  page.copy = copy;
  page.copyExpired = null;
}

// A copy past its date is closed; its date stays for the notice (empty when it had none).
export function copyRanOut() {
  page.copyExpired = typeof page.copy.valid_until === 'string' ? page.copy.valid_until : '';
  page.copy = null;
}

// What is shown.

export function enterScreen(view) {
  page.view = view;
}

// The list, from its newest rows.
export function enterList() {
  page.view = 'outbox';
  page.listShown = LIST_FIRST_ROWS;
}

export function listGrew(rows) {
  page.listShown = rows;
}

export function screenDrawn(name) {
  page.drawn = name;
}

export function say(tone, text) {
  page.notice = {tone, text, screen: null};
}

export function clearNotice() {
  page.notice = null;
}

// Locking keeps the notice: it goes with the person to the screen that locking leads to.
export function carryNotice() {
  if (page.notice !== null) page.notice = {...page.notice, screen: null};
}

// A notice belongs to the screen it is first shown on, and leaves when another screen is drawn.
export function noticeOn(screen) {
  if (page.notice === null) return;
  if (page.notice.screen === null)
    page.notice = {...page.notice, screen};
  else if (page.notice.screen !== screen)
    page.notice = null;
}

export function beginWork(act) {
  page.working = act;
}

export function endWork() {
  page.working = null;
}

export function pinTried(userId) {
  page.triedUserId = userId;
}

export function beginEntering() {
  page.entering = true;
}

export function endEntering() {
  page.entering = false;
}

export function beginRereading(reading) {
  page.rereading = reading;
}

// The connection and the clocks.

export function connectionChecked(online) {
  page.online = online;
  page.checked = true;
}

export function setOfflineSince(ms) {
  page.offlineSince = ms;
}

// Once seen changed, the clock stays suspect until the page loads again.
export function clockTicked(now, changed) {
  if (changed) page.clockSuspect = true;
  page.lastTick = now;
}

export function raiseClockHigh(ms) {
  page.clockHigh = ms;
}

export function serverClockSeen(skew) {
  page.serverSkew = skew;
}

// A hand-off.

export function beginAsk(asking) {
  page.asking = asking;
}

export function dropAsk() {
  page.asking = null;
}

export function beginLeaving() {
  page.leaving = true;
}

export function endLeaving() {
  page.leaving = false;
}

// The revocation notice and the removal.

// A revocation notice ends the session and any request being shown.
export function showRevocationNotice(wiping) {
  page.wiping = wiping;
  endSession();
  page.asking = null;
}

// A removal pressed before this start and still held up by another window: its notice stays,
// with only its Remove button.
export function removalHeldUp(notice) {
  page.storeMissing = null;
  page.wiping = {
    exportFirst: false,
    unsent: 0,
    notice,
    file: null,
    code: null,
    fileName: '',
    saved: true,
  };
}

export function rescueSaved() {
  page.wiping = {...page.wiping, saved: true};
}

export function startRemoval() {
  page.removing = true;
}

export function endRemoval() {
  page.removing = false;
}

// Everything of this PC is gone from the page with the store.
export function storeRemoved() {
  page.wiping = null;
  page.device = null;
  page.people = [];
  endSession();
}

// The idle lock and the sealed session.

// `lockNow` runs once the page has been left alone for `ms`.
export function armIdleLock(lockNow, ms = IDLE_LOCK_MS) {
  clearTimeout(page.idleTimer);
  if (ms === IDLE_LOCK_MS) page.idleFrom = sample();
  page.idleTimer = setTimeout(() => {
    page.idleTimer = null;
    lockNow();
  }, ms);
}

export function disarmIdleLock() {
  clearTimeout(page.idleTimer);
  page.idleTimer = null;
}

// Session writes run one after another, in call order.
export function afterRemembering(write) {
  page.remembering = page.remembering.then(write);
  return page.remembering;
}

// The screen that `screen` draws, by name.
export function screenName() {
  if (page.wiping) return 'wipe';
  if (page.asking) return 'ask';
  if (!page.device) return 'setup';
  if (!page.me) return 'people';
  if (unlockRunOut()) return 'renew';
  return page.view;
}

// ---- read from the state ----

// Clock checks.

export function trustedMs() {
  return trustedNow(Date.now(), page.clockHigh).nowMs;
}

export function personOf(userId) {
  return page.people.find((p) => p.userId === userId) ?? null;
}

export function unlockRunOut() {
  if (!page.me) return false;
  return !unlockOpen(trustedMs(), personOf(page.me.userId)?.unlockUntil ?? null);
}
