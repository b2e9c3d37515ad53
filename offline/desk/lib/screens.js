// The desk's screens: setting up, the people of this PC, home, the list of entries and renewing.

import {shiftTally, taka} from './cash.js';
import {dhakaStamp, insideWindow} from './clock.js';
import {alertCard, busyButton, button, card, el, field, input, line, noticeEl, runBusy, sayInTurnOn, two, value} from './dom.js';
import {realLine} from './form_words.js';
import {counts} from './outbox.js';
import {changed, clearNotice, enterList, enterScreen, listGrew, page, personOf, say, trustedMs} from './page.js';
import {isOfflineKind, REFUSED, WORKS} from './policy.js';
import {askForCopy, enrol, handoff, sendNow} from './portal_trip.js';
import {newKeyHex, sha256Hex} from './seal.js';
import {lock, signOutHere, unlock} from './session.js';
import {openLines} from './store.js';
import {W} from './words.js';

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

// Online-only actions refuse with a notice instead of trying.
function needsConnection(action) {
  return () => {
    if (!page.online) {
      say('warn', SCREEN.needsConnection);
      changed();
      return;
    }
    return action();
  };
}

export function setupScreen() {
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

export function peopleScreen() {
  const pin = input({type: 'password', placeholder: 'PIN'});
  const again = input({type: 'password', placeholder: 'PIN'});
  const turnOn =
      el('details', {class: 'turn-on'}, el('summary', {}, two(SCREEN.turnOn)),
         line(SCREEN.turnOnFirst), line(SCREEN.turnOnSecond), field(SCREEN.newPin, pin),
         field(SCREEN.samePin, again),
         el('div', {class: 'row'},
            busyButton(SCREEN.turnOnButton, 'enrol', () => {
              if (!page.online) {
                sayInTurnOn('warn', SCREEN.needsConnection);
                return undefined;
              }
              return enrol(pin.value, again.value);
            })));
  return card(
      SCREEN.who, page.people.length ? page.people.map(personRow) : line(SCREEN.nobodyYet), turnOn);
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
  changed();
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
  changed();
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

export function homeScreen() {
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

export function outboxScreen() {
  const own = page.outbox.items.filter((item) => item.userId === page.me.userId)
                  .sort((a, b) => b.intent.counter - a.intent.counter);
  return card(
      SCREEN.listHeading,
      el('div', {class: 'row'},
         button(
             SCREEN.back,
             () => {
               enterScreen('home');
               changed();
             })),
      own.length ? entryList(own) : line(SCREEN.nothingEntered), line(SCREEN.listFooter, 'muted'));
}

export function renewScreen() {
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
