// The desk page: its start, its render (the one subscriber of the page state) and the watchers
// of the connection, the clocks and the person's activity.

import {banner} from './clock.js';
import {protectionWords, stopWords} from './custody.js';
import {busyButton, button, el, noticeEl, OPENING, paintNotice, placeFocus, root, showWorking, two} from './dom.js';
import {escapeClosesSlip, formScreen} from './forms.js';
import {isBundledPage, PORTAL_ORIGINS, REQUEST_LIFE_MS} from './handoff.js';
import {counts} from './outbox.js';
import {armIdleLock, beginRereading, connectionChecked, deskRead, deskUnreadable, disarmIdleLock, endRemoval, IDLE_LOCK_MS, notOurPage, page, personOf, sample, screenDrawn, screenName, setOfflineSince, setPeople, showStop, startAgain, startRan, startTried, subscribe, unlockRunOut} from './page.js';
import {askScreen, ownAddress, takeAnswer, takeKey} from './portal_trip.js';
import {afterRemoval, beginWipe, openStorage, wipeScreen} from './revocation.js';
import {homeScreen, outboxScreen, peopleScreen, renewScreen, setupScreen} from './screens.js';
import {lock, outboxAgain, remember, restore, tick} from './session.js';
import {answerWithin, backToStore, checkOutbox, leaveStore, loadClockHigh, loadDevice, loadOfflineSince, loadPending, loadPeople, loadRevoked, onLateRemoval, protection, saveOfflineSince, savePending} from './store.js';
import {lockButtonText, pcName, SHELL} from './words.js';

const TICK_MS = 20000;
const REACH_TIMEOUT_MS = 8000;
// A start whose store does not answer within this ends on the could-not-start notice.
const STORE_ANSWER_MS = 15000;
const PENDING_STALE_MS = REQUEST_LIFE_MS + 60000;
const PORTAL_NAME = 'Tavrin Hospital';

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
    const pc = loadDevice();
    const rows = await Promise.allSettled([
      pc, loadClockHigh(), loadPeople(), loadOfflineSince(), loadRevoked(),
      pc.then((found) => checkOutbox(found?.deviceId ?? null))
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
  root.addEventListener('keydown', enterSubmits);
  window.addEventListener('keydown', escapeClosesSlip);
  armIdleLock(lock);
}

// What a hand-off nobody came back from kept (its arguments, its private key) does not stay.
async function dropStalePending() {
  const pending = await loadPending();
  if (pending === null) return;
  const made = pending.madeAtMs;
  if (!Number.isFinite(made) || Date.now() - made > PENDING_STALE_MS) await savePending(null);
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
    fromTheTop('stop');
    return;
  }
  if (page.leaving) {
    root.append(noticeEl('ok', SHELL.leaving));
    fromTheTop('leaving');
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
  fromTheTop(screenName());
}

// A screen drawn anew starts at its top, with the status bar in view; the same screen drawn again
// (a connection change, a longer list) stays where it was scrolled to.
function fromTheTop(name) {
  if (name === page.drawn) return;
  screenDrawn(name);
  window.scrollTo(0, 0);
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

// Idle lock.

// Shown again from the back/forward cache, where no timer ran: the idle lock and the end of the
// unlock are weighed at once, as a reload would; and what the page holds of the store is read
// again before it is shown or saved onto, as another page of the desk may have written since.
function shownAgain() {
  if (page.idleTimer !== null && page.idleFrom !== null) {
    const now = sample();
    const idle = Math.max(now.wallMs - page.idleFrom.wallMs, now.monoMs - page.idleFrom.monoMs);
    if (idle >= IDLE_LOCK_MS) {
      disarmIdleLock();
      lock();
    } else {
      armIdleLock(lock, IDLE_LOCK_MS - idle);
    }
  }
  tick();
  const reading = readAgain();
  beginRereading(reading);
  reading.then(() => watchConnection()).catch(() => {});
}

// Fields being filled stay as they are; any other screen waits for what is read.
async function readAgain() {
  if (page.storeMissing || page.notTheDesk) return;
  const filling = typing();
  if (!filling) root.replaceChildren(OPENING);
  try {
    const pc = loadDevice();
    const [device, people, revoked] = await Promise.all([
      pc, loadPeople(), loadRevoked(), pc.then((found) => checkOutbox(found?.deviceId ?? null))
    ]);
    // Set up, removed or revoked meanwhile: the page starts again from the store.
    if ((revoked !== null && !page.wiping) ||
        (device?.deviceId ?? null) !== (page.device?.deviceId ?? null)) {
      await startAgain();
      return;
    }
    const vault = (userId) => JSON.stringify(personOf(userId)?.vault ?? null);
    const opened = page.me ? vault(page.me.userId) : null;
    setPeople(people);
    // Signed out, or turned on again with another PIN, meanwhile: the secrets this page holds are
    // no longer the person's.
    if (page.me && (personOf(page.me.userId) === null || vault(page.me.userId) !== opened)) {
      lock();
      return;
    }
    await outboxAgain();
  } catch (error) {
    if (error?.message !== 'STORE_UNREADABLE') {
      afresh();
      return;
    }
    showStop('STORE_UNREADABLE');
  }
  if (filling && !page.storeMissing)
    refresh();
  else
    render();
}

function activity() {
  armIdleLock(lock);
  if (page.me) remember();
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

// The page loads again, and starts from the store.
function afresh() {
  root.replaceChildren(OPENING);
  location.reload();
}

// A page left with something under way on the store lets go of it at once (a page kept in the
// back/forward cache would hold it); shown again after that, it starts afresh from the store.
// Otherwise, once it has started, it reads the store again before it shows or saves anything.
window.addEventListener('pagehide', leaveStore);
window.addEventListener('pageshow', (event) => {
  if (!event.persisted) return;
  if (!backToStore()) {
    afresh();
  } else if (page.started) {
    shownAgain();
  }
});

subscribe((change) => {
  if (change === 'restart') return boot();
  if (change === 'outside') return refresh();
  return render();
});

// Runs once the whole module has been evaluated, so that every section's declarations stand.
queueMicrotask(boot);

// A blocked removal that completes after the notice said so (the other window let go).
onLateRemoval((result) => {
  endRemoval();
  afterRemoval(result.keysLeft).catch(() => {
    root.replaceChildren(noticeEl('bad', SHELL.couldNotStart, 'alert'));
  });
});
