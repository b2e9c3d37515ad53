// The revocation notice, the rescue file and the removal of everything of this PC.

import {button, el, noticeEl, two} from './dom.js';
import {changed, endRemoval, page, removalHeldUp, rescueSaved, say, showRevocationNotice, showStop, startAgain, startRemoval, storeOpened, storeRemoved} from './page.js';
import {openRescue, rescueFileName, rescuePayload, sealRescue, unsentCount, WIPE_WORDS, wipeDecision} from './rescue.js';
import {remember} from './session.js';
import {loadStoredOutbox, openStore, wipeEverything} from './store.js';

export async function openStorage() {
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

const RESCUE_URL_LIFE_MS = 60000;

export async function beginWipe() {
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

export function wipeScreen() {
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
             changed();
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
    changed();
    return;
  }
  endRemoval();
  await afterRemoval(keysLeft);
}

function sayRemoved(keysLeft) {
  say('bad', keysLeft > 0 ? WIPE_WORDS.removedKeysLeft(keysLeft) : WIPE_WORDS.removed);
}

export async function afterRemoval(keysLeft) {
  storeRemoved();
  if (!page.started) {
    // The start stopped at the held-up removal: it runs again on the new store.
    sayRemoved(keysLeft);
    await startAgain();
    return;
  }
  await openStorage();
  sayRemoved(keysLeft);
  changed();
}
