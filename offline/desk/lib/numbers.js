// Provisional numbers printed offline. The PC's own number sits in the middle, so two PCs without
// a connection can never print the same one, and the "P" form can never be taken for a network
// patient ID, a system code or a paper serial of the downtime kit.

export const PROVISIONAL = /^P([MQBR])-([0-9]{2})-([0-9]{6})$/;

export const PROVISIONAL_MARK = Object.freeze({
  en: 'PROVISIONAL — offline',
  bn: 'অস্থায়ী — অফলাইন',
});

const LETTERS = Object.freeze({patient: 'M', queue: 'Q', bill: 'B', receipt: 'R'});
const SERIES_OF = Object.freeze({M: 'patient', Q: 'queue', B: 'bill', R: 'receipt'});
const LAST_SEQ = 999999;

function fail(code) {
  throw new Error(code);
}

function letterOf(series) {
  if (typeof series !== 'string' || !Object.hasOwn(LETTERS, series)) fail('BAD_SERIES');
  return LETTERS[series];
}

export function emptyCounters() {
  return {patient: 0, queue: 0, bill: 0, receipt: 0};
}

export function provisional(series, deviceNo, seq) {
  const letter = letterOf(series);
  if (!Number.isInteger(deviceNo) || deviceNo < 1 || deviceNo > 99) fail('a PC number is 1 to 99');
  if (!Number.isInteger(seq) || seq < 1 || seq > LAST_SEQ) {
    fail('this PC has used every number of this series');
  }
  return `P${letter}-${String(deviceNo).padStart(2, '0')}-${String(seq).padStart(6, '0')}`;
}

// A missing series starts at 0; a value that is there but is no count is refused rather than
// read as 0, which would hand out numbers already printed.
function lastOf(counters, series) {
  const last =
      counters !== null && typeof counters === 'object' && Object.hasOwn(counters, series) ?
      counters[series] :
      undefined;
  if (last === undefined || last === null) return 0;
  if (!Number.isSafeInteger(last) || last < 0) fail('BAD_COUNTERS');
  return last;
}

export function take(counters, series, deviceNo) {
  letterOf(series);
  const seq = lastOf(counters, series) + 1;
  const no = provisional(series, deviceNo, seq);
  return {no, counters: {...counters, [series]: seq}};
}

export function parse(text) {
  if (typeof text !== 'string') return null;
  const match = PROVISIONAL.exec(text.trim().toUpperCase());
  if (match === null) return null;
  return {kind: SERIES_OF[match[1]], deviceNo: Number(match[2]), seq: Number(match[3])};
}

export function isOurs(text, series, deviceNo) {
  const parsed = parse(text);
  return parsed !== null && parsed.kind === series && parsed.deviceNo === deviceNo;
}

// What a clerk types into a number field, read as typed: plain digits, ASCII or Bengali (a
// Bengali keyboard gives ০ to ৯), and one decimal point only where `fraction` allows it. A sign,
// an exponent, a hex prefix or a decimal comma is no number (NaN), never a different one.
const BENGALI_ZERO = 0x09e6;
const WHOLE = /^[0-9]+$/;
const DECIMAL = /^[0-9]+(\.[0-9]+)?$/;

export function asciiDigits(text) {
  return String(text).replace(/[\u09e6-\u09ef]/g, (d) => String(d.charCodeAt(0) - BENGALI_ZERO));
}

export function typedNumber(text, fraction = false) {
  const ascii = asciiDigits(text);
  return (fraction ? DECIMAL : WHOLE).test(ascii) ? Number(ascii) : NaN;
}

// A date as a Bangladeshi desk writes it, day first: "25/03/1990" (one or two digits for the day
// and the month, four for the year; "/", "." or "-" between them; ASCII or Bengali digits). Gives
// the date as year-month-day, the empty text when nothing was typed, or null when the text is no
// day of the calendar or lies after `today` (year-month-day).
const DAY_FIRST = /^([0-9]{1,2})\s*[/.-]\s*([0-9]{1,2})\s*[/.-]\s*([0-9]{4})$/;

export function typedDate(text, today) {
  const typed = asciiDigits(text).trim();
  if (typed === '') return '';
  const match = DAY_FIRST.exec(typed);
  if (match === null) return null;
  const [day, month, year] = match.slice(1).map(Number);
  // The last day of the month: day 0 of the next one.
  const last = new Date(0);
  last.setUTCFullYear(year, month, 0);
  if (month < 1 || month > 12 || day < 1 || day > last.getUTCDate()) return null;
  const date = `${match[3]}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
  return date > today ? null : date;
}
