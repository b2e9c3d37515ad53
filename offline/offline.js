// Start and offline page: checks that the portal answers, then replaces itself with it; while the
// portal cannot be reached it says so and retries by itself. It reaches the shell only through
// addresses, so whatever the query says, the navigation guard still decides what loads.

// The network's domain, a build value: this is the build's default (TAVRIN_DOMAIN).
const NETWORK_DOMAIN = 'tavrin.net';

const BACKOFF = [5, 10, 20, 30];
const BACKOFF_SLOW = [30, 60];
const CHECK_LIMIT_MS = 8000;
const WATCH_PERIOD_MS = 4000;
const SLOW_LIMIT_MS = 25000;
const SLOW_LIMIT_OWN_MS = 12000;
const OPENING_DELAY_MS = 600;
const COUNTDOWN_STEP_MS = 1000;
// Eight steps a turn of 4 s: it reads as turning, and each step costs the whole paint pipeline
// (about 3 ms of CPU), so two a second keep the opening page near its floor.
const SPIN_STEPS = 8;
const SPIN_STEP_MS = 500;
const NAME_LIMIT = 40;
const BN_DIGITS = '০১২৩৪৫৬৭৮৯';
const DESK_MARK = 'tavrin-offline-desk';

const domain = NETWORK_DOMAIN.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const PORTAL = new RegExp(`^https://[a-z0-9-]+\\.${domain}$`);
const LOCAL_QA = /^https?:\/\/(?:127\.0\.0\.1|localhost)(?::[0-9]+)?$/;
const OWN_SERVER =
  /^https:\/\/[a-z0-9](?:[a-z0-9-]*[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]*[a-z0-9])?)*(?::[0-9]{1,5})?$/;
const UNDER_NETWORK = new RegExp(`^(?:.+\\.)?${domain}(?::[0-9]+)?$`);
const DESK_ORIGIN = new RegExp(`^https://hospital(?:-[a-z0-9-]+)?\\.${domain}$`);

const CARDS = {
  offline: {
    title: ['You’re offline', 'আপনি অফলাইনে আছেন'],
    body: [
      'Tavrin needs an internet connection. Check your Wi‑Fi or network cable. Tavrin reconnects by itself as soon as you are back online.',
      'তাভরিন ব্যবহার করতে ইন্টারনেট সংযোগ প্রয়োজন। ওয়াই-ফাই বা নেটওয়ার্ক কেবল পরীক্ষা করুন। সংযোগ ফিরলেই তাভরিন নিজে থেকে আবার যুক্ত হবে।',
    ],
  },
  unreachable: {
    title: ['Tavrin can’t be reached', 'তাভরিনের সঙ্গে সংযোগ করা যাচ্ছে না'],
    body: [
      'Your internet connection may be down, or Tavrin may be busy for a moment. Tavrin keeps trying by itself.',
      'আপনার ইন্টারনেট সংযোগ বন্ধ থাকতে পারে, অথবা তাভরিন কিছুক্ষণের জন্য ব্যস্ত। তাভরিন নিজে থেকে চেষ্টা চালিয়ে যাচ্ছে।',
    ],
  },
  slow: {
    title: ['Tavrin is taking longer than usual', 'তাভরিন খুলতে স্বাভাবিকের চেয়ে বেশি সময় লাগছে'],
    body: [
      'Your connection may be slow. Keep this window open, or try again.',
      'আপনার ইন্টারনেট সংযোগ ধীর হতে পারে। এই উইন্ডোটি খোলা রাখুন, অথবা আবার চেষ্টা করুন।',
    ],
  },
  server: {
    title: ['Your organisation’s server can’t be reached', 'আপনার প্রতিষ্ঠানের সার্ভারে সংযোগ করা যাচ্ছে না'],
    body: [
      'This computer could not open your organisation’s own server. Check that you are on your organisation’s network, then try again. If it stays like this, tell your IT person.',
      'এই কম্পিউটার আপনার প্রতিষ্ঠানের নিজস্ব সার্ভার খুলতে পারেনি। আপনি প্রতিষ্ঠানের নেটওয়ার্কে আছেন কি না দেখে আবার চেষ্টা করুন। এমনই থাকলে আপনার আইটি কর্মীকে জানান।',
    ],
  },
};

const SAY_CHECKING = ['Checking…', 'যাচাই করা হচ্ছে…'];
const SAY_TRYING_AGAIN = ['Trying again…', 'আবার চেষ্টা করা হচ্ছে…'];
const SAY_CONNECTED = ['Connected. Opening…', 'সংযোগ পাওয়া গেছে। খোলা হচ্ছে…'];

const bnDigits = (n) => String(n).replace(/[0-9]/g, (d) => BN_DIGITS[d]);

// The accepted portal origin, or '' when the query names none that the rules allow.
function acceptOrigin(portal, qa, own) {
  if (PORTAL.test(portal)) return portal;
  if (qa && LOCAL_QA.test(portal)) return portal;
  if (own && OWN_SERVER.test(portal) && !UNDER_NETWORK.test(portal.slice(8))) return portal;
  return '';
}

function cleanPath(path) {
  if (!path.startsWith('/') || path.startsWith('//') || path.includes('\\')) return '/';
  return path;
}

function readQuery(search) {
  const query = new URLSearchParams(search);
  const portal = query.get('portal') ?? '';
  const qa = query.get('qa') === '1';
  const own = query.get('own') === '1';
  const origin = acceptOrigin(portal, qa, own);
  return {
    origin,
    qa,
    name: (query.get('name') || 'Tavrin').slice(0, NAME_LIMIT),
    target: origin ? origin + cleanPath(query.get('path') ?? '/') : '',
    offlineMode: query.get('mode') === 'offline',
    ownServer: own && origin !== '' && !PORTAL.test(origin),
  };
}

function deskRegistered() {
  try {
    return window.localStorage.getItem(DESK_MARK) === '1';
  } catch {
    return false;
  }
}

const page = readQuery(window.location.search);
const el = (id) => document.getElementById(id);
const card = el('card');
const retry = el('retry');
const status = el('status');
const spinner = document.querySelector('.spinner');
const reducedMotion = window.matchMedia('(prefers-reduced-motion: reduce)');

let attempt = 0;
let busy = false;
let countdown = null;
let openingTimer = null;
let spinning = null;
let watchers = { interval: null, slow: null, generation: 0 };

const cardShows = () => !card.hidden;

function say([en, bn]) {
  const bengali = document.createElement('span');
  bengali.lang = 'bn';
  bengali.textContent = bn;
  status.replaceChildren(`${en} · `, bengali);
}

// The countdown's line: "Trying again in {n} s · {n in Bengali digits} সেকেন্ড পরে আবার চেষ্টা",
// laid out once; each later step rewrites only the two numbers, so that a second repaints the
// digits and not the line, the card or the page around them.
let countLine = null;

function sayCount(n) {
  if (countLine === null || countLine.en.parentNode?.parentNode !== status) {
    const number = (digits) => {
      const box = document.createElement('span');
      box.className = 'count';
      box.append(digits);
      return box;
    };
    const en = document.createTextNode('');
    const bn = document.createTextNode('');
    const bengali = document.createElement('span');
    bengali.lang = 'bn';
    bengali.append(number(bn), ' সেকেন্ড পরে আবার চেষ্টা');
    status.replaceChildren('Trying again in ', number(en), ' s · ', bengali);
    countLine = { en, bn };
  }
  countLine.en.data = String(n);
  countLine.bn.data = bnDigits(n);
}

// The spinner turns while the opening line shows and can be seen, unless motion is reduced.
function updateSpinner() {
  const turn =
    document.body.dataset.state === 'opening' &&
    document.visibilityState === 'visible' &&
    !reducedMotion.matches;
  if (turn && spinning === null) {
    spinning = setInterval(() => {
      spinner.dataset.step = String((Number(spinner.dataset.step ?? 0) + 1) % SPIN_STEPS);
    }, SPIN_STEP_MS);
  } else if (!turn && spinning !== null) {
    clearInterval(spinning);
    spinning = null;
  }
}

function setState(state) {
  document.body.dataset.state = state;
  updateSpinner();
  const texts = CARDS[state];
  if (!texts) {
    card.hidden = true;
    return;
  }
  el('title-en').textContent = texts.title[0];
  el('title-bn').textContent = texts.title[1];
  el('body-en').textContent = texts.body[0];
  el('body-bn').textContent = texts.body[1];
  if (card.hidden) {
    card.hidden = false;
    retry.focus({ preventScroll: true });
  }
}

function stopCountdown() {
  clearInterval(countdown);
  countdown = null;
}

function startCountdown(wait) {
  stopCountdown();
  let n = wait;
  countLine = null;
  sayCount(n);
  countdown = setInterval(() => {
    n -= 1;
    sayCount(n);
    if (n <= 0) {
      stopCountdown();
      check();
    }
  }, COUNTDOWN_STEP_MS);
}

function stopWatchers() {
  clearInterval(watchers.interval);
  clearTimeout(watchers.slow);
  // A watch check still under way belongs to the stopped round: its answer is dropped.
  watchers = { interval: null, slow: null, generation: watchers.generation + 1 };
}

function startWatchers() {
  const { generation } = watchers;
  watchers.interval = setInterval(async () => {
    const ok = await reachable(WATCH_PERIOD_MS);
    if (ok || generation !== watchers.generation) return;
    stopWatchers();
    failed();
  }, WATCH_PERIOD_MS);
  watchers.slow = setTimeout(
    () => {
      stopWatchers();
      failed(true);
    },
    page.ownServer ? SLOW_LIMIT_OWN_MS : SLOW_LIMIT_MS,
  );
}

async function reachable(limit = CHECK_LIMIT_MS) {
  if (!page.origin) return false;
  // The page may fetch only https hosts under the network's domain, so a test portal or an
  // own server cannot be asked: it counts as reachable and the portal window tells the rest.
  if ((page.qa && LOCAL_QA.test(page.origin)) || page.ownServer) return true;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), limit);
  try {
    await fetch(`${page.origin}/manifest.webmanifest?desktop-check=${Date.now()}`, {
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

async function check() {
  if (busy) return;
  busy = true;
  stopCountdown();
  stopWatchers();
  if (cardShows()) {
    retry.disabled = true;
    say(SAY_CHECKING);
  }
  if (await reachable()) {
    busy = false;
    attempt = 0;
    open();
  } else {
    failed();
  }
}

function open() {
  stopCountdown();
  stopWatchers();
  if (document.body.dataset.state === 'start') setState('opening');
  else say(page.ownServer ? SAY_TRYING_AGAIN : SAY_CONNECTED);
  window.location.replace(page.target);
  // Still here: the portal page has not arrived (or the guard refused it).
  startWatchers();
}

function failed(slow = false) {
  clearTimeout(openingTimer);
  openingTimer = null;
  busy = false;
  retry.disabled = false;
  if (page.ownServer) setState('server');
  else if (slow) setState('slow');
  else if (!navigator.onLine) setState('offline');
  else setState('unreachable');
  const list = slow ? BACKOFF_SLOW : BACKOFF;
  const wait = list[Math.min(attempt, list.length - 1)];
  attempt += 1;
  startCountdown(wait);
}

function start() {
  document.title = page.name;
  el('product').textContent = page.name;
  el('opening-text').textContent = `Opening ${page.name}…`;

  if (page.origin && DESK_ORIGIN.test(page.origin) && deskRegistered()) {
    const desk = el('desk');
    // The cut may split a surrogate pair, which encodeURIComponent refuses.
    desk.href =
      `desk/index.html?portal=${encodeURIComponent(page.origin)}` +
      `&name=${encodeURIComponent(page.name.toWellFormed())}`;
    desk.hidden = false;
  }

  retry.addEventListener('click', () => {
    if (!page.target) return;
    attempt = 0;
    check();
  });
  window.addEventListener('online', () => {
    if (!page.target) return;
    attempt = 0;
    check();
  });
  reducedMotion.addEventListener('change', updateSpinner);
  document.addEventListener('visibilitychange', () => {
    updateSpinner();
    if (!page.target || document.visibilityState !== 'visible') return;
    if (cardShows() && !busy) check();
  });
  window.addEventListener('offline', () => {
    if (cardShows() && !page.ownServer) setState('offline');
  });

  if (!page.target) {
    retry.disabled = true;
    setState('unreachable');
    return;
  }
  if (page.offlineMode) {
    failed();
    return;
  }
  openingTimer = setTimeout(() => {
    openingTimer = null;
    if (document.body.dataset.state === 'start') setState('opening');
  }, OPENING_DELAY_MS);
  check();
}

start();
