import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {ItemList} from '../../offline/desk/lib/item_list.js';

const CHUNK = 4096;
const numbers = (from, to) => Array.from({length: to - from}, (_, i) => ({n: from + i}));

// Every way of reading the list gives `want`.
function reads(list, want, name) {
  assert.equal(list.length, want.length, name);
  assert.deepEqual([...list], want, name);
  assert.deepEqual(list.toArray(), want, name);
  assert.deepEqual(list.map((item, at) => [item, at]), want.map((item, at) => [item, at]), name);
  assert.equal(JSON.stringify(list), JSON.stringify(want), name);
  for (const at of [0, CHUNK - 1, CHUNK, want.length - 1, want.length, -1]) {
    assert.equal(list.at(at), want.at(at), `${name}, at ${at}`);
  }
  assert.deepEqual(list.slice(-3, -1), want.slice(-3, -1), name);
}

describe('ItemList', () => {
  it('gives each of the lists appended onto one list its own items, across a chunk boundary',
     () => {
       const base = numbers(0, CHUNK - 1);
       // Grown one at a time, so that the lists below share its chunks.
       let parent = ItemList.of([]);
       for (const item of base) parent = parent.appended(item);
       const [a, b, c, d, e] = numbers(-5, 0);
       const first = parent.appended(a);  // fills the shared chunk
       const second = parent.appended(b);  // must not take the place `first` holds
       const firstOn = first.appended(c);  // a new chunk onto the shared chunk list
       const secondOn = second.appended(d);
       const firstAgain = first.appended(e);  // the same place as `firstOn`, on another branch
       reads(parent, base, 'the parent');
       reads(first, [...base, a], 'first');
       reads(second, [...base, b], 'second');
       reads(firstOn, [...base, a, c], 'first, then one more');
       reads(secondOn, [...base, b, d], 'second, then one more');
       reads(firstAgain, [...base, a, e], 'first, then another');
       // Items put in place of others: the list they were put into reads as it was.
       const replaced = firstOn.edited((draft) => {
         draft.put(0, d);
         draft.put(CHUNK, e);
       });
       reads(replaced, [d, ...base.slice(1), a, e], 'with two replaced');
       reads(firstOn, [...base, a, c], 'first, then one more, after the replacing');
       reads(replaced.appended(a), [d, ...base.slice(1), a, e, a], 'replaced, then one more');
     });

  it('cannot be changed, through itself or through what it was made from or gave', () => {
    const items = numbers(0, 3);
    const array = [...items];
    const list = ItemList.of(array);
    assert.ok(Object.isFrozen(list));
    assert.throws(() => {
      list[0] = {n: 9};
    }, TypeError);
    assert.throws(() => {
      list.length = 0;
    }, TypeError);
    array[1] = {n: 9};
    list.toArray()[2] = {n: 9};
    list.map((item) => item)[0] = {n: 9};
    reads(list, items, 'the list');
    assert.throws(() => new ItemList(undefined, [[{n: 9}]], 1), TypeError);
    assert.throws(() => list.edited((draft) => draft.put(3, {n: 9})), RangeError);
    // A draft is written to only while the edit runs.
    const nine = {n: 9};
    let draftKept;
    const edited = list.edited((draft) => {
      draftKept = draft;
      draft.put(0, nine);
    });
    assert.throws(() => draftKept.put(1, nine), TypeError);
    reads(edited, [nine, ...items.slice(1)], 'edited');
    reads(list, items, 'the list, after the edit');
  });
});
