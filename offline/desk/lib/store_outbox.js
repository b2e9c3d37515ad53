// The outbox rows of the store: the outbox in parts under a head, each person's own form data and
// lines sealed a second time under their data key.

import {ItemList} from './item_list.js';
import {emptyOutbox, storeBody} from './outbox.js';
import {boxKey, boxOpenWith, boxSealWith} from './pin.js';
import {hex} from './seal.js';
import {fail, inKvAll, openedRow, openKey, readRaw, seal, transact} from './store_rows.js';

// ---- the outbox rows' state ----

const state = {
  // What this page last read or wrote of the outbox: each part's entry keys, each entry's stored
  // form, and which in-memory item that form was made from. Items are held weakly: once the page
  // drops an unlocked person's outbox, their opened form data is not kept alive here.
  kept: null,
  // Outbox reads and writes run one after the other, so that a save never works from a part list
  // another save is replacing.
  outboxTurn: Promise.resolve(),
};

// A start, or the store removed: nothing read of the outbox is kept.
export function forgetOutbox() {
  state.kept = null;
}

function inTurn(work) {
  const run = state.outboxTurn.then(work, work);
  state.outboxTurn = run.catch(() => {});
  return run;
}

// The outbox as last read or written (null: nothing to go by).
function keepOutbox(kept) {
  state.kept = kept;
}

// The item shown counts as the stored form `form` was made from.
function madeFrom(item, form) {
  state.kept.made.set(item, form);
}

function keptOrder(order) {
  state.kept.order = order;
}

// ---- the outbox rows ----

function isOwn(item, who) {
  return who !== null && who !== undefined && item.userId === who.userId;
}

// Which write of the outbox an outbox in the page was read from or saved as: the head's `rev`
// (null: the store had no head yet). Every outbox made from it by spreading it carries it along;
// it is never stored. An outbox without it was not read from the store.
const READ_AT = Symbol('outbox read at');

function readAt(outbox) {
  return Object.hasOwn(outbox, READ_AT) ? outbox[READ_AT] : undefined;
}

// The outbox given is now what the store holds.
function markRead(outbox, rev) {
  outbox[READ_AT] = rev;
  return outbox;
}

const holdsCounters = (fields) => fields !== null && typeof fields === 'object' &&
    fields.counters !== null && typeof fields.counters === 'object';

// The stored outbox as this PC's, or null for none. One that is not this PC's, or has no
// counters, is none while it holds no entry; holding entries, it is an outbox that cannot be
// read, never an empty one that a save would write over.
function thisPcs(stored, deviceId) {
  if (stored === null) return null;
  if (stored.deviceId === deviceId && holdsCounters(stored)) return stored;
  if (Array.isArray(stored.items) && stored.items.length > 0) fail('STORE_UNREADABLE');
  return null;
}

// The outbox is kept in parts of at most PART_SIZE stored items, listed in order by the row
// OUTBOX_HEAD, so that saving one more entry rewrites the head and the last part, not every entry.
// A store written before parts existed has the whole outbox in the row "outbox"; its first save
// writes the parts and removes that row in the same transaction.
const OUTBOX_HEAD = 'outbox-head';
const LEGACY_OUTBOX = 'outbox';
const PART_PREFIX = 'outbox-part:';
const PART_SIZE = 128;
const partName = (no) => `${PART_PREFIX}${no}`;
const partRange = () => IDBKeyRange.bound(PART_PREFIX, `${PART_PREFIX}\uffff`);

// A stored item that the next save by its author may still change: form data not sealed though
// the entry was not applied (or kept though it was), or a line in clear.
function unsettledForm(item) {
  return (item.body === null) !== (item.state === 'applied') || (item.label ?? '') !== '';
}

// parts: [{no, keys}] in order; partOf: entry key -> its part; stored: entry key -> stored form.
function keptFrom(key, rev, deviceId, parts, next) {
  const now = {
    key,
    rev,
    deviceId,
    next,
    parts: [],
    partOf: new Map(),
    stored: new Map(),
    made: new WeakMap(),
    unsettled: new Set(),
  };
  for (const {no, items} of parts) {
    const part = {no, keys: items.map((item) => item.intent?.key)};
    now.parts.push(part);
    for (const item of items) {
      now.partOf.set(item.intent?.key, part);
      now.stored.set(item.intent?.key, item);
      if (unsettledForm(item)) now.unsettled.add(item.intent?.key);
    }
  }
  return now;
}

// The parts a few at a time, each batch asked for once the last has come, all in the one
// transaction: the whole outbox in one answer was held twice over by the process that serves it
// until it had been handed on.
const PARTS_AT_ONCE = 8;

// Shaped as a request, as inKvAll reads each one's `result` once the transaction is done.
function partsInTurn(kv) {
  const read = {result: {names: [], rows: []}};
  const next = (after) => {
    const range =
        after === null ? partRange() : IDBKeyRange.bound(after, `${PART_PREFIX}\uffff`, true);
    const names = kv.getAllKeys(range, PARTS_AT_ONCE);
    const rows = kv.getAll(range, PARTS_AT_ONCE);
    rows.onsuccess = () => {
      read.result.names.push(...names.result);
      read.result.rows.push(...rows.result);
      if (rows.result.length === PARTS_AT_ONCE) next(names.result.at(-1));
    };
  };
  next(null);
  return read;
}

// JSON.parse makes a string for every value it reads, and thousands of stored entries repeat a
// few: their author, state and kind, and each entry's `prev`, the seal of the one before it. Each
// is held once (the text is the same).
function sharedRepeats() {
  const words = new Map();
  const lastSeal = new Map();
  const one = (value) => {
    const held = words.get(value);
    if (held !== undefined) return held;
    words.set(value, value);
    return value;
  };
  return (item) => {
    if (item === null || typeof item !== 'object') return;
    if (typeof item.userId === 'string') item.userId = one(item.userId);
    if (typeof item.state === 'string') item.state = one(item.state);
    const intent = item.intent;
    if (intent === null || typeof intent !== 'object') return;
    if (typeof intent.kind === 'string') intent.kind = one(intent.kind);
    const before = lastSeal.get(item.userId);
    if (before !== undefined && intent.prev === before) intent.prev = before;
    if (typeof intent.seal === 'string') lastSeal.set(item.userId, intent.seal);
  };
}

// Which write of the head this is: its IV, fresh for every write (null: no head).
const headMark = (row) => (row === undefined ? null : hex(row.iv));

// The head, opened, names every part row there is, and numbers the next part past all of them:
// a part row that no head names (the head lost, or not the one it was written with) is an
// outbox that cannot be read, never an empty one, and never a place a save may write over.
async function headOf(key, row, names) {
  if (row === undefined) {
    if (names.length > 0) fail('STORE_UNREADABLE');
    return null;
  }
  const head = await openedRow(key, row);
  if (head === null || typeof head !== 'object' || !Array.isArray(head.parts) ||
      !Number.isSafeInteger(head.next) ||
      !head.parts.every((no) => Number.isSafeInteger(no) && no >= 0 && no < head.next)) {
    fail('STORE_UNREADABLE');
  }
  const named = new Set(head.parts.map(partName));
  if (!names.every((name) => named.has(name))) fail('STORE_UNREADABLE');
  // A head that names parts says whose they are and where each chain stands.
  if (head.parts.length > 0 && !holdsCounters(head.outbox)) fail('STORE_UNREADABLE');
  return head;
}

// At the start: the outbox's head opens, accounts for every part row and, when it names parts,
// is this PC's (`deviceId`, null before the PC is set up), without reading a part.
export async function checkOutbox(deviceId) {
  const key = openKey();
  const raw = await inKvAll('readonly', (kv) => ({
                                          head: kv.get(OUTBOX_HEAD),
                                          names: kv.getAllKeys(partRange()),
                                        }));
  const head = await headOf(key, raw.head, raw.names);
  if (head !== null && head.parts.length > 0 && head.outbox.deviceId !== deviceId) {
    fail('STORE_UNREADABLE');
  }
}

// The stored outbox as one row held it: {deviceId, counters, chains, keys, items}, or null.
async function readStoredOutbox() {
  const key = openKey();
  const raw = await inKvAll('readonly', (kv) => ({
                                          head: kv.get(OUTBOX_HEAD),
                                          legacy: kv.get(LEGACY_OUTBOX),
                                          parts: partsInTurn(kv),
                                        }));
  const {names, rows} = raw.parts;
  const head = await headOf(key, raw.head, names);
  if (head === null) {
    const stored = raw.legacy === undefined ? null : await openedRow(key, raw.legacy);
    const items = Array.isArray(stored?.items) ? stored.items : [];
    // Not yet in parts: the first save places every entry.
    const kept = keptFrom(key, null, stored?.deviceId, [{no: null, items}], 0);
    kept.parts = [];
    kept.partOf.clear();
    kept.loose = items.length > 0;
    kept.headMark = null;
    keepOutbox(kept);
    return stored;
  }
  const byName = new Map(names.map((name, at) => [name, rows[at]]));
  rows.length = 0;
  const named = new Map();
  for (const no of head.parts) named.set(partName(no), (named.get(partName(no)) ?? 0) + 1);
  const repeats = sharedRepeats();
  // A part the head names and the store lacks is lost data, never an empty part.
  const parts = await Promise.all(head.parts.map(async (no) => {
    const name = partName(no);
    const row = byName.get(name);
    if (row === undefined) fail('STORE_UNREADABLE');
    const items = await openedRow(key, row);
    if (!Array.isArray(items)) fail('STORE_UNREADABLE');
    // Its sealed bytes are garbage from here on, not held until every part is open.
    if (named.get(name) === 1) byName.delete(name);
    items.forEach(repeats);
    return {no, items};
  }));
  const kept = keptFrom(key, head.rev, head.outbox?.deviceId, parts, head.next);
  kept.headMark = headMark(raw.head);
  keepOutbox(kept);
  return {...head.outbox, items: parts.flatMap((part) => part.items)};
}

export const loadStoredOutbox = () => inTurn(readStoredOutbox);

// Whether the store still holds the outbox this one was read from or saved as.
export function outboxStill(outbox) {
  return inTurn(async () => {
    const row = await readRaw(OUTBOX_HEAD);
    const head = row === undefined ? null : await openedRow(openKey(), row);
    return readAt(outbox) === (head?.rev ?? null);
  });
}

async function openedOr(key, box, otherwise) {
  if (box === null || box === undefined || key === null) return otherwise;
  try {
    return await boxOpenWith(key, box);
  } catch {
    return otherwise;
  }
}

const OPENING_WINDOW = 128;

// `work` on each of `list` (an array or an item list), `width` at a time.
async function mapWindowed(list, width, work) {
  const out = new Array(list.length);
  let next = 0;
  const worker = async () => {
    while (next < list.length) {
      const at = next++;
      out[at] = await work(list.at(at), at);
    }
  };
  await Promise.all(Array.from({length: Math.min(width, list.length)}, worker));
  return out;
}

async function boxKeyOr(who) {
  try {
    return await boxKey(who.dataKey);
  } catch {
    return null;
  }
}

// The line shown for an item whose sealed line stays shut: a line from before lines were sealed
// has no tag and stands in clear.
function unsealedLine(item) {
  return item.tag ? '' : (item.label ?? '');
}

// An item as the page holds it: the stored form without its sealed line, with the line and form
// data given (the empty text for what stays shut), still counting as the stored form it came from.
function shownItem(item, label, body) {
  const shown = {};
  for (const name of Object.keys(item)) {
    if (name !== 'tag') shown[name] = item[name];
  }
  shown.label = label;
  shown.intent = {...item.intent, body};
  madeFrom(shown, item);
  return shown;
}

// `opening`, when given, asks for fewer boxes: only the form data of the own entries that
// `opening.body(item)` picks is opened, and no line. The others read as the empty text until
// openBodies or openLines opens them; a save keeps their boxes as they are stored.
export function loadOutbox(deviceId, who, opening = null) {
  return inTurn(async () => {
    const stored = thisPcs(await readStoredOutbox(), deviceId);
    if (stored === null) return markRead(emptyOutbox(deviceId), state.kept.rev);
    const storedItems = stored.items ?? [];
    const items = new Array(storedItems.length);
    // Only the items with a box to open wait for it; the rest are shown at once, with no promise
    // each (thousands of them were most of a reload's time and garbage).
    const toOpen = [];
    storedItems.forEach((item, at) => {
      if (!isOwn(item, who)) {
        items[at] = shownItem(item, '', '');
        return;
      }
      const body = (opening === null || opening.body(item)) && item.body ? item.body : null;
      const line = item.tag && opening === null ? item.tag : null;
      if (body === null && line === null) {
        items[at] = shownItem(item, unsealedLine(item), '');
      } else {
        toOpen.push({at, body, line});
      }
    });
    if (toOpen.length > 0) {
      const key = await boxKeyOr(who);
      // The boxes open a bounded number at a time: one after the other each costs a round trip,
      // and thousands at once swamp the web view's crypto queue.
      await mapWindowed(toOpen, OPENING_WINDOW, async ({at, body, line}) => {
        const item = storedItems[at];
        const [opened, label] = await Promise.all([
          body === null ? '' : openedOr(key, body, ''),
          line === null ? unsealedLine(item) : openedOr(key, line, ''),
        ]);
        items[at] = shownItem(item, label, opened);
      });
    }
    keptOrder(items.map((item) => item.intent?.key));
    return markRead(
        {...stored, keys: stored.keys ?? {}, items: ItemList.of(items)}, state.kept.rev);
  });
}

// The outbox as the store holds it now, for a page whose `outbox` is older: what the page had
// opened of its own entries stays open, its own entries saved elsewhere since have their form
// data opened, and every line not already open stays shut, as loadOutbox with `opening` leaves it.
async function storedNow(outbox, who) {
  const stored = thisPcs(await readStoredOutbox(), outbox.deviceId);
  if (stored === null) return markRead(emptyOutbox(outbox.deviceId), state.kept.rev);
  const held = new Map();
  outbox.items.forEach((item) => held.set(item.intent.key, item));
  const storedItems = stored.items ?? [];
  const items = new Array(storedItems.length);
  const toOpen = [];
  storedItems.forEach((item, at) => {
    if (!isOwn(item, who)) {
      items[at] = shownItem(item, '', '');
      return;
    }
    const had = held.get(item.intent?.key);
    if (had !== undefined) {
      // Answered and applied since, an entry holds no form data.
      const body = item.state === 'applied' ? '' : had.intent.body;
      items[at] = shownItem(item, had.label ?? '', body);
    } else if (item.body) {
      toOpen.push(at);
    } else {
      items[at] = shownItem(item, unsealedLine(item), '');
    }
  });
  if (toOpen.length > 0) {
    const key = await boxKeyOr(who);
    await mapWindowed(toOpen, OPENING_WINDOW, async (at) => {
      const item = storedItems[at];
      items[at] = shownItem(item, unsealedLine(item), await openedOr(key, item.body, ''));
    });
  }
  keptOrder(items.map((item) => item.intent?.key));
  return markRead({...stored, keys: stored.keys ?? {}, items: ItemList.of(items)}, state.kept.rev);
}

// The form data of the own waiting entries that hold none while a box is stored for them (left
// shut by loadOutbox, or not opening): entry key -> form data, the empty text where the box does
// not open, as loadOutbox gives it.
export function openBodies(outbox, who) {
  return inTurn(async () => {
    const opened = new Map();
    if (state.kept === null) return opened;
    const wanted = outbox.items.filter(
        (item) => isOwn(item, who) && item.state === 'waiting' && item.intent.body === '' &&
            state.kept.stored.get(item.intent.key)?.body);
    if (wanted.length === 0) return opened;
    const key = await boxKeyOr(who);
    await mapWindowed(wanted, OPENING_WINDOW, async (item) => {
      const form = state.kept.stored.get(item.intent.key);
      opened.set(item.intent.key, await openedOr(key, form?.body, ''));
    });
    return opened;
  });
}

// The outbox with the form data openBodies gave, each item that changes still counting as the
// stored form it was read from.
export function withBodies(outbox, opened) {
  if (opened.size === 0) return outbox;
  const items = outbox.items.map((item) => {
    const body = opened.get(item.intent.key);
    if (body === undefined || item.state !== 'waiting' || item.intent.body !== '') return item;
    const now = {...item, intent: {...item.intent, body}};
    const form = state.kept?.made.get(item);
    if (form !== undefined) madeFrom(now, form);
    return now;
  });
  return {...outbox, items: ItemList.of(items)};
}

// The lines of these own items, for the rows being drawn: entry key -> line. Nothing is kept: a
// person's lines are in the page only while their rows are.
export async function openLines(items, who) {
  const lines = new Map();
  const forms =
      items.map((item) => (isOwn(item, who) ? state.kept?.stored.get(item.intent.key) : null));
  if (!forms.some((form) => form?.tag)) return lines;
  const key = await boxKeyOr(who);
  await mapWindowed(items, OPENING_WINDOW, async (item, at) => {
    if (forms[at]?.tag) lines.set(item.intent.key, await openedOr(key, forms[at].tag, ''));
  });
  return lines;
}

// The stored form of one item, as a value or, when something has to be sealed, a promise. An
// item that is the one this form was made from or read into keeps its boxes: its form data and
// line never change once staged, so sealing them again would only cost time.
function storedItem(item, own, before, same, sealBox) {
  const decision = storeBody(item, own);
  let body;
  if (decision === 'seal') {
    body = same && before.body ? before.body : sealBox(item.intent.body);
  } else if (decision === 'drop') {
    body = null;
  } else {
    body = before?.body ?? null;
  }
  let label;
  let tag;
  if (own && item.label !== '' && item.label !== undefined && item.label !== null) {
    label = '';
    tag = same && before.tag && before.label === '' ? before.tag : sealBox(item.label);
  } else {
    label = before?.label ?? '';
    tag = before?.tag ?? null;
  }
  if (same && body === before.body && label === before.label && tag === before.tag) return before;
  const {body: _formData, ...envelope} = item.intent;
  const form = {...item, intent: envelope, body, label, tag};
  if (body instanceof Promise || tag instanceof Promise) {
    return Promise.all([body, tag]).then(([b, t]) => ({...form, body: b, tag: t}));
  }
  return form;
}

// The parts to write: each stored part with the items it keeps, then new parts for new items.
// Null when the items are not in the parts' order (nothing the desk does reorders them); then
// every part is written anew.
function partsFor(items, forms, was) {
  const parts =
      was.parts.map((old, at) => ({no: old.no, old, at, items: [], forms: [], dirty: false}));
  const entryOf = new Map(parts.map((part) => [part.old, part]));
  let last = 0;
  let next = was.next;
  let fresh = null;
  for (let i = 0; i < items.length; i++) {
    const key = items.at(i).intent.key;
    const old = was.partOf.get(key);
    let part;
    if (old === undefined) {
      // New items come after every stored one, so they fill the last part and then new ones.
      part = fresh ?? parts.at(-1);
      if (part === undefined || part.items.length >= PART_SIZE) {
        part = {no: next++, old: null, at: parts.length, items: [], forms: [], dirty: true};
        parts.push(part);
      }
      fresh = part;
      part.dirty = true;
    } else {
      part = entryOf.get(old);
      if (fresh !== null || part.at < last) return null;
      last = part.at;
      if (forms[i] !== was.stored.get(key)) part.dirty = true;
    }
    part.items.push(items.at(i));
    part.forms.push(forms[i]);
  }
  for (const part of parts) {
    if (part.old && part.items.length !== part.old.keys.length) part.dirty = true;
  }
  return {parts, next};
}

function allAnew(items, forms, was) {
  const parts = [];
  let next = was.next;
  for (let i = 0; i < items.length; i += PART_SIZE) {
    parts.push({
      no: next++,
      old: null,
      items: items.slice(i, i + PART_SIZE),
      forms: forms.slice(i, i + PART_SIZE),
      dirty: true,
    });
  }
  return {parts, next};
}

// A change that only adds items at the end, onto the outbox this page last read or saved as it
// is still stored: nothing stored is looked at again for sealing.
function onlyAdded(items, change, was) {
  const added = change?.added;
  const said = Object.keys(change ?? {}).filter((name) => name !== 'redo');
  if (!Array.isArray(added) || said.length !== 1) return false;
  if (was.loose || was.order === undefined) return false;
  if (items.length !== was.order.length + added.length) return false;
  return added.every((item, i) => items.at(was.order.length + i) === item);
}

// New items into the last part while it has room, then into new parts.
function appendedTo(was, added, forms) {
  const parts =
      was.parts.map((old, at) => ({no: old.no, old, at, items: [], forms: [], dirty: false}));
  let next = was.next;
  let part = parts.at(-1);
  if (part !== undefined && part.old.keys.length < PART_SIZE) {
    part.forms = part.old.keys.map((key) => was.stored.get(key));
    part.items = part.forms.map(() => null);
  } else {
    part = undefined;
  }
  added.forEach((item, i) => {
    if (part === undefined || part.forms.length >= PART_SIZE) {
      part = {no: next++, old: null, at: parts.length, items: [], forms: [], dirty: true};
      parts.push(part);
    }
    part.dirty = true;
    part.items.push(item);
    part.forms.push(forms[i]);
  });
  return {parts, next};
}

// A save onto the outbox as it is stored: when the store moved since the page read what it saves
// (another page of the desk saved meanwhile), the page's change is made again on top of what is
// stored now, so that nothing saved elsewhere is lost. The answer is the outbox as saved, which
// the page shows from then on. Three moves in a row give up.
async function writeOutbox(given, who, givenChange) {
  let outbox = given;
  let change = givenChange;
  for (let tries = 0; tries < 3; tries++) {
    const done = await writeOutboxOnce(outbox, who, change);
    if (done === 'written') return outbox;
    if (done === 'moved') ({outbox, change} = await madeAgain(outbox, who, change));
  }
  fail('OUTBOX_MOVED');
}

// The change, made again onto the outbox as stored now. A change that cannot be made again is
// never saved over what the page did not read.
async function madeAgain(outbox, who, change) {
  if (typeof change?.redo !== 'function') fail('OUTBOX_MOVED');
  return change.redo(await storedNow(outbox, who));
}

// No stored entry still waiting is ever left out of a save: only an answer moves an entry, and
// only an answered one is pruned.
function keepsEveryWaiting(items, was) {
  const saved = new Set();
  items.forEach((item) => saved.add(item.intent.key));
  for (const [key, form] of was.stored) {
    if (form.state === 'waiting' && !saved.has(key)) fail('OUTBOX_MOVED');
  }
}

// 'written'; 'moved': the store holds another outbox than the one this was made from; 'raced':
// another page wrote between the read and the write.
async function writeOutboxOnce(outbox, who, change) {
  const key = openKey();
  const headRow = await readRaw(OUTBOX_HEAD);
  const head = headRow === undefined ? null : await openedRow(key, headRow);
  // What the change says was added to what this page held tells what the store lacks only while
  // the store holds what this page last read or wrote.
  let current = true;
  if (state.kept === null || state.kept.key !== key || (head?.rev ?? null) !== state.kept.rev) {
    await readStoredOutbox();
    current = false;
  }
  const was = state.kept;
  const sameDevice = was.deviceId === outbox.deviceId;
  // Entries of another PC are an outbox that cannot be read.
  if (!sameDevice && was.stored.size > 0) fail('STORE_UNREADABLE');
  const basis = readAt(outbox);
  const storedNothing = was.rev === null && was.stored.size === 0;
  if (basis === undefined ? !storedNothing : basis !== was.rev) return 'moved';
  let dataKey = null;
  const sealBox = async (value) => {
    dataKey ??= boxKey(who.dataKey);
    return boxSealWith(await dataKey, value);
  };
  const {items} = outbox;
  let plan;
  // Entries that an unlocked author's save would seal send it the whole way.
  if (current && sameDevice && (who === null || who === undefined || was.unsettled.size === 0) &&
      onlyAdded(items, change, was)) {
    const {added} = change;
    plan = appendedTo(
        was, added,
        await Promise.all(
            added.map((item) => storedItem(item, isOwn(item, who), undefined, false, sealBox))));
  } else {
    const forms = items.map((item) => {
      const before = sameDevice ? was.stored.get(item.intent.key) : undefined;
      const same = before !== undefined && was.made.get(item) === before;
      return storedItem(item, isOwn(item, who), before, same, sealBox);
    });
    if (forms.some((form) => form instanceof Promise)) {
      const settled = await Promise.all(forms);
      settled.forEach((form, at) => {
        forms[at] = form;
      });
    }
    keepsEveryWaiting(items, was);
    plan = (sameDevice ? partsFor(items, forms, was) : null) ?? allAnew(items, forms, was);
  }
  // A part left as it was holds what it held; in partsFor it would have changed.
  const live =
      plan.parts.filter((part) => (part.dirty ? part.forms.length : part.old.keys.length) > 0);
  const written = live.filter((part) => part.dirty);
  const listed = new Set(live.map((part) => part.no));
  const dropped = was.parts.filter((part) => !listed.has(part.no));
  const {items: _items, ...fields} = outbox;
  const rev = globalThis.crypto.randomUUID();
  const sealedParts = await Promise.all(
      written.map(async (part) => [partName(part.no), await seal(key, part.forms)]));
  const sealedHead = await seal(
      key, {v: 1, rev, next: plan.next, parts: live.map((part) => part.no), outbox: fields});
  keepOutbox(null);
  const known = new Set(was.parts.map((part) => partName(part.no)));
  const wrote = await transact('readwrite', (kv, failWith) => {
    const headNow = kv.get(OUTBOX_HEAD);
    const namesNow = kv.getAllKeys(partRange());
    let same = false;
    namesNow.onsuccess = () => {
      try {
        // Only over what this save read: the same head, and no part row it does not know of.
        same = headMark(headNow.result) === was.headMark && namesNow.result.length === known.size &&
            namesNow.result.every((n) => known.has(n));
        if (!same) return;
        for (const [name, row] of sealedParts) kv.put(row, name);
        for (const part of dropped) kv.delete(partName(part.no));
        kv.put(sealedHead, OUTBOX_HEAD);
        kv.delete(LEGACY_OUTBOX);
      } catch (error) {
        failWith(error);
      }
    };
    return () => same;
  });
  if (!wrote) return 'raced';
  // What was kept, brought up to date part by part: a part not written holds what it held.
  const now = sameDevice ? was : keptFrom(key, null, outbox.deviceId, [], plan.next);
  for (const part of [...dropped, ...written.filter((p) => p.old)].map((p) => p.old ?? p)) {
    for (const gone of part.keys) {
      if (now.partOf.get(gone) === part) {
        now.partOf.delete(gone);
        now.stored.delete(gone);
        now.unsettled.delete(gone);
      }
    }
  }
  const parts = live.map((part) => (part.dirty || !part.old ? {no: part.no, keys: []} : part.old));
  live.forEach((part, at) => {
    if (parts[at] === part.old) return;
    part.forms.forEach((form, i) => {
      const itemKey = form.intent.key;
      parts[at].keys.push(itemKey);
      now.partOf.set(itemKey, parts[at]);
      now.stored.set(itemKey, form);
      if (unsettledForm(form)) now.unsettled.add(itemKey);
      if (part.items[i]) now.made.set(part.items[i], form);
    });
  });
  now.parts = parts;
  now.order = items.map((item) => item.intent.key);
  now.loose = false;
  now.rev = rev;
  now.next = plan.next;
  now.deviceId = outbox.deviceId;
  now.headMark = headMark(sealedHead);
  keepOutbox(now);
  markRead(outbox, rev);
  return 'written';
}

// `change` says what changed since the outbox this page last read or saved: {added: [item, ...]}
// for items staged at its end, and nothing else; any other change, or none given, has every item
// compared with its stored form. `{reenrolled: userId}`, `{answered: [key, ...], pruned: true}`
// name the other changes the desk makes. Its `redo` (outbox as stored now -> {outbox, change})
// makes the change again when the store moved since; without one such a save fails with
// OUTBOX_MOVED and writes nothing. The answer is the outbox as saved.
export const saveOutbox = (outbox, who, change = null) =>
    inTurn(() => writeOutbox(outbox, who, change));
