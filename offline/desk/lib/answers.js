// What an ok hand-off answer must look like before the desk takes anything from it. The answer
// is sealed by the portal page, but what it carries comes from a server: a field of the wrong
// type or out of range is a refusal of that answer, never a desk that stops on it.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MAX_TEXT = 4000;
const MAX_KINDS = 50;

const absent = (v) => v === undefined || v === null;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string' && v.length <= MAX_TEXT;
const optText = (v) => absent(v) || isText(v);
// A value shown or compared as it is: a text, a finite number, a boolean, or nothing.
const plain = (v) => absent(v) || isText(v) || typeof v === 'boolean' ||
    (typeof v === 'number' && Number.isFinite(v));
const optNumber = (v) => absent(v) || (typeof v === 'number' && Number.isFinite(v));
const whole = (v, low, high) => Number.isSafeInteger(v) && v >= low && v <= high;
const isTime = (v) => isText(v) && Number.isFinite(Date.parse(v));
const optList = (v, each) => absent(v) || (Array.isArray(v) && v.every(each));

function fieldsPlain(value, names) {
  return isObject(value) && names.every((name) => plain(value[name]));
}

function kindsOk(kinds) {
  return absent(kinds) || (Array.isArray(kinds) && kinds.length <= MAX_KINDS && kinds.every(isText));
}

function settingsOk(settings) {
  if (absent(settings)) return true;
  if (!isObject(settings)) return false;
  const skew = settings.max_skew_seconds;
  const hours = settings.max_offline_hours;
  const limit = (v) => absent(v) || (typeof v === 'number' && Number.isFinite(v) && v >= 0);
  return limit(skew) && limit(hours);
}

// The PC's number as a number, from 1 to 99; a text of its digits counts as that number.
function deviceNoOk(no) {
  const n = typeof no === 'string' && /^[0-9]{1,2}$/.test(no) ? Number(no) : no;
  return whole(n, 1, 99);
}

function claimOk(d) {
  return typeof d.device_id === 'string' && UUID.test(d.device_id) &&
      typeof d.hospital_id === 'string' && UUID.test(d.hospital_id) && deviceNoOk(d.device_no) && optText(d.name) && optText(d.desk) && optText(d.hospital_name) &&
      kindsOk(d.kinds) && settingsOk(d.settings);
}

// `last_counter` that is not a number counts as 0; a number must be a counter.
function counterOk(n) {
  return typeof n !== 'number' || whole(n, 0, Number.MAX_SAFE_INTEGER);
}

function enrolOk(d) {
  const me = d.me;
  return isObject(me) && typeof me.id === 'string' && UUID.test(me.id) && isText(me.name) &&
      kindsOk(d.kinds) && isTime(d.unlock_until) && counterOk(d.last_counter) &&
      settingsOk(d.settings) && optText(d.server_now);
}

function renewOk(d) {
  return isTime(d.unlock_until) && optText(d.server_now);
}

const COPY_LISTS = {
  patients: ['id', 'name', 'tavrin_id', 'sex', 'birth_year', 'phone_tail'],
  doctors: ['id', 'name', 'fee'],
  prices: ['id', 'ref_kind', 'name', 'price'],
  tests: ['id', 'name', 'category'],
  consults: ['consult_id', 'name', 'tavrin_id'],
  inpatients: ['admission_id', 'name', 'tavrin_id', 'ward', 'bed'],
};

function copyOk(d) {
  if (d.ok === false) return optText(d.hint);
  // valid_until that cannot be read is allowed: the desk then says "an unknown date".
  if (!optText(d.taken_at) || !optText(d.valid_until)) return false;
  for (const [list, names] of Object.entries(COPY_LISTS)) {
    if (!optList(d[list], (item) => fieldsPlain(item, names))) return false;
  }
  return optList(d.patients, (p) => optNumber(p.birth_year)) &&
      optList(d.doctors, (x) => optNumber(x.fee)) && optList(d.prices, (x) => optNumber(x.price));
}

const RESULT_FIELDS = ['provisional_no', 'tavrin_id', 'token_no', 'provisional_bill_no', 'bill_no',
  'provisional_receipt_no', 'cash'];

function entryAnswerOk(a) {
  if (!isObject(a) || !isText(a.key) || !plain(a.status) || !plain(a.hint) || !plain(a.reason)) {
    return false;
  }
  const r = a.result;
  if (absent(r)) return true;
  return fieldsPlain(r, RESULT_FIELDS) && optList(r.receipts, (x) => fieldsPlain(x, ['receipt_no']));
}

function syncOk(d) {
  return optList(d.results, entryAnswerOk) && optList(d.retried, entryAnswerOk) &&
      (absent(d.unlock_until) || isTime(d.unlock_until)) && optText(d.server_now);
}

const CHECKS = {claim: claimOk, enrol: enrolOk, renew: renewOk, copy: copyOk, sync: syncOk};

export function answerFits(op, data) {
  const check = CHECKS[op];
  return check !== undefined && isObject(data) && check(data);
}
