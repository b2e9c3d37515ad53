// Costs of the offline desk's vault and outbox: run with `node bench/desk_bench.mjs`.
// Per-entry figures that stay flat from 1,000 to 100,000 entries show linear growth. Then the desk
// page itself in Chromium at 0, 1,000 and 10,000 waiting entries (desk_page.mjs), each figure
// beside its goal; DESK_BENCH_PAGE=0 leaves the page out.

import {performance} from 'node:perf_hooks';

import {ItemList} from '../offline/desk/lib/item_list.js';
import {absorb, emptyOutbox, isLast, nextCall, prune, stage, waitingOthers} from '../offline/desk/lib/outbox.js';
import {openVault, sealVault} from '../offline/desk/lib/pin.js';
import {newKeyHex} from '../offline/desk/lib/seal.js';

const SIZES = [1000, 10000, 100000];
const REPEATS = 9;
// Per-entry costs by operation and size, for the flatness goal.
const perEntry = new Map();
// Shown beside the others as what memory alone costs; not goals.
const FLOOR = 'one read of each entry (the floor)';
const MADE = 'two new objects per entry (absorb floor)';
const REFERENCES = new Set([FLOOR, MADE]);

function uuid() {
  return globalThis.crypto.randomUUID();
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timed(run) {
  const start = performance.now();
  const value = await run();
  return {ms: performance.now() - start, value};
}

// More runs in the round that warms up, so that the code measured after it is compiled.
let repeats = REPEATS;

async function medianOf(run) {
  const times = [];
  for (let i = 0; i < repeats; i++) times.push((await timed(run)).ms);
  return median(times);
}

function note(op, size, ms) {
  if (!perEntry.has(op)) perEntry.set(op, new Map());
  perEntry.get(op).set(size, (ms * 1000) / size);
}

function line(name, ms, entries) {
  const per = entries ? `  ${((ms * 1000) / entries).toFixed(2).padStart(9)} µs/entry` : '';
  console.log(`${name.padEnd(44)} ${ms.toFixed(2).padStart(10)} ms${per}`);
}

async function vault() {
  const secrets = {userKey: newKeyHex(), deviceKey: newKeyHex(), dataKey: newKeyHex()};
  const sealed = await sealVault('482915', secrets);
  await openVault('482915', sealed);  // warm-up
  line(
      `openVault (${sealed.iterations} PBKDF2 iterations)`,
      await medianOf(() => openVault('482915', sealed)));
}

async function outbox(size) {
  const author = {userId: uuid(), userKeyHex: newKeyHex()};
  const other = uuid();
  const at = new Date('2026-10-08T03:00:00.000Z');
  const body = {patient: 'PM-03-000017', doctor: uuid(), fee: 500, note: 'follow-up'};

  // The last thousand stages are timed apart: onto a full outbox they cost what the first did.
  let lastThousandMs = 0;
  const staged = await timed(async () => {
    let box = emptyOutbox(uuid());
    for (let i = 0; i < size; i++) {
      const start = performance.now();
      ({outbox: box} = await stage(box, author, 'visit', body, `Visit ${i}`, at, uuid()));
      if (i >= size - 1000) lastThousandMs += performance.now() - start;
    }
    return box;
  });
  const box = staged.value;
  line(`stage ${size} entries, one at a time`, staged.ms, size);
  line(`  of which the last 1000`, lastThousandMs, 1000);
  note('stage (the last 1000, per stage)', size, (lastThousandMs * size) / 1000);

  const nextOf = (outbox) => {
    const call = nextCall(outbox, author.userId);
    isLast(outbox, author.userId, call.intents, call.reenrolled);
    waitingOthers(outbox, other);
    return call;
  };
  // The floor under any pass over a loaded outbox: each entry's author, state and counter read
  // once. Beyond the caches (100,000 entries) this alone costs more per entry.
  const fresh = Array.from({length: repeats}, () => box.items.slice());
  const floor = await medianOf(() => {
    let sum = 0;
    for (const item of fresh.pop()) {
      if (item.state === 'waiting' && item.userId === author.userId) sum += item.intent.counter;
    }
    return sum;
  });
  line(`one read of each entry (the floor) over ${size}`, floor, size);
  note(FLOOR, size, floor);
  // The first call onto an outbox as a load gives it, with nothing worked out for it yet.
  const loads =
      Array.from({length: repeats}, () => ({...box, items: ItemList.of(box.items.slice())}));
  const firstCall = await medianOf(() => nextOf(loads.pop()));
  line(`nextCall + isLast + waitingOthers, first after a load, over ${size}`, firstCall, size);
  note('nextCall + isLast + waitingOthers, first', size, firstCall);
  // Then each step of the send loop: the call's answers in, the answered pruned, the next call.
  let sending = box;
  let call = nextOf(sending);
  const step = await medianOf(() => {
    const answered = [...call.reenrolled, ...call.intents].map((intent) => ({key: intent.key, status: 'applied'}));
    sending = prune(absorb(sending, author.userId, answered, at.toISOString()), '2026-10-08T00:00:00.000Z');
    call = nextOf(sending);
  });
  line(`a send's step (absorb, prune, next call) over ${size}`, step, size);
  note('a send step: absorb, prune, next call', size, step);

  const answers = box.items.map((item) => ({key: item.intent.key, status: 'applied'}));
  const absorbing = await medianOf(() => absorb(box, author.userId, answers, at.toISOString()));
  line(`absorb ${size} answers`, absorbing, size);
  note('absorb every answer', size, absorbing);
  // What the desk does after each send: one batch's answers onto the whole outbox.
  const batch = answers.slice(0, 40);
  const oneSend = await medianOf(() => absorb(box, author.userId, batch, at.toISOString()));
  line(`absorb one send's 40 answers over ${size}`, oneSend, size);
  note('absorb one send', size, oneSend);
  // The floor under absorbing every answer: what it must make for each applied entry, a new item
  // and a copy of its intent, all held until the pass ends. Last, so as not to sway the others.
  const made = await medianOf(
      () => box.items.map((item) => ({...item, intent: {...item.intent, body: ''}})));
  line(`a new item and intent per entry over ${size}`, made, size);
  note(MADE, size, made);
}

// Flat: the per-entry cost at the largest size within 1.3 times the one at the smallest.
function flatness() {
  console.log('per-entry costs, 1,000 / 10,000 / 100,000 entries (goal: flat, largest <= 1.3x smallest)');
  for (const [op, bySize] of perEntry) {
    const values = SIZES.map((size) => bySize.get(size));
    const ratio = values.at(-1) / values[0];
    const shown = values.map((v) => `${v.toFixed(2)}`).join(' / ');
    const verdict = REFERENCES.has(op) ? 'reference' : ratio <= 1.3 ? 'met' : 'NOT MET';
    console.log(`  ${op.padEnd(40)} ${shown} µs/entry  ${ratio.toFixed(2)}x  ${verdict}`);
  }
}

await vault();
// A first round, not counted, so that the smallest size is not measured on code not yet compiled.
repeats = 201;
await outbox(SIZES[0]);
repeats = REPEATS;
perEntry.clear();
for (const size of SIZES) await outbox(size);
flatness();
// Loaded only when asked for: the page bench needs the browser driver, the rest only Node.
if (process.env.DESK_BENCH_PAGE !== '0') await (await import('./desk_page.mjs')).deskPage();
