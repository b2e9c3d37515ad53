// The desk page's one module: page state and its transitions; boot, render and session; the
// hand-off with the portal; the screens; the entry forms and slips; and the revocation notice.
// Each section keeps its own imports at its head (import declarations may stand anywhere at the
// top level).

// ---- page state ----

// Wall clock and the page's forward-only clock, read together.
const sample = () => ({wallMs: Date.now(), monoMs: performance.now()});

// How many of its newest rows the list of entries paints first (it grows as it is scrolled).
const LIST_FIRST_ROWS = 100;

// Everything about the page that changes, in one place. Any section reads it; only the
// transitions below write it, each changing together what belongs together.
const page = {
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
  // How many rows the list shows, kept while it is redrawn so that a redraw does not cut it back.
  listShown: LIST_FIRST_ROWS,
  // What a press started and is still doing (the `data-act` of its button), or null.
  working: null,
  // Whose PIN was tried last, so that the redraw puts the cursor back in that field.
  triedUserId: null,
  // One save at a time: two presses of a save button would otherwise seal two entries on the
  // same place of the chain and take numbers twice.
  entering: false,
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
};

// Transitions: the only writers of `page`.

// The start.

// Counts a start; true for the page's first.
function startTried() {
  page.runs += 1;
  return page.runs === 1;
}

// A start ran to its end: from now on the timers and listeners are on.
function startRan() {
  page.started = true;
}

function notOurPage() {
  page.notTheDesk = true;
}

function showStop(code) {
  page.storeMissing = code;
}

function storeOpened() {
  page.storeMissing = null;
}

// What the start read from the store, taken once every read succeeded.
function deskRead({device, clockHigh, people, offlineSince, portal}) {
  page.device = device;
  page.clockHigh = clockHigh;
  page.people = people;
  page.offlineSince = offlineSince;
  page.portal = portal;
}

// A row that is there but does not open is never taken for an absent one.
function deskUnreadable() {
  page.device = null;
  page.people = [];
  page.storeMissing = 'STORE_UNREADABLE';
}

// This PC and its people, as last saved (or about to be).

function setDevice(device) {
  page.device = device;
}

function setPeople(people) {
  page.people = people;
}

// The unlocked person's session: set together once every load has succeeded, and ended
// together, so that no outbox or copy is left open without its person.

function beginSession({me, outbox, copy, copyExpired}) {
  page.me = me;
  page.outbox = outbox;
  page.copy = copy;
  page.copyExpired = copyExpired;
}

function endSession() {
  page.me = null;
  page.outbox = null;
  page.copy = null;
  page.copyExpired = null;
}

// Only a saved outbox is the page's (or the same one with more of its form data opened).
function setOutbox(outbox) {
  page.outbox = outbox;
}

function takeCopy(copy) {
  page.copy = copy;
  page.copyExpired = null;
}

// A copy past its date is closed; its date stays for the notice (empty when it had none).
function copyRanOut() {
  page.copyExpired = typeof page.copy.valid_until === 'string' ? page.copy.valid_until : '';
  page.copy = null;
}

// What is shown.

function enterScreen(view) {
  page.view = view;
}

// The list, from its newest rows.
function enterList() {
  page.view = 'outbox';
  page.listShown = LIST_FIRST_ROWS;
}

function listGrew(rows) {
  page.listShown = rows;
}

function say(tone, text) {
  page.notice = {tone, text, screen: null};
}

function clearNotice() {
  page.notice = null;
}

// Locking keeps the notice: it goes with the person to the screen that locking leads to.
function carryNotice() {
  if (page.notice !== null) page.notice = {...page.notice, screen: null};
}

// A notice belongs to the screen it is first shown on, and leaves when another screen is drawn.
function noticeOn(screen) {
  if (page.notice === null) return;
  if (page.notice.screen === null)
    page.notice = {...page.notice, screen};
  else if (page.notice.screen !== screen)
    page.notice = null;
}

function beginWork(act) {
  page.working = act;
}

function endWork() {
  page.working = null;
}

function pinTried(userId) {
  page.triedUserId = userId;
}

function beginEntering() {
  page.entering = true;
}

function endEntering() {
  page.entering = false;
}

// The connection and the clocks.

function connectionChecked(online) {
  page.online = online;
  page.checked = true;
}

function setOfflineSince(ms) {
  page.offlineSince = ms;
}

// Once seen changed, the clock stays suspect until the page loads again.
function clockTicked(now, changed) {
  if (changed) page.clockSuspect = true;
  page.lastTick = now;
}

function raiseClockHigh(ms) {
  page.clockHigh = ms;
}

function serverClockSeen(skew) {
  page.serverSkew = skew;
}

// A hand-off.

function beginAsk(asking) {
  page.asking = asking;
}

function dropAsk() {
  page.asking = null;
}

function beginLeaving() {
  page.leaving = true;
}

function endLeaving() {
  page.leaving = false;
}

// The revocation notice and the removal.

// A revocation notice ends the session and any request being shown.
function showRevocationNotice(wiping) {
  page.wiping = wiping;
  endSession();
  page.asking = null;
}

// A removal pressed before this start and still held up by another window: its notice stays,
// with only its Remove button.
function removalHeldUp(notice) {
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

function rescueSaved() {
  page.wiping = {...page.wiping, saved: true};
}

function startRemoval() {
  page.removing = true;
}

function endRemoval() {
  page.removing = false;
}

// Everything of this PC is gone from the page with the store.
function storeRemoved() {
  page.wiping = null;
  page.device = null;
  page.people = [];
  endSession();
}

// The idle lock and the sealed session.

function armIdleLock(ms = IDLE_LOCK_MS) {
  clearTimeout(page.idleTimer);
  if (ms === IDLE_LOCK_MS) page.idleFrom = sample();
  page.idleTimer = setTimeout(() => {
    page.idleTimer = null;
    lock();
  }, ms);
}

function disarmIdleLock() {
  clearTimeout(page.idleTimer);
  page.idleTimer = null;
}

// Session writes run one after another, in call order.
function afterRemembering(write) {
  page.remembering = page.remembering.then(write);
  return page.remembering;
}

// ---- boot, render and session ----

import {banner, clockJumped, copyOpen, dhakaClock, dhakaStamp, insideWindow, trustedNow, unlockOpen} from './clock.js';
import {protectionWords, stopWords} from './custody.js';
import {isBundledPage, PORTAL_ORIGINS, REQUEST_LIFE_MS} from './handoff.js';
import {counts} from './outbox.js';
import {attemptGate, openVault, pinProblem, sealVault} from './pin.js';
import {allowedKinds, isOfflineKind, REFUSED, WORKS} from './policy.js';
import {newKeyHex, sha256Hex} from './seal.js';
import {answerWithin, backToStore, checkOutbox, copySecret, forgetPerson, leaveStore, loadClockHigh, loadCopy, loadDevice, loadOfflineSince, loadOutbox, loadPending, loadPeople, loadRevoked, openBodies, openLines, openSession, openStore, protection, saveClockHigh, saveOfflineSince, savePending, sealSession, updatePeople, withBodies} from './store.js';

const SESSION = 'tavrin-offline-desk-session';
const IDLE_LOCK_MS = 900000;
const TICK_MS = 20000;
const REACH_TIMEOUT_MS = 8000;
// A start whose store does not answer within this ends on the could-not-start notice.
const STORE_ANSWER_MS = 15000;
const PENDING_STALE_MS = REQUEST_LIFE_MS + 60000;
const PORTAL_NAME = 'Tavrin Hospital';

const root = document.getElementById('desk');
// The page's own first line, put up again while it loads afresh.
const OPENING = root.firstElementChild?.cloneNode(true) ?? '';

const W = (en, bn) => ({en, bn});

const SHELL = {
  notDesk:
      W('This page was not opened by the Tavrin Hospital app. Nothing is done here.',
        'এই পাতাটি তাভরিন হসপিটাল অ্যাপ থেকে খোলা হয়নি। এখানে কিছুই করা হয় না।'),
  couldNotStart:
      W('The offline desk could not start on this PC.', 'এই পিসিতে অফলাইন ডেস্ক চালু করা যায়নি।'),
  leaving: W('Opening Tavrin Hospital…', 'তাভরিন হসপিটাল খোলা হচ্ছে…'),
  connected: W(
      'Connected to Tavrin. Use Tavrin Hospital itself for your work; this page is for when the connection is down.',
      'তাভরিনের সঙ্গে সংযোগ আছে। কাজের জন্য তাভরিন হসপিটালই ব্যবহার করুন; এই পাতা সংযোগ না থাকার সময়ের জন্য।'),
  checking: W('Checking the connection…', 'সংযোগ যাচাই করা হচ্ছে…'),
  openPortal: W('Open Tavrin Hospital', 'তাভরিন হসপিটাল খুলুন'),
  tryAgain: W('Try again', 'আবার চেষ্টা করুন'),
  locked: W(
      'Ten wrong PINs: this offline unlock is locked on this PC. Nothing was removed. While online, sign in to Tavrin Hospital and turn offline work on again below with a new PIN; what you had entered is then sent for a second person to settle.',
      'দশবার ভুল পিন: এই পিসিতে এই অফলাইন আনলক লক হয়ে গেছে। কিছুই মোছা হয়নি। অনলাইন থাকা অবস্থায় তাভরিন হসপিটালে সাইন ইন করে নিচে নতুন পিন দিয়ে অফলাইন কাজ আবার চালু করুন; আপনি যা তুলেছিলেন তা তখন দ্বিতীয় একজনের মীমাংসার জন্য পাঠানো হবে।'),
  runOutOffline: W(
      'Your offline unlock on this PC has run out, and there is no connection to renew it: nothing can be opened or entered here for you until then. Use the paper forms. When the connection is back, sign in to Tavrin Hospital on this PC, unlock here and press Renew.',
      'এই পিসিতে আপনার অফলাইন আনলকের মেয়াদ শেষ, আর নবায়নের জন্য সংযোগ নেই: ততক্ষণ এখানে আপনার জন্য কিছুই খোলা বা তোলা যাবে না। কাগজের ফর্ম ব্যবহার করুন। সংযোগ ফিরলে এই পিসিতে তাভরিন হসপিটালে সাইন ইন করুন, এখানে আনলক করে নবায়ন চাপুন।'),
  wrongPin: W('That PIN is not right.', 'পিনটি সঠিক নয়।'),
  keychain: W(
      'Your PIN is right, but this computer\'s credential store did not answer, so nothing was opened. Unlock the keychain if the computer asks, and try again.',
      'আপনার পিন ঠিক আছে, কিন্তু এই কম্পিউটারের ক্রেডেনশিয়াল স্টোর সাড়া দেয়নি, তাই কিছুই খোলা হয়নি। কম্পিউটার চাইলে কিচেইন খুলে দিন, তারপর আবার চেষ্টা করুন।'),
  sendFirst: W(
      'Send your waiting entries first. Only you can send them, and signing out would leave them unreadable.',
      'আগে আপনার অপেক্ষায় থাকা এন্ট্রিগুলো পাঠান। শুধু আপনিই পাঠাতে পারেন, আর সাইন আউট করলে সেগুলো আর পড়া যাবে না।'),
  signedOutKeyLeft: W(
      'You are signed out of offline work on this PC and your copy of patients and prices was removed, but your key could not be removed from this computer\'s credential store. Tell the owner: the key alone opens nothing that is still here.',
      'আপনি এই পিসিতে অফলাইন কাজ থেকে সাইন আউট হয়েছেন এবং রোগী ও দামের কপি মুছে ফেলা হয়েছে, কিন্তু আপনার চাবি এই কম্পিউটারের ক্রেডেনশিয়াল স্টোর থেকে মোছা যায়নি। মালিককে জানান: শুধু চাবি দিয়ে এখানে থাকা কিছুই খোলে না।'),
  signedOut: W(
      'You are signed out of offline work on this PC. Your copy of patients and prices was removed.',
      'আপনি এই পিসিতে অফলাইন কাজ থেকে সাইন আউট হয়েছেন। রোগী ও দামের কপি মুছে ফেলা হয়েছে।'),
};

const lockButtonText = (name) => W(`Lock (${name})`, `লক করুন (${name})`);
const waitText = (time) =>
    W(`Too many wrong PINs. Try again at ${time}.`, `অনেকবার ভুল পিন। ${time}-এ আবার চেষ্টা করুন।`);

const PIN_PROBLEMS = {
  mismatch: W('The two PINs are not the same.', 'দুটি পিন এক নয়।'),
  too_short:
      W('Use at least 6 digits, or a password of 8 or more characters.',
        'কমপক্ষে ৬ সংখ্যা, অথবা ৮ বা তার বেশি অক্ষরের পাসওয়ার্ড দিন।'),
  too_simple: W('That PIN is too easy to guess.', 'এই পিন অনুমান করা খুব সহজ।'),
};

// Element builders.

function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (typeof value === 'function') {
      node.addEventListener(name.replace(/^on/, ''), value);
    } else if (value === true) {
      node.setAttribute(name, '');
    } else if (value !== false && value !== null && value !== undefined) {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false && child !== '')
      node.append(child);
  }
  return node;
}

function two(text, cls) {
  return el(
      'span', {class: cls ? `two ${cls}` : 'two'}, el('span', {}, text.en),
      el('span', {lang: 'bn', class: 'bn'}, text.bn));
}

function button(text, action, variant) {
  return el(
      'button', {type: 'button', class: variant ? `btn ${variant}` : 'btn', onclick: action},
      two(text));
}

function field(text, control) {
  return el('label', {class: 'field'}, two(text), control);
}

function input(props = {}) {
  return el('input', {class: 'input', autocomplete: 'off', ...props});
}

function value(control) {
  return control.value.trim();
}

function uuid() {
  return crypto.randomUUID().toLowerCase();
}

function noticeEl(tone, text, role = 'status') {
  return el('div', {class: tone ? `notice ${tone}` : 'notice', role}, two(text));
}

// Notices.

function paintNotice() {
  const slot = document.getElementById('desk-notice');
  if (!slot) return;
  noticeOn(screenName());
  slot.replaceChildren(page.notice ? noticeEl(page.notice.tone, page.notice.text) : '');
}

// Start sequence.

async function boot() {
  const first = startTried();
  answerWithin(STORE_ANSWER_MS);
  try {
    await start();
  } catch {
    if (first) root.replaceChildren(noticeEl('bad', SHELL.couldNotStart, 'alert'));
  } finally {
    answerWithin(null);
  }
}

async function start() {
  // Nothing is touched unless this is the app's own desk page at its own address.
  if (!isBundledPage(ownAddress())) {
    notOurPage();
    render();
    return;
  }
  if (!(await openStorage())) {
    render();
    return;
  }
  let read;
  try {
    // The rows are read side by side (each read is a round trip of its own); a failure counts in
    // this order, as when they were read one after the other.
    const rows = await Promise.allSettled([
      loadDevice(), loadClockHigh(), loadPeople(), loadOfflineSince(), loadRevoked(), checkOutbox()
    ]);
    const failed = rows.find((row) => row.status === 'rejected');
    if (failed) throw failed.reason;
    const [device, clockHigh, people, offlineSince, revoked] = rows.map((row) => row.value);
    read = {device, clockHigh, people, offlineSince, revoked: revoked !== null};
  } catch (error) {
    if (error?.message !== 'STORE_UNREADABLE') throw error;
    deskUnreadable();
    render();
    return;
  }
  const {revoked, ...desk} = read;
  deskRead({...desk, portal: PORTAL_ORIGINS[0]});
  try {
    if (revoked) {
      history.replaceState(history.state, '', location.pathname + location.search);
      await beginWipe();
    } else {
      await restore();
      if (await takeKey()) return;
      await takeAnswer();
      await dropStalePending();
    }
  } catch (error) {
    // A row that does not open is the stop screen, as at the start's own reads; any other
    // store failure ends the step and the start with the could-not-start notice.
    if (error?.message !== 'STORE_UNREADABLE') throw error;
    showStop('STORE_UNREADABLE');
    render();
    return;
  }
  render();
  await watchConnection();
  if (page.started) return;
  startRan();
  setInterval(() => {
    tick();
    watchConnection().catch(() => {});
  }, TICK_MS);
  const watch = () => watchConnection().catch(() => {});
  window.addEventListener('online', watch);
  window.addEventListener('offline', watch);
  window.addEventListener('pointerdown', activity, true);
  window.addEventListener('keydown', activity, true);
  window.addEventListener('pageshow', shownAgain);
  root.addEventListener('keydown', enterSubmits);
  window.addEventListener('keydown', escapeClosesSlip);
  armIdleLock();
}

// What a hand-off nobody came back from kept (its arguments, its private key) does not stay.
async function dropStalePending() {
  const pending = await loadPending();
  if (pending === null) return;
  const made = pending.madeAtMs;
  if (!Number.isFinite(made) || Date.now() - made > PENDING_STALE_MS) await savePending(null);
}

async function openStorage() {
  const opened = await openStore();
  if (opened.removing) {
    // A removal pressed before this start is still held up by another window: its notice
    // stays, and the removal finishes by itself once that window lets go.
    removalHeldUp(WIPE_WORDS.blocked);
    return false;
  }
  if (opened.missing) {
    showStop(opened.missing);
    return false;
  }
  storeOpened();
  if (opened.removed) sayRemoved(opened.removed.keysLeft);
  return true;
}

// Screen choice.

function render() {
  // A provisional slip is the only paper record of a number given out: it stays up through
  // redraws until it is closed, or until nobody is unlocked any more.
  const slip = document.getElementById('desk-slip');
  root.replaceChildren();
  if (page.notTheDesk) {
    root.append(noticeEl('bad', SHELL.notDesk, 'alert'));
    return;
  }
  root.append(header());
  if (page.storeMissing) {
    root.append(missingScreen());
    placeFocus();
    return;
  }
  if (page.leaving) {
    root.append(noticeEl('ok', SHELL.leaving));
    return;
  }
  const mode = protection();
  if (mode === 'webview' && !page.wiping && !page.asking && !page.me) {
    root.append(noticeEl('bad strong', protectionWords('webview'), 'alert'));
  }
  root.append(el('div', {id: 'desk-notice'}));
  paintNotice();
  root.append(screen());
  if (mode === 'os')
    root.append(el('p', {class: 'muted protection'}, two(protectionWords('os'))));
  else if (mode)
    root.append(noticeEl('warn', protectionWords(mode)));
  if (slip && page.me && !page.wiping && !page.asking) root.append(slip);
  showWorking();
  placeFocus();
}

// Keyboard first: each screen starts on its first field, or else on its main action.
function placeFocus() {
  const slip = document.getElementById('desk-slip');
  if (slip) {
    slip.querySelector('.btn.primary')?.focus({preventScroll: true});
    return;
  }
  const shown = root.querySelector(':scope > section, :scope > .screen');
  if (!shown) return;
  // What a closed section holds cannot take the focus; its summary can.
  const seen = (node) => {
    const holder = node.tagName === 'SUMMARY' ? node.parentElement : node;
    return !holder.parentElement.closest('details:not([open])');
  };
  const first = (selector) =>
      [...shown.querySelectorAll(selector)].find((node) => !node.disabled && seen(node));
  const tried = page.triedUserId === null ?
      null :
      shown.querySelector(`form[data-user="${page.triedUserId}"] input`);
  const target = tried ?? first('input, select, textarea') ?? first('.btn.primary') ??
      first('button, a.btn, summary');
  target?.focus({preventScroll: true});
}

// Enter in a field presses the action it belongs to: the button beside it, or else the main
// action of its card. A PIN row is a form of its own and submits by itself.
function enterSubmits(event) {
  const control = event.target;
  if (event.key !== 'Enter' || event.isComposing || !(control instanceof HTMLInputElement)) return;
  if (control.form || control.type === 'search') return;
  for (let node = control.parentElement; node && node !== root; node = node.parentElement) {
    const action = node.querySelector(':scope > button.btn, :scope > .row > .btn.primary');
    if (action) {
      event.preventDefault();
      action.click();
      return;
    }
  }
}

// A press that starts slow work shows it is working, and no second press starts it again.
function busyButton(text, act, action, variant = 'primary') {
  const b = button(text, () => runBusy(act, action), variant);
  b.dataset.act = act;
  return b;
}

async function runBusy(act, action) {
  if (page.working !== null) return;
  beginWork(act);
  showWorking();
  try {
    await action();
  } finally {
    endWork();
    showWorking();
  }
}

function showWorking() {
  for (const b of root.querySelectorAll('[data-act]')) {
    const on = b.dataset.act === page.working;
    b.disabled = on;
    if (on)
      b.setAttribute('aria-busy', 'true');
    else
      b.removeAttribute('aria-busy');
  }
}

// The screen that `screen` draws, by name.
function screenName() {
  if (page.wiping) return 'wipe';
  if (page.asking) return 'ask';
  if (!page.device) return 'setup';
  if (!page.me) return 'people';
  if (unlockRunOut()) return 'renew';
  return page.view;
}

function screen() {
  if (page.wiping) return wipeScreen();
  if (page.asking) return askScreen();
  if (!page.device) return setupScreen();
  if (!page.me) return peopleScreen();
  if (unlockRunOut()) return renewScreen();
  if (page.view === 'outbox') return outboxScreen();
  if (page.view === 'home') return homeScreen();
  return formScreen(page.view);
}

// Fields being filled (a form, a PIN, the set-up code) are never emptied by a connection or copy
// change: only the bar is redrawn.
function typing() {
  if (page.storeMissing || page.wiping || page.asking) return false;
  if (!page.device || !page.me) return true;
  return !unlockRunOut() && page.view !== 'home' && page.view !== 'outbox';
}

function refresh() {
  if (!typing()) {
    render();
    return;
  }
  const bar = root.querySelector('.bar');
  if (bar) bar.replaceWith(header());
}

function pcName(d) {
  return `${d.name} (${String(d.deviceNo).padStart(2, '0')})`;
}

function header() {
  const title = page.device ? `${page.device.hospitalName} · ${pcName(page.device)}` : PORTAL_NAME;
  let line = SHELL.checking;
  if (page.checked && page.online) {
    line = SHELL.connected;
  } else if (page.checked && page.offlineSince !== null) {
    line = banner(
        page.offlineSince, page.me && page.outbox ? counts(page.outbox, page.me.userId).mine : 0);
  }
  const actions = el('div', {class: 'bar-actions'});
  if (page.online)
    actions.append(el('a', {class: 'btn', href: startPageAddress()}, two(SHELL.openPortal)));
  if (page.me) actions.append(button(lockButtonText(page.me.name), lock));
  return el(
      'header',
      {class: page.online ? 'bar online' : 'bar offline', role: 'status', 'aria-live': 'polite'},
      el('div', {class: 'bar-text'}, el('strong', {class: 'bar-title'}, title), two(line)),
      actions);
}

// The start page beside this folder, with only the portal and its name.
function startPageAddress() {
  return location.pathname.replace(/desk\/index\.html$/, 'index.html') +
      `?portal=${encodeURIComponent(page.portal)}&name=${encodeURIComponent(PORTAL_NAME)}`;
}

// Connection watch.

async function reachable() {
  if (!page.portal) return false;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REACH_TIMEOUT_MS);
  try {
    await fetch(`${page.portal}/manifest.webmanifest?desk-check=${Date.now()}`, {
      method: 'HEAD',
      mode: 'no-cors',
      cache: 'no-store',
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      signal: abort.signal,
    });
    return true;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

async function watchConnection() {
  const first = !page.checked;
  const wasOnline = page.online;
  const wasSince = page.offlineSince;
  connectionChecked(navigator.onLine !== false && (await reachable()));
  if (!page.online && page.offlineSince === null) {
    setOfflineSince(Date.now());
    await saveOfflineSince(page.offlineSince);
  } else if (
      page.online && page.offlineSince !== null && page.me && page.outbox &&
      counts(page.outbox, page.me.userId).mine === 0) {
    setOfflineSince(null);
    await saveOfflineSince(null);
  }
  if (first || page.online !== wasOnline || page.offlineSince !== wasSince) refresh();
}

// Clock checks.

function trustedMs() {
  return trustedNow(Date.now(), page.clockHigh).nowMs;
}

function tick() {
  const now = sample();
  clockTicked(
      now, clockJumped(page.lastTick, now) || trustedNow(now.wallMs, page.clockHigh).wentBack);
  if (page.clockHigh === null || now.wallMs > page.clockHigh) {
    raiseClockHigh(now.wallMs);
    saveClockHigh(page.clockHigh).catch(() => {});
  }
  if (page.copy && !copyOpen(trustedMs(), page.copy.valid_until)) {
    copyRanOut();
    refresh();
  } else if (
      unlockRunOut() && !page.asking && !page.wiping && !document.getElementById('renew-title')) {
    // The unlock's end has passed: the renew screen takes over, a form included.
    refresh();
  }
}

function personOf(userId) {
  return page.people.find((p) => p.userId === userId) ?? null;
}

function unlockRunOut() {
  if (!page.me) return false;
  return !unlockOpen(trustedMs(), personOf(page.me.userId)?.unlockUntil ?? null);
}

// Idle lock.

// Shown again from the back/forward cache, where no timer ran: the idle lock and the end of the
// unlock are weighed at once, as a reload would.
function shownAgain(event) {
  if (!event.persisted) return;
  if (page.idleTimer !== null && page.idleFrom !== null) {
    const now = sample();
    const idle = Math.max(now.wallMs - page.idleFrom.wallMs, now.monoMs - page.idleFrom.monoMs);
    if (idle >= IDLE_LOCK_MS) {
      disarmIdleLock();
      lock();
    } else {
      armIdleLock(IDLE_LOCK_MS - idle);
    }
  }
  tick();
  watchConnection().catch(() => {});
}

function activity() {
  armIdleLock();
  if (page.me) remember();
}

// The unlocked person's session across a hand-off, sealed under the store key.

function dropSession() {
  try {
    sessionStorage.removeItem(SESSION);
  } catch {
    // Nothing readable was there to leave behind.
  }
}

function remember() {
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

async function restore() {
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

function lock() {
  endSession();
  dropAsk();
  enterScreen('home');
  carryNotice();
  remember();
  render();
}

// Unlocking.

// Each change of one person is made to the stored list in one step, so that no other page of the
// desk (an older tab) puts back what it last read.
async function savePerson(userId, change) {
  setPeople(await updatePeople(
      (people) => people.map((p) => (p.userId === userId ? {...p, ...change} : p))));
  return personOf(userId);
}

async function unlock(chosen, pinText) {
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
    render();
    return;
  }
  if (gate.state === 'locked') {
    say('bad', SHELL.locked);
    render();
    return;
  }
  if (gate.state === 'wait') {
    // The first whole minute at which a try is allowed, never one before it.
    say('bad', waitText(dhakaClock(Math.ceil(gate.untilMs / 60000) * 60000)));
    render();
    return;
  }
  if (ranOut) {
    say('bad', SHELL.runOutOffline);
    render();
    return;
  }
  let secrets;
  try {
    secrets = await openVault(pin, counted.vault);
  } catch {
    say('bad', SHELL.wrongPin);
    render();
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
  render();
}

// Turning offline work on, for whoever is signed in to the portal.

async function enrol(pinText, againText) {
  if (!page.device) return;
  const pin = pinText.trim();
  const problem = pin !== againText.trim() ? 'mismatch' : pinProblem(pin);
  if (problem) {
    say('bad', PIN_PROBLEMS[problem]);
    render();
    turnOnAgain();
    return;
  }
  // Someone unlocked keeps their data key, so what they entered and did not send stays readable.
  const secrets = {userKey: newKeyHex(), deviceKey: page.device.deviceKey, dataKey: newKeyHex()};
  if (page.me) {
    secrets.dataKey = page.me.secrets.dataKey;
    secrets.earlierUserKey = page.me.secrets.userKey;
  }
  // Sealed before anything leaves the page; the PIN itself never does.
  const vault = await sealVault(pin, secrets);
  await handoff(
      'enrol', {
        device_id: page.device.deviceId,
        device_key: page.device.deviceKey,
        user_key_hash: await sha256Hex(secrets.userKey)
      },
      {vault, userId: page.me ? page.me.userId : null});
}

async function signOutHere() {
  if (!page.me || !page.outbox) return;
  if (counts(page.outbox, page.me.userId).mine > 0) {
    say('warn', SHELL.sendFirst);
    render();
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

// The stop screen: nothing but what happened and "Try again"; setting up again is not offered,
// since unsent entries may still be in the store.
function missingScreen() {
  const words = stopWords(page.storeMissing);
  return el(
      'section', {class: 'card', role: 'alertdialog', 'aria-labelledby': 'stop-title'},
      el('h1', {id: 'stop-title'}, two(words.title)), noticeEl('bad', words.what),
      el('p', {class: 'todo'}, two(words.todo)),
      el('p', {class: 'muted stop-code'}, page.storeMissing),
      el('div', {class: 'row'}, busyButton(SHELL.tryAgain, 'boot', () => boot())));
}

// A page left with something under way on the store lets go of it at once (a page kept in the
// back/forward cache would hold it); shown again after that, it starts afresh from the store.
window.addEventListener('pagehide', leaveStore);
window.addEventListener('pageshow', (event) => {
  if (!event.persisted || backToStore()) return;
  root.replaceChildren(OPENING);
  location.reload();
});

// Runs once the whole module has been evaluated, so that every section's declarations stand.
queueMicrotask(boot);

// ---- hand-off with the portal ----
// The desk never calls a server: every step of a request to the portal is one navigation of this
// window, and what must survive the page leaving (the sealed Pending row, the sealed session) is
// written before it leaves.
import {absorb, isLast, nextCall, prune, reenrol, waitingOthers} from './outbox.js';
import {makeProof} from './seal.js';
import {skewSeconds} from './clock.js';
import {answerFits, decodeKey, encodeHello, entriesOf, exportPrivate, importPrivate, isPortalOrigin, lastCounter, newCode, newNonce, newPair, openResponse, publicText, sealRequest, showCode} from './handoff.js';
import {saveCopy, saveDevice, saveOutbox, saveRevoked} from './store.js';

const ASKS = Object.freeze({
  claim: {en: 'Register this PC for offline work', bn: 'এই পিসি অফলাইন কাজের জন্য নিবন্ধন করা'},
  enrol: {en: 'Turn offline work on for you on this PC', bn: 'এই পিসিতে আপনার জন্য অফলাইন কাজ চালু করা'},
  copy: {en: 'Refresh the copy of patients and prices on this PC', bn: 'এই পিসিতে রোগী ও দামের কপি হালনাগাদ করা'},
  sync: {en: 'Send your offline entries to Tavrin', bn: 'আপনার অফলাইন এন্ট্রিগুলো তাভরিনে পাঠানো'},
  renew: {en: 'Renew your offline work on this PC', bn: 'এই পিসিতে আপনার অফলাইন কাজ নবায়ন করা'},
});

const HANDOFF_WORDS = Object.freeze({
  notOurs: {en: 'This page was not opened by the Tavrin Hospital app.', bn: 'এই পাতাটি তাভরিন হসপিটাল অ্যাপ থেকে খোলা হয়নি।'},
  title: {en: 'Check the code on the next screen', bn: 'পরের পর্দায় কোডটি মিলিয়ে নিন'},
  notRegistered: {en: 'this PC (not registered yet)', bn: 'এই পিসি (এখনো নিবন্ধিত নয়)'},
  explain: {
    en: 'Tavrin Hospital will open and show this same code, this PC and this action. Press Confirm there only if they match. If Tavrin Hospital ever shows a request with another code, or one you did not start here, press Cancel. The code works once, for 2 minutes.',
    bn: 'তাভরিন হসপিটাল খুলে এই একই কোড, এই পিসি ও এই কাজ দেখাবে। মিললে তবেই সেখানে নিশ্চিত করুন চাপুন। তাভরিন হসপিটাল অন্য কোনো কোড, বা আপনি এখানে শুরু করেননি এমন অনুরোধ দেখালে বাতিল চাপুন। কোডটি একবার, ২ মিনিটের জন্য কাজ করে।',
  },
  cancel: {en: 'Cancel', bn: 'বাতিল'},
  go: {en: 'Continue to Tavrin Hospital', bn: 'তাভরিন হসপিটালে এগিয়ে যান'},
  noKey: {
    en: 'Tavrin Hospital could not prepare this PC\'s request safely. Nothing was sent. Try again; if it keeps happening, tell the owner.',
    bn: 'তাভরিন হসপিটাল এই পিসির অনুরোধ নিরাপদে প্রস্তুত করতে পারেনি। কিছুই পাঠানো হয়নি। আবার চেষ্টা করুন; বারবার হলে মালিককে জানান।',
  },
  ranOut: {
    en: 'The 2 minutes ran out before it was confirmed. Nothing was sent: start again.',
    bn: 'নিশ্চিত করার আগেই ২ মিনিট শেষ হয়ে গেছে। কিছুই পাঠানো হয়নি: আবার শুরু করুন।',
  },
  notReady: {
    en: 'This request could not be made ready to send. Nothing was sent. Try again.',
    bn: 'এই অনুরোধ পাঠানোর জন্য প্রস্তুত করা যায়নি। কিছুই পাঠানো হয়নি। আবার চেষ্টা করুন।',
  },
  registered: {
    en: 'This PC is registered for offline work. Now each person turns it on for themselves.',
    bn: 'এই পিসি অফলাইন কাজের জন্য নিবন্ধিত হয়েছে। এখন প্রত্যেকে নিজের জন্য চালু করবেন।',
  },
  someoneElse: {
    en: 'Tavrin Hospital is signed in as someone else than the person unlocked here. Nothing was changed. Lock this page, sign in as yourself and turn offline work on again.',
    bn: 'তাভরিন হসপিটালে অন্য কেউ সাইন ইন আছেন, এখানে আনলক করা ব্যক্তি নন। কিছুই বদলানো হয়নি। এই পাতা লক করে নিজের নামে সাইন ইন করুন, তারপর অফলাইন কাজ আবার চালু করুন।',
  },
  enrolled: {en: 'Offline work is on for you on this PC. Enter your PIN to start.', bn: 'এই পিসিতে আপনার জন্য অফলাইন কাজ চালু হয়েছে। শুরু করতে পিন দিন।'},
  renewed: {en: 'Your offline work on this PC is renewed.', bn: 'এই পিসিতে আপনার অফলাইন কাজ নবায়ন হয়েছে।'},
  noCopy: {en: 'Tavrin did not give a copy.', bn: 'তাভরিন কপি দেয়নি। আপনার হাসপাতালের দিনের সীমা পূর্ণ হয়েছে; মালিককে জানানো হয়েছে।'},
  copied: {en: 'The copy on this PC is up to date.', bn: 'এই পিসির কপি হালনাগাদ হয়েছে।'},
  chainBroken: {
    en: 'An entry on this PC was missing or out of order, so the rest were not applied. Turn offline work on again (below, with a new PIN): what you enter after that is sent as usual, and a second person settles the entries from before. Nothing is removed from this PC until Tavrin has it.',
    bn: 'এই পিসির একটি এন্ট্রি পাওয়া যায়নি বা ক্রমে গরমিল ছিল, তাই বাকিগুলো প্রয়োগ হয়নি। অফলাইন কাজ আবার চালু করুন (নিচে, নতুন পিন দিয়ে): এরপর যা তুলবেন তা যথারীতি পাঠানো হবে, আর আগের এন্ট্রিগুলো দ্বিতীয় একজন মীমাংসা করবেন। তাভরিন না পাওয়া পর্যন্ত এই পিসি থেকে কিছুই মোছা হয় না।',
  },
  allSent: {en: 'Everything you entered offline has been sent and accepted.', bn: 'অফলাইনে আপনার তোলা সবকিছু পাঠানো ও গৃহীত হয়েছে।'},
  cancelled: {en: 'Cancelled on Tavrin Hospital. Nothing was sent.', bn: 'তাভরিন হসপিটালে বাতিল করা হয়েছে। কিছুই পাঠানো হয়নি।'},
  couldNot: {en: 'Tavrin could not do this.', bn: 'তাভরিন এটি করতে পারেনি।'},
});

const LEAVE_BACK_MS = 20000;
const ANSWERED_KEEP_MS = 604800000;
const HANDOFF_PATH = '/offline/desk';

function needAttention(n) {
  return {
    en: `Sent. ${n} of your entries need attention: see the list.`,
    bn: `পাঠানো হয়েছে। আপনার ${n}টি এন্ট্রিতে নজর দরকার: তালিকা দেখুন।`,
  };
}

// Origin and path as text, without query or fragment; never `location.origin`, which a custom
// scheme may give as "null".
function ownAddress() {
  return `${location.protocol}//${location.host}${location.pathname}`;
}

function dropFragment() {
  history.replaceState(history.state, '', `${location.pathname}${location.search}`);
}

function pcLabel() {
  return page.device ? pcName(page.device) : '';
}

function handoffDataOf(answer) {
  const data = answer.data;
  return data !== null && typeof data === 'object' && !Array.isArray(data) ? data : {};
}

function handoffText(value) {
  return value === undefined || value === null ? '' : String(value);
}

function handoff(op, args, extras = {}) {
  if (!isBundledPage(ownAddress()) || !isPortalOrigin(page.portal)) {
    say('bad', HANDOFF_WORDS.notOurs);
    render();
    return;
  }
  beginAsk({op, args, extras, code: newCode()});
  render();
}

function askScreen() {
  const shown = page.asking;
  const label = pcLabel();
  let pc = label === '' ? HANDOFF_WORDS.notRegistered : W(label, label);
  pc = W(`PC: ${pc.en}`, `পিসি: ${pc.bn}`);
  if (shown.op === 'sync') {
    const n = entriesOf({op: shown.op, args: shown.args});
    pc = W(`${pc.en} · ${n} entries`, `${pc.bn} · ${n}টি এন্ট্রি`);
  }
  const cancel = () => {
    dropAsk();
    render();
  };
  return el('section', {class: 'card ask', role: 'alertdialog', 'aria-label': 'Check this code'},
            el('h1', {}, two(HANDOFF_WORDS.title)), el('p', {class: 'ask-op'}, two(ASKS[shown.op])),
            el('p', {class: 'ask-pc'}, two(pc)),
            el('p', {class: 'ask-code', id: 'ask-code', 'aria-label': 'Code'}, showCode(shown.code)),
            el('p', {}, two(HANDOFF_WORDS.explain)),
            el('div', {class: 'row'}, button(HANDOFF_WORDS.cancel, cancel),
               busyButton(HANDOFF_WORDS.go, 'go', () => goToPortal())));
}

async function goToPortal() {
  if (!page.asking) return;
  const shown = page.asking;
  dropAsk();
  const nonce = newNonce();
  const at = Date.now();
  let pk;
  try {
    const pair = await newPair(true);
    pk = await publicText(pair.publicKey);
    await savePending({
      nonce,
      op: shown.op,
      userId: page.me ? page.me.userId : null,
      madeAtMs: at,
      stage: 'hello',
      code: shown.code,
      pc: pcLabel(),
      pk,
      priv: await exportPrivate(pair.privateKey),
      args: shown.args,
      ...shown.extras,
    });
  } catch {
    // A store or key failure ends the step before anything left the page.
    await dropPending();
    say('bad', HANDOFF_WORDS.notReady);
    render();
    return;
  }
  await remember();
  leave();
  location.assign(
      `${page.portal}${HANDOFF_PATH}#${encodeHello({v: 3, nonce, at, ret: ownAddress(), pk})}`);
}

function leave() {
  beginLeaving();
  render();
  setTimeout(() => {
    endLeaving();
    if (page.started) {
      render();
    } else {
      void boot();
    }
  }, LEAVE_BACK_MS);
}

// Removing the row is part of saying that nothing was sent; when even that fails, the row
// grows stale and the next start removes it.
async function dropPending() {
  try {
    await savePending(null);
  } catch {
    // as above
  }
}

async function takeKey() {
  if (!location.hash.startsWith('#k=')) return false;
  const fragment = location.hash;
  const row = await loadPending();
  const key = row ? decodeKey(fragment, row.nonce) : null;
  dropFragment();
  if (!key || !row || row.stage !== 'hello' || !row.args) return false;
  if (!key.ok) {
    await dropPending();
    say('bad', HANDOFF_WORDS.noKey);
    return false;
  }
  if (Date.now() - row.madeAtMs > REQUEST_LIFE_MS || !isBundledPage(ownAddress()) ||
      !isPortalOrigin(page.portal)) {
    await dropPending();
    say('bad', HANDOFF_WORDS.ranOut);
    return false;
  }
  let request;
  try {
    const priv = await importPrivate(row.priv);
    request = await sealRequest(
        {
          v: 3,
          op: row.op,
          nonce: row.nonce,
          code: row.code,
          at: row.madeAtMs,
          pc: row.pc,
          ret: ownAddress(),
          pk: row.pk,
          args: row.args,
        },
        priv, key.pk);
  } catch {
    await dropPending();
    say('bad', HANDOFF_WORDS.notReady);
    return false;
  }
  const {args: _sealed, ...kept} = row;
  try {
    await savePending({...kept, stage: 'asked'});
  } catch {
    await dropPending();
    say('bad', HANDOFF_WORDS.notReady);
    return false;
  }
  leave();
  location.replace(`${page.portal}${HANDOFF_PATH}#${request}`);
  return true;
}

async function takeAnswer() {
  if (!location.hash.startsWith('#a=')) return;
  const fragment = location.hash;
  dropFragment();
  const row = await loadPending();
  if (!row || row.stage !== 'asked') return;
  let answer = null;
  try {
    answer = await openResponse(fragment, row.nonce, await importPrivate(row.priv));
  } catch {
    answer = null;
  }
  if (!answer) return;
  await savePending(null);
  if (!answer.ok) {
    await refused(answer.error);
    return;
  }
  await applyAnswer(row, handoffDataOf(answer));
}

async function applyAnswer(row, data) {
  // A field of the wrong type or out of range refuses the whole answer before anything is kept.
  if (!answerFits(row.op, data)) return refused({});
  if (row.op === 'claim' && row.deviceKey) return applyClaim(row, data);
  if (row.op === 'enrol' && row.vault && page.device) return applyEnrol(row, data);
  if (row.op === 'renew' && page.me) return applyRenew(data);
  if (row.op === 'copy' && page.me) return applyCopy(data);
  if (row.op === 'sync' && page.me && page.outbox) return applySync(data);
}

async function applyClaim(row, data) {
  setDevice({
    deviceId: handoffText(data.device_id),
    deviceNo: Number(data.device_no),
    name: handoffText(data.name),
    desk: handoffText(data.desk),
    kinds: Array.isArray(data.kinds) ? data.kinds : [],
    hospitalId: handoffText(data.hospital_id),
    hospitalName: handoffText(data.hospital_name),
    portal: page.portal,
    deviceKey: row.deviceKey,
    settings: data.settings,
  });
  await saveDevice(page.device);
  try {
    localStorage.setItem('tavrin-offline-desk', '1');
  } catch {
    // the start page then shows no desk link
  }
  say('ok', HANDOFF_WORDS.registered);
}

async function applyEnrol(row, data) {
  const who = data.me !== null && typeof data.me === 'object' ? data.me : {};
  if (row.userId && row.userId !== who.id) {
    say('bad', HANDOFF_WORDS.someoneElse);
    return;
  }
  const whole = await loadOutbox(page.device.deviceId, null);
  await saveOutbox(reenrol(whole, who.id, lastCounter(data.last_counter)), null);
  if (page.me && page.me.userId === who.id) lock();
  const person = {
    userId: who.id,
    name: who.name,
    kinds: Array.isArray(data.kinds) ? data.kinds : [],
    unlockUntil: handoffText(data.unlock_until),
    vault: row.vault,
    wrong: 0,
    lastWrongMs: 0,
  };
  setPeople(await updatePeople((people) => {
    const at = people.findIndex((p) => p.userId === who.id);
    return at < 0 ? [...people, person] : people.map((p, i) => (i === at ? person : p));
  }));
  setDevice({...page.device, settings: data.settings});
  await saveDevice(page.device);
  noteServerClock(data.server_now);
  say('ok', HANDOFF_WORDS.enrolled);
}

async function setUnlockUntil(userId, until) {
  await savePerson(userId, {unlockUntil: handoffText(until)});
}

async function applyRenew(data) {
  await setUnlockUntil(page.me.userId, data.unlock_until);
  noteServerClock(data.server_now);
  say('ok', HANDOFF_WORDS.renewed);
}

async function applyCopy(data) {
  if (data.ok === false) {
    const hint = handoffText(data.hint);
    say('bad', {en: hint === '' ? HANDOFF_WORDS.noCopy.en : hint, bn: HANDOFF_WORDS.noCopy.bn});
    return;
  }
  takeCopy(data);
  await saveCopy(page.me.userId, page.me.secrets.dataKey, data, page.me.copySecret);
  say('ok', HANDOFF_WORDS.copied);
}

async function applySync(data) {
  noteServerClock(data.server_now);
  const list = (value) => (Array.isArray(value) ? value : []);
  const now = Date.now();
  const answered = absorb(
      page.outbox, page.me.userId, [...list(data.results), ...list(data.retried)],
      new Date(now).toISOString());
  setOutbox(prune(answered, new Date(now - ANSWERED_KEEP_MS).toISOString()));
  await saveOutbox(page.outbox, {userId: page.me.userId, dataKey: page.me.secrets.dataKey});
  if (data.unlock_until !== undefined && data.unlock_until !== null) {
    await setUnlockUntil(page.me.userId, data.unlock_until);
  }
  const left = counts(page.outbox, page.me.userId);
  if (data.chain_broken) {
    say('bad', HANDOFF_WORDS.chainBroken);
  } else if (left.mine > 0) {
    await sendNow();
    return;
  } else if (left.attention > 0) {
    say('warn', needAttention(left.attention));
  } else {
    say('ok', HANDOFF_WORDS.allSent);
  }
  enterScreen(left.attention > 0 ? 'outbox' : 'home');
}

async function refused(error) {
  const code = error && typeof error === 'object' ? error.code : undefined;
  if (code === 'CANCELLED') {
    say('warn', HANDOFF_WORDS.cancelled);
  } else if (code === 'REQUEST_EXPIRED') {
    say('warn', HANDOFF_WORDS.ranOut);
  } else if (code === 'DEVICE_REVOKED') {
    // Kept first, so that closing the app now does not lose the notice.
    await saveRevoked(Date.now());
    await beginWipe();
  } else {
    const said = error && typeof error === 'object' ? error.message : '';
    const message = typeof said === 'string' ? said : '';
    say('bad', {en: message === '' ? HANDOFF_WORDS.couldNot.en : message, bn: HANDOFF_WORDS.couldNot.bn});
  }
}

function noteServerClock(serverNow) {
  const at = typeof serverNow === 'string' ? Date.parse(serverNow) : NaN;
  if (Number.isFinite(at)) serverClockSeen(skewSeconds(Date.now(), at));
}

async function sendNow() {
  if (!page.me || !page.outbox || !page.device) return;
  const person = page.me;
  const opened =
      await openBodies(page.outbox, {userId: person.userId, dataKey: person.secrets.dataKey});
  if (page.me !== person || !page.outbox) return;
  setOutbox(withBodies(page.outbox, opened));
  const {intents, reenrolled} = nextCall(page.outbox, page.me.userId);
  const {secrets} = page.me;
  handoff('sync', {
    device_id: page.device.deviceId,
    device_key: secrets.deviceKey,
    user_key: secrets.userKey,
    device_now: new Date().toISOString(),
    intents,
    reenrolled,
    old_user_key: secrets.earlierUserKey ?? null,
    waiting: waitingOthers(page.outbox, page.me.userId),
    done: isLast(page.outbox, page.me.userId, intents, reenrolled),
  });
}

async function askForCopy() {
  if (!page.me || !page.device) return;
  const request = await makeProof(
      page.me.secrets.deviceKey, 'copy', page.device.deviceId, page.me.userId, crypto.randomUUID(),
      new Date());
  handoff(
      'copy', {device_id: page.device.deviceId, device_key: page.me.secrets.deviceKey, request});
}


// ---- screens ----

const SCREEN = {
  setUp: W('Set this PC up for offline work', 'এই পিসি অফলাইন কাজের জন্য প্রস্তুত করুন'),
  setUpText: W(
      'The owner registers this PC in Tavrin Hospital under Offline desks and is shown a code. Type it here while this PC is online and you are signed in to Tavrin Hospital.',
      'মালিক তাভরিন হসপিটালের অফলাইন ডেস্ক থেকে এই পিসি নিবন্ধন করলে একটি কোড দেখানো হয়। পিসি অনলাইন থাকা ও তাভরিন হসপিটালে সাইন ইন থাকা অবস্থায় কোডটি এখানে টাইপ করুন।'),
  codeField: W('One-time code', 'একবারের কোড'),
  register: W('Register this PC', 'এই পিসি নিবন্ধন করুন'),
  needsConnection: W('This needs a connection.', 'এর জন্য সংযোগ দরকার।'),
  who: W('Who is working?', 'কে কাজ করছেন?'),
  unlock: W('Unlock', 'খুলুন'),
  nobodyYet:
      W('Nobody has turned offline work on for themselves on this PC yet.',
        'এই পিসিতে এখনো কেউ নিজের জন্য অফলাইন কাজ চালু করেননি।'),
  turnOn:
      W('Turn offline work on for me, or on again after a forgotten PIN (needs a connection)',
        'আমার জন্য অফলাইন কাজ চালু করুন, অথবা পিন ভুলে গেলে আবার চালু করুন (সংযোগ দরকার)'),
  turnOnFirst: W(
      'You must be signed in to Tavrin Hospital on this PC. Choose a PIN of 6 or more digits that only you know. It never leaves this PC.',
      'এই পিসিতে আপনাকে তাভরিন হসপিটালে সাইন ইন থাকতে হবে। ৬ বা তার বেশি সংখ্যার এমন পিন বেছে নিন যা শুধু আপনি জানেন। এটি কখনো এই পিসির বাইরে যায় না।'),
  turnOnSecond: W(
      'Forgot your PIN? Turn it on again here with a new one. Entries you made before and have not sent are not lost and nothing is removed: they are sent to Tavrin for a second person to settle. What only the old PIN could open is sent without its details, so keep the paper record.',
      'পিন ভুলে গেছেন? এখানে নতুন পিন দিয়ে আবার চালু করুন। আগে তোলা যে এন্ট্রি পাঠানো হয়নি সেগুলো হারায় না, কিছুই মোছা হয় না: সেগুলো দ্বিতীয় একজনের মীমাংসার জন্য তাভরিনে পাঠানো হয়। যা শুধু পুরোনো পিনে খোলা যেত তা বিবরণ ছাড়া যায়, তাই কাগজের রেকর্ড রাখুন।'),
  newPin: W('New PIN', 'নতুন পিন'),
  samePin: W('The same PIN again', 'একই পিন আবার'),
  turnOnButton: W('Turn on', 'চালু করুন'),
  entered: W('Entered offline on this PC', 'এই পিসিতে অফলাইনে তোলা'),
  sendNow: W('Send them now', 'এখনই পাঠান'),
  refreshCopy: W('Refresh the copy on this PC', 'এই পিসির কপি হালনাগাদ করুন'),
  renew: W('Renew my offline work here', 'এখানে আমার অফলাইন কাজ নবায়ন করুন'),
  seeList: W('See the list', 'তালিকা দেখুন'),
  signOut: W('Sign out of offline work on this PC', 'এই পিসিতে অফলাইন কাজ থেকে সাইন আউট'),
  unknownDate: W('an unknown date', 'অজানা তারিখে'),
  noCopyYet:
      W('No copy has been taken on this PC for you yet. Refresh it while online.',
        'এই পিসিতে আপনার জন্য এখনো কোনো কপি নেওয়া হয়নি। অনলাইন থাকা অবস্থায় হালনাগাদ করুন।'),
  clock: W(
      'This PC\'s clock differs from Tavrin\'s. Correct the date and time before working offline.',
      'এই পিসির ঘড়ি তাভরিনের ঘড়ির সঙ্গে মিলছে না। অফলাইনে কাজের আগে তারিখ ও সময় ঠিক করুন।'),
  cashCard: W('Your offline cash', 'আপনার অফলাইন নগদ'),
  cashExplanation:
      W('This cash is in your drawer but not in your shift total until it is on real receipts.',
        'এই নগদ আপনার ড্রয়ারে আছে, কিন্তু আসল রসিদে না ওঠা পর্যন্ত শিফটের মোটে নেই।'),
  kindsCard: W('What you can do with no connection', 'সংযোগ ছাড়া যা করা যায়'),
  nothingSetUp:
      W('Nothing you do is set up for offline work on this PC.',
        'এই পিসিতে আপনার কোনো কাজ অফলাইনের জন্য প্রস্তুত করা নেই।'),
  refusedCard: W('Never done offline', 'অফলাইনে কখনো করা হয় না'),
  listHeading: W('Your offline entries', 'আপনার অফলাইন এন্ট্রি'),
  back: W('Back', 'ফিরে যান'),
  windowWarning: W(
      'Older than the hospital\'s offline window: Tavrin will not apply it. Keep the paper record; a second person will settle it.',
      'হাসপাতালের অফলাইন সময়সীমার চেয়ে পুরোনো: তাভরিন এটি প্রয়োগ করবে না। কাগজের রেকর্ড রাখুন; দ্বিতীয় একজন মীমাংসা করবেন।'),
  nothingEntered: W('Nothing entered offline.', 'অফলাইনে কিছু তোলা হয়নি।'),
  listFooter: W(
      'What Tavrin did not accept is also on the Offline desks page of Tavrin Hospital, where you can send it again and a second person can settle it.',
      'তাভরিন যা গ্রহণ করেনি তা তাভরিন হসপিটালের অফলাইন ডেস্ক পাতায়ও আছে; সেখানে আপনি আবার পাঠাতে পারেন এবং দ্বিতীয় একজন মীমাংসা করতে পারেন।'),
  renewHeading:
      W('Your offline unlock on this PC has run out', 'এই পিসিতে আপনার অফলাইন আনলকের মেয়াদ শেষ'),
  lock: W('Lock', 'লক করুন'),
};

const STATES = {
  waiting: W('Waiting to send', 'পাঠানোর অপেক্ষায়'),
  applied: W('Accepted by Tavrin', 'তাভরিন গ্রহণ করেছে'),
  attention: W('Not accepted yet: needs attention', 'এখনো গৃহীত হয়নি: নজর দরকার'),
  refused: W('Refused: a second person settles it', 'প্রত্যাখ্যাত: দ্বিতীয় একজন মীমাংসা করবেন'),
};

const figuresText = ({mine, attention, others}) =>
    W(`${mine} of yours waiting to send · ${attention} need attention · ${
          others} of other people waiting`,
      `আপনার ${mine}টি পাঠানোর অপেক্ষায় · ${attention}টিতে নজর দরকার · অন্যদের ${others}টি অপেক্ষায়`);

const unlockLineText = (until) => W(
    `You may work offline on this PC until ${
        until} (Dhaka time). Only signing in to Tavrin Hospital on this PC and pressing "Renew" moves that date: once per sign-in. Sending entries or refreshing the copy does not.`,
    `আপনি এই পিসিতে ${
        until} (ঢাকার সময়) পর্যন্ত অফলাইনে কাজ করতে পারবেন। শুধু এই পিসিতে তাভরিন হসপিটালে সাইন ইন করে "নবায়ন" চাপলে তারিখটি বদলায়: প্রতি সাইন-ইনে একবার। এন্ট্রি পাঠানো বা কপি হালনাগাদ করলে বদলায় না।`);

const copyRanOutOnline = (date) => W(
    `The copy of patients and prices on this PC ran out on ${
        date.en} (Dhaka time) and is not opened. Press "Refresh the copy on this PC" to take a new one through Tavrin Hospital.`,
    `এই পিসির রোগী ও দামের কপির মেয়াদ ${
        date.bn} (ঢাকার সময়) শেষ হয়েছে, তাই এটি খোলা হয় না। তাভরিন হসপিটালের মাধ্যমে নতুন কপি নিতে "এই পিসির কপি হালনাগাদ করুন" চাপুন।`);

const copyRanOutOffline = (date) => W(
    `The copy of patients and prices on this PC ran out on ${
        date.en} (Dhaka time) and is not opened. With no connection it cannot be renewed: patients, doctors and prices cannot be looked up here until then. Use the paper forms for what needs them.`,
    `এই পিসির রোগী ও দামের কপির মেয়াদ ${
        date.bn} (ঢাকার সময়) শেষ হয়েছে, তাই এটি খোলা হয় না। সংযোগ ছাড়া এটি নবায়ন করা যায় না: ততক্ষণ এখানে রোগী, ডাক্তার ও দাম খোঁজা যাবে না। যেখানে দরকার সেখানে কাগজের ফর্ম ব্যবহার করুন।`);

const copyLineText = (taken, until) =>
    W(`Copy of patients and prices taken ${taken} (Dhaka time), good until ${
          until}. Anything changed on Tavrin since it was taken is not here.`,
      `রোগী ও দামের কপি নেওয়া হয়েছে ${taken} (ঢাকার সময়), ${
          until} পর্যন্ত চলবে। নেওয়ার পর তাভরিনে যা বদলেছে তা এখানে নেই।`);

const cashFiguresText = (waiting, attention, recorded) =>
    W(`Provisional receipts not sent yet: ${waiting.count} · ${waiting.cash}. Not accepted yet: ${
          attention.count} · ${attention.cash}. Now on real receipts: ${recorded.count} · ${
          recorded.cash}.`,
      `এখনো পাঠানো হয়নি এমন অস্থায়ী রসিদ: ${waiting.count} · ${waiting.cash}। এখনো গৃহীত হয়নি: ${
          attention.count} · ${attention.cash}। আসল রসিদে উঠেছে: ${recorded.count} · ${
          recorded.cash}।`);

const renewOnlineText = (until) => W(
    `It ran out on ${
        until} (Dhaka time). Nothing can be opened or entered here for you until it is renewed. You must be signed in to Tavrin Hospital on this PC: press Renew and confirm there.`,
    `এর মেয়াদ ${
        until} (ঢাকার সময়) শেষ হয়েছে। নবায়ন না করা পর্যন্ত এখানে আপনার জন্য কিছুই খোলা বা তোলা যাবে না। এই পিসিতে আপনাকে তাভরিন হসপিটালে সাইন ইন থাকতে হবে: নবায়ন চাপুন এবং সেখানে নিশ্চিত করুন।`);

const renewOfflineText = (until) => W(
    `It ran out on ${
        until} (Dhaka time), and there is no connection to renew it. Nothing can be opened or entered here for you until then: the copy of patients and prices stays closed. Use the paper forms. When the connection is back, press Renew.`,
    `এর মেয়াদ ${
        until} (ঢাকার সময়) শেষ হয়েছে, আর নবায়নের জন্য সংযোগ নেই। ততক্ষণ এখানে আপনার জন্য কিছুই খোলা বা তোলা যাবে না: রোগী ও দামের কপি বন্ধ থাকবে। কাগজের ফর্ম ব্যবহার করুন। সংযোগ ফিরলে নবায়ন চাপুন।`);

const renewWaitingText = (n) => W(
    `${n} of your entries are still waiting on this PC. Nothing was removed: they are sent after you renew.`,
    `আপনার ${n}টি এন্ট্রি এখনো এই পিসিতে অপেক্ষায় আছে। কিছুই মোছা হয়নি: নবায়নের পর সেগুলো পাঠানো হবে।`);

function card(heading, ...children) {
  return el('section', {class: 'card'}, el('h2', {}, two(heading)), ...children);
}

function alertCard(id, heading, ...children) {
  return el(
      'section', {class: 'card', role: 'alertdialog', 'aria-labelledby': id},
      el('h1', {id}, two(heading)), ...children);
}

function line(text, cls) {
  return el('p', cls ? {class: cls} : {}, two(text));
}

// Online-only actions refuse with a notice instead of trying.
function needsConnection(action) {
  return () => {
    if (!page.online) {
      say('warn', SCREEN.needsConnection);
      render();
      return;
    }
    return action();
  };
}

function setupScreen() {
  const code =
      input({type: 'text', placeholder: 'QRD-XXXX-XXXX-XXXX', maxlength: 20, spellcheck: 'false'});
  return card(
      SCREEN.setUp, line(SCREEN.setUpText), field(SCREEN.codeField, code),
      el('div', {class: 'row'},
         busyButton(SCREEN.register, 'claim', needsConnection(() => claim(value(code))))));
}

// The server judges the code; the page only trims and upper-cases it.
async function claim(code) {
  const deviceKey = newKeyHex();
  await handoff(
      'claim', {code: code.toUpperCase(), key_hash: await sha256Hex(deviceKey)}, {deviceKey});
}

function personRow(person) {
  const pin = input({
    type: 'password',
    inputmode: 'numeric',
    placeholder: 'PIN',
    'aria-label': `PIN · ${person.name}`
  });
  const act = `unlock:${person.userId}`;
  // One unlock at a time: a second Enter would check a PIN against a count not yet saved.
  const submit = (event) => {
    event.preventDefault();
    void runBusy(act, () => unlock(person, pin.value));
  };
  return el(
      'form', {class: 'person', onsubmit: submit, 'data-user': person.userId},
      el('strong', {class: 'person-name'}, person.name), pin,
      el('button', {type: 'submit', class: 'btn primary', 'data-act': act}, two(SCREEN.unlock)));
}

function peopleScreen() {
  const pin = input({type: 'password', placeholder: 'PIN'});
  const again = input({type: 'password', placeholder: 'PIN'});
  const turnOn =
      el('details', {class: 'turn-on'}, el('summary', {}, two(SCREEN.turnOn)),
         line(SCREEN.turnOnFirst), line(SCREEN.turnOnSecond), field(SCREEN.newPin, pin),
         field(SCREEN.samePin, again),
         el('div', {class: 'row'},
            busyButton(
                SCREEN.turnOnButton, 'enrol',
                needsConnection(() => enrol(pin.value, again.value)))));
  return card(
      SCREEN.who, page.people.length ? page.people.map(personRow) : line(SCREEN.nobodyYet), turnOn);
}

// After a PIN problem the person is where they were: the section open, the cursor in its first
// PIN field (the PINs themselves are not kept).
function turnOnAgain() {
  const section = root.querySelector('details.turn-on');
  if (!section) return;
  section.open = true;
  section.querySelector('input')?.focus({preventScroll: true});
}

function renewHere() {
  if (!page.device || !page.me) return;
  handoff(
      'renew', {
        device_id: page.device.deviceId,
        device_key: page.me.secrets.deviceKey,
        user_key: page.me.secrets.userKey
      },
      {});
}

function showList() {
  enterList();
  render();
}

function unlockUntilStamp() {
  return dhakaStamp(personOf(page.me.userId)?.unlockUntil ?? '');
}

function copyPart() {
  if (page.copyExpired !== null) {
    const stamp = dhakaStamp(page.copyExpired);
    const date = stamp ? W(stamp, stamp) : SCREEN.unknownDate;
    return noticeEl('bad', page.online ? copyRanOutOnline(date) : copyRanOutOffline(date), 'alert');
  }
  if (page.copy)
    return line(
        copyLineText(dhakaStamp(page.copy.taken_at), dhakaStamp(page.copy.valid_until)), 'muted');
  return line(SCREEN.noCopyYet, 'muted');
}

function cashCard() {
  const tally = shiftTally(page.outbox, page.me.userId);
  const shown = (part) => ({count: part?.count ?? 0, cash: taka(part?.cash ?? 0)});
  return card(
      SCREEN.cashCard,
      line(cashFiguresText(shown(tally.waiting), shown(tally.attention), shown(tally.recorded))),
      line(SCREEN.cashExplanation, 'muted'));
}

function openKind(kind) {
  enterScreen(kind);
  clearNotice();
  render();
}

function kindsCard() {
  if (page.me.kinds.length === 0) return card(SCREEN.kindsCard, line(SCREEN.nothingSetUp));
  const tiles = page.me.kinds.map(
      (kind) =>
          el('button',
             {type: 'button', class: 'tile', 'data-kind': kind, onclick: () => openKind(kind)},
             el('strong', {}, two(WORKS[kind].title)),
             el('span', {class: 'muted'}, two(WORKS[kind].warning))));
  return card(SCREEN.kindsCard, el('div', {class: 'tiles'}, tiles));
}

function refusedCard() {
  const items = REFUSED.map(
      (item) =>
          el('li', {'data-key': item.key}, el('strong', {}, two(item.title)),
             el('span', {class: 'muted'}, two(item.reason))));
  return card(SCREEN.refusedCard, el('ul', {class: 'refused'}, items));
}

function homeScreen() {
  const mine = counts(page.outbox, page.me.userId);
  const actions = el('div', {class: 'row'});
  if (page.online && mine.mine > 0)
    actions.append(button(SCREEN.sendNow, () => sendNow(), 'primary'));
  if (page.online) actions.append(button(SCREEN.refreshCopy, () => askForCopy()));
  if (page.online) actions.append(button(SCREEN.renew, renewHere));
  actions.append(
      button(SCREEN.seeList, showList),
      busyButton(SCREEN.signOut, 'sign-out', () => signOutHere(), ''));
  const parts = [
    card(
        SCREEN.entered, line(figuresText(mine)), actions,
        line(unlockLineText(unlockUntilStamp()), 'muted')),
    copyPart(),
  ];
  const limit = page.device.settings?.max_skew_seconds;
  if (page.serverSkew !== null && typeof limit === 'number' && Math.abs(page.serverSkew) > limit) {
    parts.push(noticeEl('bad', SCREEN.clock));
  }
  if (page.me.kinds.includes('bill')) parts.push(cashCard());
  parts.push(kindsCard(), refusedCard());
  return el('div', {class: 'screen home'}, parts);
}

// The real line is the forms' text: plain, or English with the Bengali beneath.
function realPart(item) {
  if (item.state !== 'applied') return null;
  const real = realLine(item);
  if (!real) return null;
  return el('p', {class: 'real'}, typeof real === 'string' ? real : two(real));
}

function entryTitle(kind) {
  return isOfflineKind(kind) ? WORKS[kind].title.en : kind;
}

function entryRow(item) {
  const {intent} = item;
  const title = entryTitle(intent.kind);
  const state = STATES[item.state] ?? STATES.attention;
  const flagged = item.state === 'attention' || item.state === 'refused';
  const late = item.state === 'waiting' &&
      !insideWindow(trustedMs(), intent.entered_at, page.device.settings?.max_offline_hours);
  const said = item.answer?.hint || item.answer?.reason;
  return el(
      'li', {class: flagged ? 'entry flagged' : 'entry', 'data-state': item.state},
      el('div', {class: 'entry-title'},
         el('span', {}, item.label ? `${title} · ${item.label}` : title),
         el('span', {class: `chip ${item.state}`}, two(state))),
      el('p', {class: 'muted'},
         `${dhakaStamp(intent.entered_at)} (Dhaka time) · #${intent.counter}`),
      realPart(item), late ? noticeEl('warn', SCREEN.windowWarning) : null,
      said ? el('p', {class: 'said'}, String(said)) : null);
}

// The list paints its newest rows first and grows as it is scrolled towards its end: thousands of
// rows built before the first paint kept the screen blank for seconds.
const LIST_MORE_ROWS = 200;

// The rows of these items; the lines still sealed are written in once they have been opened.
function entryRows(items) {
  const rows = items.map(entryRow);
  const shut = items.filter((item) => !item.label);
  const me = page.me;
  if (shut.length > 0 && me) {
    openLines(shut, {userId: me.userId, dataKey: me.secrets.dataKey}).then((lines) => {
      items.forEach((item, at) => {
        const line = lines.get(item.intent.key);
        if (!line) return;
        rows[at].querySelector('.entry-title > span').textContent =
            `${entryTitle(item.intent.kind)} · ${line}`;
      });
    }, () => {});
  }
  return rows;
}

function growList(list, own) {
  if (list.children.length >= own.length) return;
  const watcher = new IntersectionObserver((seen) => {
    if (!seen.some((entry) => entry.isIntersecting)) return;
    watcher.disconnect();
    if (!list.isConnected) return;
    const from = list.children.length;
    list.append(...entryRows(own.slice(from, from + LIST_MORE_ROWS)));
    listGrew(list.children.length);
    growList(list, own);
  }, {rootMargin: '0px 0px 2000px 0px'});
  watcher.observe(list.lastElementChild);
}

function entryList(own) {
  const list = el('ul', {class: 'entries'}, entryRows(own.slice(0, page.listShown)));
  growList(list, own);
  return list;
}

function outboxScreen() {
  const own = page.outbox.items.filter((item) => item.userId === page.me.userId)
                  .sort((a, b) => b.intent.counter - a.intent.counter);
  return card(
      SCREEN.listHeading,
      el('div', {class: 'row'},
         button(
             SCREEN.back,
             () => {
               enterScreen('home');
               render();
             })),
      own.length ? entryList(own) : line(SCREEN.nothingEntered), line(SCREEN.listFooter, 'muted'));
}

function renewScreen() {
  const until = unlockUntilStamp();
  const waiting = counts(page.outbox, page.me.userId).mine;
  const actions = el('div', {class: 'row'});
  if (page.online) actions.append(button(SCREEN.renew, renewHere, 'primary'));
  actions.append(button(SCREEN.lock, lock));
  return alertCard(
      'renew-title', SCREEN.renewHeading,
      noticeEl('bad', page.online ? renewOnlineText(until) : renewOfflineText(until)),
      waiting > 0 ? line(renewWaitingText(waiting)) : null, actions);
}

// ---- entry forms and slips ----

import {billProblem, billTotal, lineFrom, shiftTally, taka, wireLines} from './cash.js';
import {dhakaDay} from './clock.js';
import {PROVISIONAL_MARK, take, typedDate, typedNumber} from './numbers.js';
import {realNumber, stage} from './outbox.js';
import {findPatients, likelyDuplicates} from './search.js';
import {loadCounters, saveCounters} from './store.js';

const FORM_WORDS = Object.freeze({
  clockChanged: {
    en: 'This PC\'s clock was changed while the app was open. Close and open the app, check the date and time, then enter this again.',
    bn: 'অ্যাপ খোলা থাকা অবস্থায় এই পিসির ঘড়ি বদলানো হয়েছে। অ্যাপ বন্ধ করে খুলুন, তারিখ ও সময় দেখে নিন, তারপর আবার তুলুন।'
  },
  saved: {
    en: 'Saved on this PC. It will be sent when the connection returns.',
    bn: 'এই পিসিতে সেভ হয়েছে। সংযোগ ফিরলে পাঠানো হবে।'
  },
  cancel: {en: 'Cancel', bn: 'বাতিল'},
  fullName: {en: 'Full name', bn: 'পুরো নাম'},
  sex: {en: 'Sex', bn: 'লিঙ্গ'},
  dateOfBirth: {en: 'Date of birth', bn: 'জন্মতারিখ'},
  age: {en: 'or age in years', bn: 'অথবা বয়স (বছর)'},
  mobile: {en: 'Mobile (optional)', bn: 'মোবাইল (ঐচ্ছিক)'},
  address: {en: 'Address', bn: 'ঠিকানা'},
  guardian: {en: 'Guardian (needed under 18)', bn: 'অভিভাবক (১৮ বছরের নিচে আবশ্যক)'},
  guardianName: {en: 'Guardian\'s name', bn: 'অভিভাবকের নাম'},
  guardianMobile: {en: 'Guardian\'s mobile', bn: 'অভিভাবকের মোবাইল'},
  relation: {en: 'Relation', bn: 'সম্পর্ক'},
  privacyNotice: {en: 'Privacy notice given', bn: 'গোপনীয়তার নোটিশ দেওয়া হয়েছে'},
  saveRegistration: {en: 'Save and give a provisional number', bn: 'সেভ করে অস্থায়ী নম্বর দিন'},
  registrationIncomplete: {
    en: 'Give the name, the address and the date of birth or age.',
    bn: 'নাম, ঠিকানা এবং জন্মতারিখ বা বয়স দিন।'
  },
  dateOfBirthProblem: {
    en: 'The date of birth is day/month/year, for example 25/03/1990, and not after today.',
    bn: 'জন্মতারিখ দিন/মাস/বছর, যেমন 25/03/1990, আজকের পরে নয়।'
  },
  registrationSlip: {en: 'Patient registration', bn: 'রোগী নিবন্ধন'},
  doctor: {en: 'Doctor (fee as copied)', bn: 'ডাক্তার (কপি অনুযায়ী ফি)'},
  saveVisit: {en: 'Save and give a provisional slip', bn: 'সেভ করে অস্থায়ী স্লিপ দিন'},
  patientAndDoctor: {en: 'Choose the patient and the doctor.', bn: 'রোগী ও ডাক্তার বেছে নিন।'},
  visitSlip: {en: 'OPD visit', bn: 'বহির্বিভাগ ভিজিট'},
  walkIn: {en: 'or a name (no Tavrin record)', bn: 'অথবা নাম (তাভরিন রেকর্ড নেই)'},
  item: {en: 'Item from the price list', bn: 'দামের তালিকার জিনিস'},
  quantity: {en: 'Quantity', bn: 'পরিমাণ'},
  add: {en: 'Add', bn: 'যোগ করুন'},
  quantityProblem: {en: 'The quantity is a whole number from 1.', bn: 'পরিমাণ ১ থেকে পূর্ণসংখ্যা।'},
  cashTaken: {en: 'Cash taken (whole taka)', bn: 'নেওয়া নগদ (পূর্ণ টাকা)'},
  saveBill: {en: 'Save and give a provisional receipt', bn: 'সেভ করে অস্থায়ী রসিদ দিন'},
  addAnItem: {en: 'Add at least one item.', bn: 'কমপক্ষে একটি জিনিস যোগ করুন।'},
  cash: {
    en: 'The cash is a whole number of taka, no more than the total.',
    bn: 'নগদ পূর্ণ টাকায়, মোটের বেশি নয়।'
  },
  patientOrName: {en: 'Choose the patient or type a name.', bn: 'রোগী বেছে নিন অথবা নাম লিখুন।'},
  billSlip: {en: 'Money receipt', bn: 'টাকার রসিদ'},
  patient: {en: 'Patient', bn: 'রোগী'},
  test: {en: 'Test or exam', bn: 'পরীক্ষা'},
  priority: {en: 'Priority', bn: 'অগ্রাধিকার'},
  clinicalQuestion: {en: 'Clinical question', bn: 'ক্লিনিক্যাল প্রশ্ন'},
  saveOrder: {en: 'Save the order (not sent yet)', bn: 'অর্ডার সেভ করুন (এখনো পাঠানো হয়নি)'},
  patientAndTest: {en: 'Choose the patient and the test.', bn: 'রোগী ও পরীক্ষা বেছে নিন।'},
  breaths: {en: 'Breaths / min', bn: 'শ্বাস / মিনিট'},
  spo2: {en: 'SpO₂ %', bn: 'SpO₂ %'},
  oxygen: {en: 'Oxygen', bn: 'অক্সিজেন'},
  systolic: {en: 'Systolic', bn: 'সিস্টোলিক'},
  diastolic: {en: 'Diastolic', bn: 'ডায়াস্টোলিক'},
  pulse: {en: 'Pulse', bn: 'পালস'},
  temperature: {en: 'Temperature °C', bn: 'তাপমাত্রা °C'},
  alertness: {en: 'Alertness (ACVPU)', bn: 'সজাগতা (ACVPU)'},
  bloodSugar: {en: 'Blood sugar', bn: 'রক্তের শর্করা'},
  note: {en: 'Note', bn: 'নোট'},
  saveVitals: {en: 'Save these observations', bn: 'এই পর্যবেক্ষণ সেভ করুন'},
  patientAndObservation: {
    en: 'Choose the patient and enter at least one observation.',
    bn: 'রোগী বেছে নিন এবং অন্তত একটি পর্যবেক্ষণ দিন।'
  },
  findPatient: {en: 'Find the patient', bn: 'রোগী খুঁজুন'},
  notInTheCopy: {
    en: 'Not in the copy on this PC. That does not mean the patient has no Tavrin record. A whole mobile number cannot be looked up offline: search by name, Tavrin ID or year of birth.',
    bn: 'এই পিসির কপিতে নেই। এর মানে এই নয় যে রোগীর তাভরিন রেকর্ড নেই। অফলাইনে পুরো মোবাইল নম্বর দিয়ে খোঁজা যায় না: নাম, তাভরিন আইডি বা জন্মসাল দিয়ে খুঁজুন।'
  },
  notARecordYet: {
    en: 'This is not a Tavrin record yet. The real number is given when the connection returns.',
    bn: 'এটি এখনো তাভরিনের রেকর্ড নয়। সংযোগ ফিরলে আসল নম্বর দেওয়া হবে।'
  },
  print: {en: 'Print (or File → Print)', bn: 'প্রিন্ট (অথবা File → Print)'},
  close: {en: 'Close', bn: 'বন্ধ করুন'},
});

const DUPLICATE_QUESTION =
    'This may be the same person. Use the existing record if it is. Register as new anyway? ' +
    'A second person will check it when the connection returns.';
const FIND_PLACEHOLDER = 'Name, Tavrin ID, year of birth, last 2 digits of mobile';
const WALK_IN_PLACEHOLDER = 'Name for someone with no record';
const SEXES = [['female', 'Female · নারী'], ['male', 'Male · পুরুষ'], ['other', 'Other · অন্যান্য']];
const CONSENTS = [
  ['read_aloud', 'Read aloud · পড়ে শোনানো হয়েছে'],
  ['handed', 'Handed over · হাতে দেওয়া হয়েছে'],
  ['both', 'Both · দুটোই'],
];
const PRIORITIES = [['routine', 'Routine'], ['urgent', 'Urgent'], ['stat', 'STAT']];
const OXYGEN = [['false', 'Room air · বাতাসে'], ['true', 'On oxygen · অক্সিজেনে']];
const ACVPU = [['', '—'], ['A', 'A'], ['C', 'C'], ['V', 'V'], ['P', 'P'], ['U', 'U']];
// Body key, label and longest text of each number of the vitals grid, in body order.
const VITAL_NUMBERS = [
  ['rr', 'breaths', 3],
  ['spo2', 'spo2', 3],
  ['sbp', 'systolic', 3],
  ['dbp', 'diastolic', 3],
  ['hr', 'pulse', 3],
  ['temp', 'temperature', 5],
  ['glucose', 'bloodSugar', 5],
];
const AGE_DIGITS = 3;
// Day first, as the desk's people write a date; never the web view's own date field, whose order
// follows the system's language.
const DATE_PLACEHOLDER = 'dd/mm/yyyy';


function chars(text) {
  return [...text].length;
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function textOr(value, fallback = '') {
  return value === undefined || value === null ? fallback : String(value);
}

function choice(options, props = {}) {
  return el(
      'select', {class: 'input', ...props},
      ...options.map(([v, text]) => el('option', {value: v}, text)));
}

function problem(text) {
  say('bad', text);
  paintNotice();
  window.scrollTo(0, 0);
}

async function nextNumber(series) {
  const counters = await loadCounters();
  const taken = take(counters, series, page.device.deviceNo);
  await saveCounters(taken.counters);
  return taken.no;
}

async function enter(kind, body, label, slip) {
  if (page.me === null || page.outbox === null || page.device === null || page.wiping !== null)
    return;
  tick();
  if (unlockRunOut()) {
    render();
    return;
  }
  if (page.clockSuspect) {
    say('bad', FORM_WORDS.clockChanged);
    render();
    return;
  }
  const who = {userId: page.me.userId, userKeyHex: page.me.secrets.userKey};
  const staged = await stage(page.outbox, who, kind, body, label, new Date(), uuid());
  await saveOutbox(staged.outbox, {userId: page.me.userId, dataKey: page.me.secrets.dataKey});
  // Only a saved outbox is the page's: a failed save leaves nothing behind to be saved later.
  setOutbox(staged.outbox);
  void remember();
  say('ok', FORM_WORDS.saved);
  enterScreen('home');
  render();
  if (slip !== null) showSlip(slip);
}

// A save runs alone and ends without a word when the store or the seal fails.
function saving(save) {
  return async () => {
    if (page.entering) return;
    beginEntering();
    try {
      await save();
    } catch {
      // Numbers already taken stay taken; nothing else was stored.
    } finally {
      endEntering();
    }
  };
}

function closeSlip() {
  document.getElementById('desk-slip')?.remove();
}

// Close, by its button or by Escape: the sheet goes and the screen beneath takes the cursor.
function dismissSlip() {
  closeSlip();
  placeFocus();
}

function escapeClosesSlip(event) {
  if (event.key !== 'Escape' || event.isComposing || !document.getElementById('desk-slip')) return;
  event.preventDefault();
  dismissSlip();
}

function showSlip(slip) {
  closeSlip();
  const stamp =
      `${dhakaStamp(Date.now())} (Dhaka time · ঢাকার সময়) · ${textOr(page.device?.name)} · ` +
      textOr(page.me?.name);
  const sheet = el(
      'div', {id: 'desk-slip', class: 'slip', role: 'dialog', 'aria-label': slip.title.en},
      el('h2', {class: 'slip-title'}, two(slip.title)),
      el('p', {class: 'slip-mark'}, PROVISIONAL_MARK.en, el('br', {}), PROVISIONAL_MARK.bn),
      el('p', {class: 'slip-hospital'}, textOr(page.device?.hospitalName)),
      ...slip.lines.map((line) => el('p', {class: 'slip-line'}, line)),
      el('p', {class: 'muted'}, stamp), el('p', {class: 'muted'}, two(FORM_WORDS.notARecordYet)),
      el('div', {class: 'row slip-actions'},
         button(FORM_WORDS.print, () => window.print(), 'primary'),
         button(FORM_WORDS.close, dismissSlip)));
  root.append(sheet);
  sheet.querySelector('.btn.primary').focus({preventScroll: true});
}

function realLine(item) {
  const result = item?.answer?.result;
  if (result === null || typeof result !== 'object') return null;
  if (given(result.tavrin_id)) {
    return {en: `Tavrin ID: ${result.tavrin_id}`, bn: `তাভরিন আইডি: ${result.tavrin_id}`};
  }
  if (given(result.token_no)) {
    return {en: `Queue number: ${result.token_no}`, bn: `সিরিয়াল নম্বর: ${result.token_no}`};
  }
  if (given(result.bill_no)) {
    const receipt = Array.isArray(result.receipts) ? result.receipts[0]?.receipt_no : undefined;
    const en = `Bill ${result.bill_no}`;
    const bn = `বিল ${result.bill_no}`;
    if (!given(receipt)) return {en, bn};
    return {en: `${en} · receipt ${receipt}`, bn: `${bn} · রসিদ ${receipt}`};
  }
  return null;
}

function patientLine(p) {
  const tail = given(p.phone_tail) ? ` · …${p.phone_tail}` : '';
  return `${textOr(p.name)} · ${textOr(p.tavrin_id)} · ${textOr(p.sex)} ${textOr(p.birth_year)}` +
      tail;
}

function given(v) {
  return v !== undefined && v !== null && v !== '';
}

// The person's own registrations made here and not yet applied, whose name holds the text.
function provisionalPatients(typed) {
  const wanted = typed.toLowerCase();
  const found = [];
  for (const item of page.outbox?.items ?? []) {
    if (item.userId !== page.me?.userId || item.intent.kind !== 'registration') continue;
    if (item.intent.body === '') continue;
    let body;
    try {
      body = JSON.parse(item.intent.body);
    } catch {
      continue;
    }
    if (typeof body?.full_name !== 'string' || typeof body.mrn !== 'string') continue;
    if (body.full_name.toLowerCase().includes(wanted)) found.push(body);
  }
  return found;
}

function patientPicker(pick) {
  const results = el('div', {class: 'results'});
  const find = input({type: 'search', placeholder: FIND_PLACEHOLDER});
  const result = (text, choose) => {
    const b = el('button', {type: 'button', class: 'result', onclick: choose}, text);
    results.append(b);
  };
  const show = () => {
    results.replaceChildren();
    const typed = value(find);
    for (const p of findPatients(page.copy?.patients, typed)) {
      result(patientLine(p), () => pick({id: p.id}, textOr(p.name)));
    }
    if (chars(typed) >= 3) {
      for (const body of provisionalPatients(typed)) {
        const number = realNumber(page.outbox, body.mrn) ?? body.mrn;
        result(
            `${body.full_name} · ${number} · ${PROVISIONAL_MARK.en}`,
            () => pick({provisional: body.mrn}, body.full_name));
      }
      if (results.childElementCount === 0) {
        results.append(el('p', {class: 'muted'}, two(FORM_WORDS.notInTheCopy)));
      }
    }
  };
  find.addEventListener('input', show);
  return el('div', {class: 'picker'}, field(FORM_WORDS.findPatient, find), results);
}

// The picker with the picked name in bold beneath it; `picked()` is the pick or null.
function pickedPatient() {
  let chosen = null;
  const name = el('strong', {class: 'picked'});
  const picker = patientPicker((ref, text) => {
    chosen = {ref, name: text};
    name.textContent = text;
  });
  return {parts: [picker, name], picked: () => chosen};
}

function registrationForm() {
  const name = input({maxlength: '120'});
  const sex = choice(SEXES);
  const born = input({type: 'text', placeholder: DATE_PLACEHOLDER, maxlength: '14'});
  const age = input({inputmode: 'numeric', maxlength: '3'});
  const phone = input({type: 'tel', inputmode: 'tel', maxlength: '16'});
  const address = input({maxlength: '300'});
  const guardianName = input({maxlength: '120'});
  const guardianPhone = input({type: 'tel', inputmode: 'tel', maxlength: '16'});
  const relation = input({maxlength: '40'});
  const consent = choice(CONSENTS);
  const fields = [
    field(FORM_WORDS.fullName, name),
    field(FORM_WORDS.sex, sex),
    field(FORM_WORDS.dateOfBirth, born),
    field(FORM_WORDS.age, age),
    field(FORM_WORDS.mobile, phone),
    field(FORM_WORDS.address, address),
    el('details', {class: 'guardian'}, el('summary', {}, two(FORM_WORDS.guardian)),
       field(FORM_WORDS.guardianName, guardianName),
       field(FORM_WORDS.guardianMobile, guardianPhone), field(FORM_WORDS.relation, relation)),
    field(FORM_WORDS.privacyNotice, consent),
  ];
  const save = async () => {
    const fullName = value(name);
    const dob = typedDate(value(born), dhakaDay(Date.now()));
    const years = value(age).length <= AGE_DIGITS ? typedNumber(value(age)) : NaN;
    const where = value(address);
    if (dob === null) {
      problem(FORM_WORDS.dateOfBirthProblem);
      return;
    }
    const hasDate = dob !== '';
    if (chars(fullName) < 2 || chars(where) < 5 || (!hasDate && Number.isNaN(years))) {
      problem(FORM_WORDS.registrationIncomplete);
      return;
    }
    const birthYear =
        hasDate ? Number(dob.slice(0, 4)) : Number(dhakaDay(Date.now()).slice(0, 4)) - years;
    const mobile = value(phone);
    const twins = likelyDuplicates(page.copy?.patients, {fullName, phone: mobile, birthYear});
    if (twins.length > 0) {
      const list = twins.map((p) => `${textOr(p.name)} ${textOr(p.tavrin_id)}`).join(', ');
      if (!window.confirm(`${list}\n\n${DUPLICATE_QUESTION}`)) return;
    }
    const mrn = await nextNumber('patient');
    const body = {mrn, full_name: fullName, sex: sex.value, address: where};
    body.consent = {method: consent.value};
    if (hasDate) {
      body.date_of_birth = dob;
    } else {
      body.age_years = years;
    }
    if (mobile !== '') body.phone = mobile;
    if (value(guardianName) !== '') {
      body.guardian = {
        name: value(guardianName),
        phone: value(guardianPhone),
        relation: value(relation)
      };
    }
    const slip = {title: FORM_WORDS.registrationSlip, lines: [fullName, mrn]};
    await enter('registration', body, `${fullName} · ${mrn}`, slip);
  };
  return {fields, save, saveText: FORM_WORDS.saveRegistration};
}

function visitForm() {
  const patient = pickedPatient();
  const doctors = listOf(page.copy?.doctors);
  const doctor = choice(doctors.map((d) => [textOr(d.id), `${textOr(d.name)} · ${taka(d.fee)}`]));
  const fields = [...patient.parts, field(FORM_WORDS.doctor, doctor)];
  const save = async () => {
    const picked = patient.picked();
    const chosen = doctors.find((d) => textOr(d.id) === doctor.value);
    if (picked === null || chosen === undefined) {
      problem(FORM_WORDS.patientAndDoctor);
      return;
    }
    const slipNo = await nextNumber('queue');
    const body =
        {patient: picked.ref, doctor_id: chosen.id, fee_shown: chosen.fee, slip_no: slipNo};
    const slip = {
      title: FORM_WORDS.visitSlip,
      lines: [picked.name, textOr(chosen.name), slipNo, `Fee ${taka(chosen.fee)}`],
    };
    await enter('visit', body, `${picked.name} · ${textOr(chosen.name)} · ${slipNo}`, slip);
  };
  return {fields, save, saveText: FORM_WORDS.saveVisit};
}

function lineText(line) {
  return `${textOr(line.name)} × ${line.qty} = ${taka(line.qty * line.unit_price)}`;
}

function billForm() {
  const patient = pickedPatient();
  const prices = listOf(page.copy?.prices);
  const walkIn = input({maxlength: '160', placeholder: WALK_IN_PLACEHOLDER});
  const item = choice(prices.map((p) => [textOr(p.id), `${textOr(p.name)} · ${taka(p.price)}`]));
  const qty = input({inputmode: 'numeric', maxlength: '4', value: '1'});
  const cash = input({inputmode: 'numeric', maxlength: '9'});
  const lines = [];
  const list = el('ul', {class: 'bill-lines'});
  const total = el('p', {class: 'bill-total'});
  const copied = page.copy?.taken_at ? dhakaStamp(page.copy.taken_at) || '?' : '?';
  const redraw = () => {
    list.replaceChildren(...lines.map((line) => el('li', {}, lineText(line))));
    total.textContent = `Total ${taka(billTotal(lines))} · prices copied ${copied} (Dhaka time)`;
  };
  redraw();
  const add = () => {
    const chosen = prices.find((p) => textOr(p.id) === item.value);
    if (chosen === undefined) return;
    try {
      lines.push(lineFrom(chosen, typedNumber(value(qty))));
    } catch {
      problem(FORM_WORDS.quantityProblem);
      return;
    }
    redraw();
  };
  const fields = [
    ...patient.parts,
    field(FORM_WORDS.walkIn, walkIn),
    el('div', {class: 'row bill-add'}, field(FORM_WORDS.item, item),
       field(FORM_WORDS.quantity, qty), button(FORM_WORDS.add, add)),
    list,
    total,
    field(FORM_WORDS.cashTaken, cash),
  ];
  const save = async () => {
    const typed = value(cash);
    const taken = typed === '' ? 0 : typedNumber(typed);
    const trouble = billProblem(lines, taken);
    if (trouble !== '') {
      problem(trouble === 'NO_LINES' ? FORM_WORDS.addAnItem : FORM_WORDS.cash);
      return;
    }
    const picked = patient.picked();
    const name = picked !== null ? picked.name : value(walkIn);
    if (picked === null && chars(name) < 2) {
      problem(FORM_WORDS.patientOrName);
      return;
    }
    const billNo = await nextNumber('bill');
    const receiptNo = await nextNumber('receipt');
    const body = {
      bill_no: billNo,
      receipt_no: receiptNo,
      cash: taken,
      method: 'cash',
      price_copy_at: page.copy?.taken_at,
      lines: wireLines(lines),
    };
    if (picked !== null) {
      body.patient = picked.ref;
    } else {
      body.patient_name = name;
    }
    const slip = {
      title: FORM_WORDS.billSlip,
      lines: [
        name,
        `${billNo} / ${receiptNo}`,
        ...lines.map(lineText),
        `Total ${taka(billTotal(lines))}`,
        `Cash ${taka(taken)}`,
      ],
    };
    await enter('bill', body, `${name} · ${receiptNo} · ${taka(taken)}`, slip);
  };
  return {fields, save, saveText: FORM_WORDS.saveBill};
}

// No patient is preselected: an order or an observation must never land on the first patient
// of the list because nobody chose.
function unchosen(options) {
  return [['', '—'], ...options];
}

function orderForm() {
  const patients = [
    ...listOf(page.copy?.consults)
        .map((c) => ({
               id: c.consult_id,
               value: `consult:${textOr(c.consult_id)}`,
               text: `${textOr(c.name)} · ${textOr(c.tavrin_id)} · consultation`,
             })),
    ...listOf(page.copy?.inpatients)
        .map((a) => ({
               id: a.admission_id,
               value: `radiology:${textOr(a.admission_id)}`,
               text: `${textOr(a.name)} · ${textOr(a.ward)} ${textOr(a.bed)} · inpatient (imaging)`,
             })),
  ];
  const tests = listOf(page.copy?.tests);
  const patient = choice(unchosen(patients.map((p) => [p.value, p.text])));
  const test = choice(unchosen(tests.map(
      (t) =>
          [textOr(t.id),
           given(t.category) ? `${textOr(t.name)} · ${t.category}` : textOr(t.name),
  ])));
  const priority = choice(PRIORITIES);
  const question = el('textarea', {class: 'input', maxlength: '500'});
  const fields = [
    field(FORM_WORDS.patient, patient),
    field(FORM_WORDS.test, test),
    field(FORM_WORDS.priority, priority),
    field(FORM_WORDS.clinicalQuestion, question),
  ];
  const save = async () => {
    const at = patient.value.indexOf(':');
    const type = at < 0 ? '' : patient.value.slice(0, at);
    const id = at < 0 ? '' : patient.value.slice(at + 1);
    const chosenTest = tests.find((t) => textOr(t.id) === test.value);
    if (id === '' || chosenTest === undefined) {
      problem(FORM_WORDS.patientAndTest);
      return;
    }
    const chosen = patients.find((p) => p.value === patient.value);
    const body = {type, catalog_id: chosenTest.id, priority: priority.value};
    if (type === 'consult') {
      body.consult_id = chosen.id;
    } else {
      body.admission_id = chosen.id;
    }
    if (value(question) !== '') body.clinical_question = value(question);
    await enter('order', body, `${chosen.text} · ${textOr(chosenTest.name)}`, null);
  };
  return {fields, save, saveText: FORM_WORDS.saveOrder};
}

function vitalsForm() {
  const inpatients =
      listOf(page.copy?.inpatients).map((a) => ({
                                          id: a.admission_id,
                                          value: textOr(a.admission_id),
                                          text: `${textOr(a.ward)} ${textOr(a.bed)} · ${
                                              textOr(a.name)} · ${textOr(a.tavrin_id)}`,
                                        }));
  const patient = choice(unchosen(inpatients.map((a) => [a.value, a.text])));
  const numbers = new Map(VITAL_NUMBERS.map(
      ([key, , longest]) => [key, input({inputmode: 'decimal', maxlength: String(longest)})]));
  const oxygen = choice(OXYGEN);
  const oxygenField = field(FORM_WORDS.oxygen, oxygen);
  // Its choices are the only two-language texts of the grid: one column would cut them.
  oxygenField.classList.add('wide');
  const avpu = choice(ACVPU);
  const note = el('textarea', {class: 'input', maxlength: '300'});
  const grid =
      el('div', {class: 'tiles vitals'},
         ...VITAL_NUMBERS.slice(0, 2).map(
             ([key, label]) => field(FORM_WORDS[label], numbers.get(key))),
         oxygenField,
         ...VITAL_NUMBERS.slice(2, 6).map(
             ([key, label]) => field(FORM_WORDS[label], numbers.get(key))),
         field(FORM_WORDS.alertness, avpu), field(FORM_WORDS.bloodSugar, numbers.get('glucose')));
  const fields = [field(FORM_WORDS.patient, patient), grid, field(FORM_WORDS.note, note)];
  const save = async () => {
    const chosen = inpatients.find((a) => a.value === patient.value);
    const body = {admission_id: chosen?.id};
    for (const [key] of VITAL_NUMBERS) {
      const typed = value(numbers.get(key));
      const reading = typedNumber(typed, true);
      if (!Number.isNaN(reading)) body[key] = reading;
    }
    if (avpu.value !== '') body.avpu = avpu.value;
    if ('spo2' in body) body.on_oxygen = oxygen.value === 'true';
    if (value(note) !== '') body.note = value(note);
    if (chosen === undefined || Object.keys(body).length === 1) {
      problem(FORM_WORDS.patientAndObservation);
      return;
    }
    await enter('vitals', body, chosen.text, null);
  };
  return {fields, save, saveText: FORM_WORDS.saveVitals};
}

const FORMS = Object.freeze({
  registration: registrationForm,
  visit: visitForm,
  bill: billForm,
  order: orderForm,
  vitals: vitalsForm,
});

function formScreen(kind) {
  // Only the person's own kinds have a form; anything else is the home screen.
  if (!Object.hasOwn(FORMS, kind) || !page.me.kinds.includes(kind)) {
    enterScreen('home');
    return homeScreen();
  }
  const work = WORKS[kind];
  const {fields, save, saveText} = FORMS[kind]();
  const cancel = () => {
    enterScreen('home');
    render();
  };
  return el(
      'section', {class: 'card form', 'aria-label': work.title.en}, el('h2', {}, two(work.title)),
      noticeEl('warn', work.warning), ...fields,
      el('div', {class: 'row'}, button(FORM_WORDS.cancel, cancel),
         busyButton(saveText, 'save', saving(save))));
}

// ---- revocation and rescue file ----

import {openRescue, rescueFileName, rescuePayload, sealRescue, unsentCount, WIPE_WORDS, wipeDecision} from './rescue.js';
import {loadStoredOutbox, onLateRemoval, wipeEverything} from './store.js';

const RESCUE_URL_LIFE_MS = 60000;


async function beginWipe() {
  const stored = await loadStoredOutbox();
  const unsent = unsentCount(stored);
  const {exportFirst, notice: told} = wipeDecision('revoked', unsent);
  const now = Date.now();
  let file = null;
  let code = null;
  if (exportFirst) {
    const sealed = await sealRescue(rescuePayload(page.device, page.people, stored, now));
    // A file that does not open with its own code is no rescue: no notice goes up.
    await openRescue(sealed.file, sealed.code);
    ({file, code} = sealed);
  }
  showRevocationNotice({
    exportFirst,
    unsent,
    notice: told,
    file,
    code,
    fileName: rescueFileName(page.device?.deviceNo, now),
    saved: false,
  });
  await remember();
}

function selectWhole(event) {
  window.getSelection()?.selectAllChildren(event.currentTarget);
}

function wipeScreen() {
  const w = page.wiping;
  const parts = [
    el('h2', {}, two(WIPE_WORDS.heading)),
    noticeEl('bad', w.notice, 'alert'),
  ];
  if (w.exportFirst) {
    parts.push(
        el('div', {class: 'column rescue'}, el('p', {}, el('strong', {}, two(WIPE_WORDS.step1))),
           button(WIPE_WORDS.saveButton(w.fileName), saveRescueFile, 'primary'),
           el('p', {}, el('strong', {}, two(WIPE_WORDS.step2))),
           el('div', {class: 'rescue-code', onclick: selectWhole}, w.code),
           el('p', {class: 'muted'}, two(WIPE_WORDS.fileHolds)), button(WIPE_WORDS.step3, () => {
             rescueSaved();
             render();
           })));
  }
  parts.push(
      el('div', {class: 'row'},
         !w.exportFirst || w.saved ? button(WIPE_WORDS.remove, finishWipe, 'primary') :
                                     el('p', {class: 'muted'}, two(WIPE_WORDS.nothingRemovedYet))));
  return el(
      'section', {class: 'card', role: 'alertdialog', 'aria-label': WIPE_WORDS.heading.en},
      ...parts);
}

function saveRescueFile() {
  if (page.wiping?.file === null || page.wiping?.file === undefined) return;
  const url = URL.createObjectURL(new Blob([page.wiping.file], {type: 'application/octet-stream'}));
  const link = el('a', {href: url, download: page.wiping.fileName, hidden: true});
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RESCUE_URL_LIFE_MS);
}

async function finishWipe() {
  if (page.wiping === null || (page.wiping.exportFirst && !page.wiping.saved) || page.removing)
    return;
  startRemoval();
  let keysLeft;
  try {
    ({keysLeft} = await wipeEverything());
  } catch {
    // Blocked by another window, or any other failed deletion: nothing was removed.
    endRemoval();
    say('bad', WIPE_WORDS.blocked);
    render();
    return;
  }
  endRemoval();
  await afterRemoval(keysLeft);
}

function sayRemoved(keysLeft) {
  say('bad', keysLeft > 0 ? WIPE_WORDS.removedKeysLeft(keysLeft) : WIPE_WORDS.removed);
}

async function afterRemoval(keysLeft) {
  storeRemoved();
  if (!page.started) {
    // The start stopped at the held-up removal: it runs again on the new store.
    sayRemoved(keysLeft);
    await boot();
    return;
  }
  await openStorage();
  sayRemoved(keysLeft);
  render();
}

// A blocked removal that completes after the notice said so (the other window let go).
onLateRemoval((result) => {
  endRemoval();
  afterRemoval(result.keysLeft).catch(() => {
    root.replaceChildren(noticeEl('bad', SHELL.couldNotStart, 'alert'));
  });
});
