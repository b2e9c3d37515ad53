import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {findPatients, fold, likelyDuplicates, tailOf} from '../../offline/desk/lib/search.js';

const patients = [
  {
    id: 'a',
    name: 'Rahima Begum',
    tavrin_id: 'QNP1001',
    sex: 'female',
    birth_year: 1985,
    phone_tail: '42'
  },
  {
    id: 'b',
    name: 'Rahim Uddin',
    tavrin_id: 'QNP1002',
    sex: 'male',
    birth_year: 1990,
    phone_tail: '17'
  },
  {
    id: 'c',
    name: 'Karim  Uddin',
    tavrin_id: 'QNP1003',
    sex: 'male',
    birth_year: 1990,
    phone_tail: null
  },
  {
    id: 'd',
    name: 'Ｆａｔｅｍａ Khatun',
    tavrin_id: 'qnp2000',
    sex: 'female',
    birth_year: null,
    phone_tail: '42'
  },
  {
    id: 'e',
    name: 'QNP1001 Mia',
    tavrin_id: 'QNP9999',
    sex: 'male',
    birth_year: 1970,
    phone_tail: '01'
  },
];
const ids = (found) => found.map((p) => p.id);

describe('fold', () => {
  it('is NFKC, lower case, one space between words, trimmed', () => {
    assert.equal(fold('  Ｆａｔｅｍａ \t\n KHATUN  '), 'fatema khatun');
    assert.equal(fold(null), '');
  });
});

describe('tailOf', () => {
  const cases = [
    ['01712-345 678', '78'],
    ['+880 1712 34', '34'],
    ['7', null],
    ['', null],
    [null, null],
    ['０１７１２', '12'],
  ];
  for (const [phone, want] of cases) {
    it(`${phone} gives ${want}`, () => assert.equal(tailOf(phone), want));
  }
});

describe('findPatients', () => {
  const cases = [
    ['two characters find nothing', 'ra', []],
    ['a name word', 'rahim', ['a', 'b']],
    ['every name word, folded', 'UDDIN  karim', ['c']],
    ['a full-width name', 'fatema', ['d']],
    ['a birth year alone', '1990', ['b', 'c']],
    ['a name and a year', 'uddin 1990', ['b', 'c']],
    ['a name and a tail', 'rahim 17', ['b']],
    ['a name and a tail written like a phone', 'rahim (0171)-2-17', ['b']],
    ['a later year wins', 'uddin 1985 1990', ['b', 'c']],
    ['a tail alone finds nothing', '42', []],
    ['a whole mobile alone finds nothing', '01712345642', []],
    ['one-character words are ignored', 'r a h 1985', ['a']],
    ['an exact Tavrin ID, whatever else matches', 'qnp 1001', ['a']],
    ['a Tavrin ID compared in upper case', 'QNP2000', ['d']],
    ['nothing matching', 'nobody here', []],
  ];
  for (const [what, query, want] of cases) {
    it(what, () => assert.deepEqual(ids(findPatients(patients, query)), want));
  }

  it('gives at most 20, in the copy\'s order', () => {
    const many =
        Array.from({length: 30}, (_, i) => ({id: `m${i}`, name: 'Same Name', birth_year: 2000}));
    assert.deepEqual(ids(findPatients(many, 'same')), many.slice(0, 20).map((p) => p.id));
  });

  it('takes a missing list as empty', () => {
    assert.deepEqual(findPatients(undefined, 'rahim'), []);
  });
});

describe('likelyDuplicates', () => {
  const twins = [
    {id: 'x1', name: 'Abdul Karim', birth_year: 1979, phone_tail: '11'},
    {id: 'x2', name: 'abdul  KARIM', birth_year: 1981, phone_tail: '22'},
    {id: 'x3', name: 'Abdul Karim', birth_year: 1982, phone_tail: '22'},
    {id: 'x4', name: 'Abdul Karim Khan', birth_year: 1980, phone_tail: '22'},
    {id: 'x5', name: 'Abdul Karim', birth_year: null, phone_tail: '22'},
  ];
  const cases = [
    [
      'same name within one year', {fullName: 'Abdul Karim', phone: '', birthYear: 1980},
      ['x1', 'x2']
    ],
    [
      'the mobile\'s tail first', {fullName: ' ABDUL KARIM ', phone: '0171-22', birthYear: 1980},
      ['x2', 'x1']
    ],
    ['no birth year', {fullName: 'Abdul Karim', phone: '', birthYear: null}, []],
    ['a name too short', {fullName: 'Ab', phone: '', birthYear: 1980}, []],
  ];
  for (const [what, form, want] of cases) {
    it(what, () => assert.deepEqual(ids(likelyDuplicates(twins, form)), want));
  }

  it('gives at most 8', () => {
    const many =
        Array.from({length: 12}, (_, i) => ({id: `d${i}`, name: 'Same Name', birth_year: 2000}));
    assert.equal(
        likelyDuplicates(many, {fullName: 'same name', phone: '', birthYear: 2001}).length, 8);
  });
});
