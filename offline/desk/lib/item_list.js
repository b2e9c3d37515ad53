// The items of an outbox as a list that never changes once made. Lists made from one another
// share their items, kept in chunks of 4,096 (V8 gives an array past 128KB memory of its own,
// fresh from the system at each growth; see the position chunks in outbox.js). A list reads its
// chunks only up to its own length, and a chunk is only ever pushed onto at its end, so that no
// place below a list's length is written after the list is made: appending pushes onto the
// shared last chunk (or a new chunk onto the shared list of chunks) only where nothing was pushed
// past this list's end, and otherwise copies that one chunk (or the list of chunks, one for each
// 4,096 items). An append costs the same at any length, and every list keeps what it held.

const CHUNK_BITS = 12;
const CHUNK_SIZE = 1 << CHUNK_BITS;
const CHUNK_LAST = CHUNK_SIZE - 1;

// Only this module makes a list from chunks, so that no one else holds a chunk to change.
const MAKING = Symbol('making an item list');

function chunked(array) {
  const chunks = [];
  for (let at = 0; at < array.length; at += CHUNK_SIZE) {
    chunks.push(array.slice(at, at + CHUNK_SIZE));
  }
  return chunks;
}

// Array.prototype.slice's reading of a start or end against `length`.
function place(value, length, otherwise) {
  if (value === undefined) return otherwise;
  const n = Math.trunc(Number(value)) || 0;
  return n < 0 ? Math.max(length + n, 0) : Math.min(n, length);
}

export class ItemList {
  #chunks;

  constructor(making, chunks, length) {
    if (making !== MAKING) throw new TypeError('an item list is made by ItemList.of');
    this.#chunks = chunks;
    this.length = length;
    Object.freeze(this);
  }

  // A list of a copy of these items (a list given is already one).
  static of(items) {
    if (items instanceof ItemList) return items;
    return new ItemList(MAKING, chunked(items), items.length);
  }

  // This list and `item` after it.
  appended(item) {
    const chunks = this.#chunks;
    const length = this.length;
    const last = length >> CHUNK_BITS;
    const used = length & CHUNK_LAST;
    if (used === 0) {
      const grown = chunks.length === last ? chunks : chunks.slice(0, last);
      grown.push([item]);
      return new ItemList(MAKING, grown, length + 1);
    }
    if (chunks[last].length === used) {
      chunks[last].push(item);
      return new ItemList(MAKING, chunks, length + 1);
    }
    const grown = chunks.slice(0, last);
    const chunk = chunks[last].slice(0, used);
    chunk.push(item);
    grown.push(chunk);
    return new ItemList(MAKING, grown, length + 1);
  }

  // This list with items put in place of others: `edit` is given a draft of it to read
  // (`at`) and write (`put`) while it runs, and only the chunks written to are copied.
  edited(edit) {
    const length = this.length;
    const from = this.#chunks;
    const chunks = from.slice(0, (length + CHUNK_LAST) >> CHUNK_BITS);
    let open = true;
    let changed = false;
    const inside = (at) => Number.isInteger(at) && at >= 0 && at < length;
    edit({
      at: (at) => (inside(at) ? chunks[at >> CHUNK_BITS][at & CHUNK_LAST] : undefined),
      put: (at, item) => {
        if (!open) throw new TypeError('the list is made');
        if (!inside(at)) throw new RangeError('not a place in the list');
        const no = at >> CHUNK_BITS;
        if (chunks[no] === from[no]) {
          chunks[no] = from[no].slice(0, Math.min(CHUNK_SIZE, length - (no << CHUNK_BITS)));
        }
        chunks[no][at & CHUNK_LAST] = item;
        changed = true;
      },
    });
    open = false;
    return changed ? new ItemList(MAKING, chunks, length) : this;
  }

  at(index) {
    const at = index < 0 ? index + this.length : index;
    if (!(at >= 0 && at < this.length)) return undefined;
    return this.#chunks[at >> CHUNK_BITS][at & CHUNK_LAST];
  }

  forEach(visit) {
    const chunks = this.#chunks;
    const length = this.length;
    for (let at = 0, no = 0; at < length; no++) {
      const chunk = chunks[no];
      const end = Math.min(chunk.length, length - at);
      for (let i = 0; i < end; i++, at++) visit(chunk[i], at, this);
    }
  }

  [Symbol.iterator]() {
    const chunks = this.#chunks;
    const length = this.length;
    let at = 0;
    return {
      next: () => (at < length ? {value: chunks[at >> CHUNK_BITS][at++ & CHUNK_LAST], done: false} :
                                 {value: undefined, done: true}),
      [Symbol.iterator]() {
        return this;
      },
    };
  }

  // The first place from `from` whose item passes `test`, or -1.
  #firstWhere(test, from = 0) {
    const chunks = this.#chunks;
    for (let at = from; at < this.length; at++) {
      if (test(chunks[at >> CHUNK_BITS][at & CHUNK_LAST], at, this)) return at;
    }
    return -1;
  }

  findIndex(test) {
    return this.#firstWhere(test);
  }

  find(test) {
    const at = this.#firstWhere(test);
    return at < 0 ? undefined : this.at(at);
  }

  some(test) {
    return this.#firstWhere(test) >= 0;
  }

  every(test) {
    return this.#firstWhere((item, at, list) => !test(item, at, list)) < 0;
  }

  indexOf(wanted, from = 0) {
    const start = place(from, this.length, 0);
    return this.#firstWhere((item) => item === wanted, start);
  }

  map(make) {
    const out = new Array(this.length);
    this.forEach((item, at, list) => {
      out[at] = make(item, at, list);
    });
    return out;
  }

  filter(test) {
    const out = [];
    this.forEach((item, at, list) => {
      if (test(item, at, list)) out.push(item);
    });
    return out;
  }

  slice(start, end) {
    const from = place(start, this.length, 0);
    const to = place(end, this.length, this.length);
    const out = [];
    for (let at = from; at < to; at++) out.push(this.at(at));
    return out;
  }

  toArray() {
    return this.slice();
  }

  // Written out (the rescue file, a copy of the page's data) as the plain list of its items.
  toJSON() {
    return this.toArray();
  }
}
