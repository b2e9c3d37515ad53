// The hand-off with the portal. The desk never calls a server: every step of a request to the
// portal is one navigation of this window, and what must survive the page leaving (the sealed
// Pending row, the sealed session) is written before it leaves.

import {skewSeconds} from './clock.js';
import {busyButton, button, el, sayInTurnOn, two} from './dom.js';
import {answerFits, decodeKey, encodeHello, entriesOf, exportPrivate, importPrivate, isBundledPage, isPortalOrigin, lastCounter, newCode, newNonce, newPair, openResponse, publicText, REQUEST_LIFE_MS, sealRequest, showCode} from './handoff.js';
import {absorb, counts, isLast, nextCall, prune, reenrol, waitingOthers} from './outbox.js';
import {beginAsk, beginLeaving, changed, dropAsk, endLeaving, enterScreen, page, say, serverClockSeen, setDevice, setOutbox, setPeople, startAgain, takeCopy} from './page.js';
import {pinProblem, sealVault} from './pin.js';
import {beginWipe} from './revocation.js';
import {makeProof, newKeyHex, sha256Hex} from './seal.js';
import {lock, remember, savePerson} from './session.js';
import {loadOutbox, loadPending, openBodies, saveCopy, saveDevice, saveOutbox, savePending, saveRevoked, updatePeople, withBodies} from './store.js';
import {pcName, PIN_PROBLEMS, W} from './words.js';

// Turning offline work on, for whoever is signed in to the portal.

export async function enrol(pinText, againText) {
  if (!page.device) return;
  const pin = pinText.trim();
  const problem = pin !== againText.trim() ? 'mismatch' : pinProblem(pin);
  // Each problem is the new PIN's to mend: it is typed again, and then its repeat.
  if (problem) {
    sayInTurnOn('bad', PIN_PROBLEMS[problem], 0);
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
export function ownAddress() {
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

export function handoff(op, args, extras = {}) {
  if (!isBundledPage(ownAddress()) || !isPortalOrigin(page.portal)) {
    say('bad', HANDOFF_WORDS.notOurs);
    changed();
    return;
  }
  beginAsk({op, args, extras, code: newCode()});
  changed();
}

export function askScreen() {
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
    changed();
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
    changed();
    return;
  }
  await remember();
  leave();
  location.assign(
      `${page.portal}${HANDOFF_PATH}#${encodeHello({v: 3, nonce, at, ret: ownAddress(), pk})}`);
}

function leave() {
  beginLeaving();
  changed();
  setTimeout(() => {
    endLeaving();
    if (page.started) {
      changed();
    } else {
      void startAgain();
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

export async function takeKey() {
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

export async function takeAnswer() {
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
  const last = lastCounter(data.last_counter);
  const reenrolled = (outbox) => ({
    outbox: reenrol(outbox, who.id, last),
    change: {reenrolled: who.id, redo: reenrolled},
  });
  const made = reenrolled(whole);
  await saveOutbox(made.outbox, null, made.change);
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
  const answers = [...list(data.results), ...list(data.retried)];
  const keys = answers.map((answer) => answer?.key).filter((key) => typeof key === 'string');
  const userId = page.me.userId;
  // The answers taken in, and what was answered a week ago let go; made again, as it is, onto the
  // outbox as stored when another page of the desk saved meanwhile.
  const answered = (outbox) => ({
    outbox: prune(
        absorb(outbox, userId, answers, new Date(now).toISOString()),
        new Date(now - ANSWERED_KEEP_MS).toISOString()),
    change: {answered: keys, pruned: true, redo: answered},
  });
  const made = answered(page.outbox);
  setOutbox(await saveOutbox(made.outbox, {userId, dataKey: page.me.secrets.dataKey}, made.change));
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

export async function sendNow() {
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

export async function askForCopy() {
  if (!page.me || !page.device) return;
  const request = await makeProof(
      page.me.secrets.deviceKey, 'copy', page.device.deviceId, page.me.userId, crypto.randomUUID(),
      new Date());
  handoff(
      'copy', {device_id: page.device.deviceId, device_key: page.me.secrets.deviceKey, request});
}
