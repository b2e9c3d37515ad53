// The patient search over a person's copy. The copy holds only the last two digits of a mobile,
// so a patient is found offline by Tavrin ID, name, year of birth and that tail, never by a whole
// mobile number; the server decides for real when an entry arrives.

const MAX_FOUND = 20;
const MAX_DUPLICATES = 8;
const YEAR = /^(19|20)[0-9]{2}$/;
const TAIL = /^[0-9]{2,}$/;

export function fold(text) {
  if (typeof text !== 'string') return '';
  return text.normalize('NFKC').toLowerCase().replace(/\s+/gu, ' ').trim();
}

function length(text) {
  return [...text].length;
}

export function tailOf(phone) {
  const digits = (typeof phone === 'string' ? phone.normalize('NFKC') : '').replace(/[^0-9]/g, '');
  return digits.length >= 2 ? digits.slice(-2) : null;
}

function idOf(patient) {
  return typeof patient?.tavrin_id === 'string' ? patient.tavrin_id.toUpperCase() : '';
}

function tailMatches(patient, tail) {
  return patient.phone_tail !== null && patient.phone_tail !== undefined &&
      String(patient.phone_tail) === tail;
}

// Words of a query: a year, a two-digit tail and the name words; a later year or tail wins.
function wordsOf(query) {
  let year = null;
  let tail = null;
  const names = [];
  for (const word of query.split(' ')) {
    const bare = word.replace(/[+\-()]/g, '');
    if (YEAR.test(word)) {
      year = Number(word);
    } else if (TAIL.test(bare)) {
      tail = bare.slice(-2);
    } else if (length(word) >= 2) {
      names.push(word);
    }
  }
  return {year, tail, names};
}

export function findPatients(patients, query) {
  const list = Array.isArray(patients) ? patients : [];
  const q = fold(query);
  if (length(q) < 3) return [];
  const asId = q.toUpperCase().replace(/\s/gu, '');
  const byId = list.filter((p) => idOf(p) !== '' && idOf(p) === asId);
  if (byId.length > 0) return byId.slice(0, MAX_FOUND);
  const {year, tail, names} = wordsOf(q);
  if (names.length === 0 && year === null) return [];
  return list
      .filter((p) => {
        const name = fold(p?.name);
        return names.every((word) => name.includes(word)) &&
            (year === null || p.birth_year === year) && (tail === null || tailMatches(p, tail));
      })
      .slice(0, MAX_FOUND);
}

export function likelyDuplicates(patients, {fullName, phone, birthYear}) {
  const list = Array.isArray(patients) ? patients : [];
  const name = fold(fullName);
  if (length(name) < 3 || !Number.isInteger(birthYear)) return [];
  const same = list.filter(
      (p) => fold(p?.name) === name && Number.isInteger(p.birth_year) &&
          Math.abs(p.birth_year - birthYear) <= 1);
  const tail = tailOf(phone);
  if (tail === null) return same.slice(0, MAX_DUPLICATES);
  const first = same.filter((p) => tailMatches(p, tail));
  const rest = same.filter((p) => !tailMatches(p, tail));
  return [...first, ...rest].slice(0, MAX_DUPLICATES);
}
