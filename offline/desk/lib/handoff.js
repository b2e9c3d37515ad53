// The hand-off between the desk and the signed-in hospital portal, through the address fragment of
// the window both pages share. Both halves live here because the portal's build uses this very
// module. Keys are made for one hand-off only; the readers never throw, and a fragment they do not
// accept is simply nothing.

import {hex} from './seal.js';

export const SUITE = 'tavrin-offline-desk-handoff-v3';
export const REQUEST_LIFE_MS = 120000;
export const AHEAD_MS = 5000;
export const MAX_FRAGMENT = 1500000;
export const OPS = Object.freeze(['claim', 'enrol', 'copy', 'sync', 'renew']);
export const NONCE = /^[0-9a-f]{32}$/;
export const CODE = /^[0-9]{6}$/;
export const PUBLIC_KEY = /^[A-Za-z0-9_-]{87}$/;
export const B64URL = /^[A-Za-z0-9_-]+$/;

export const BUNDLED_PAGES = Object.freeze([
  'tavrin-app://localhost/desk/index.html',
  'http://tavrin-app.localhost/desk/index.html',
]);

// The hospital portal's origin, a build value (TAVRIN_HOSPITAL_PORTAL): written here for the
// build's default domain, which the embed step replaces with the build's own.
export const PORTAL_ORIGINS = Object.freeze(['https://hospital.tavrin.net']);

const SMALL_PART = 2000;
const PC_MAX = 120;
const PC_SHOWN = 80;
const EC = {
  name: 'ECDH',
  namedCurve: 'P-256'
};
const SMALL = new RegExp(`^([hk])=([A-Za-z0-9_-]{1,${SMALL_PART}})$`);
const SEALED = /^([ra])=([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]+)$/;
const NAMED = new Set(['HANDOFF_INVALID', 'HANDOFF_TOO_LARGE', 'HANDOFF_NOT_OPENED']);

const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', {fatal: true});

function subtle() {
  return globalThis.crypto.subtle;
}

function fail(code) {
  throw new Error(code);
}

// Anything an encoder meets that is not one of its own errors is a request it cannot make.
async function only(named, work) {
  try {
    return await work();
  } catch (error) {
    if (error instanceof Error && NAMED.has(error.message)) throw error;
    fail(named);
  }
}

function isText(value) {
  return typeof value === 'string';
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// ---- encodings ----

function b64url(bytes) {
  let binary = '';
  const view = new Uint8Array(bytes);
  for (let i = 0; i < view.length; i += 0x8000) {
    binary += String.fromCharCode(...view.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function unb64url(text) {
  if (!isText(text) || !B64URL.test(text) || text.length % 4 === 1) fail('not base64url');
  const padded = text.replace(/-/g, '+').replace(/_/g, '/') + '='.repeat((4 - text.length % 4) % 4);
  const binary = atob(padded);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

const textB64 = (text) => b64url(utf8.encode(text));
const b64Text = (part) => strictUtf8.decode(unb64url(part));
const jsonB64 = (value) => textB64(JSON.stringify(value));
const b64Json = (part) => JSON.parse(b64Text(part));

function withoutHash(fragment) {
  if (!isText(fragment)) return '';
  return fragment.startsWith('#') ? fragment.slice(1) : fragment;
}

export function boxOk(box) {
  return isObject(box) && isText(box.iv) && box.iv.length === 16 && B64URL.test(box.iv) &&
      isText(box.ct) && B64URL.test(box.ct);
}

export function isBundledPage(address) {
  return isText(address) && BUNDLED_PAGES.includes(address);
}

export function isPortalOrigin(origin) {
  return isText(origin) && PORTAL_ORIGINS.includes(origin);
}

export function newNonce() {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(16)));
}

export function newCode() {
  const [n] = globalThis.crypto.getRandomValues(new Uint32Array(1));
  return String(n % 1000000).padStart(6, '0');
}

export function showCode(code) {
  return isText(code) && CODE.test(code) ? `${code.slice(0, 3)} ${code.slice(3)}` : '';
}

export function entriesOf(request) {
  if (request?.op !== 'sync') return 0;
  const count = (list) => (Array.isArray(list) ? list.length : 0);
  return count(request.args?.intents) + count(request.args?.reenrolled);
}

// ---- keys ----

export function newPair(exportable) {
  return subtle().generateKey(EC, exportable === true, ['deriveBits']);
}

export async function publicText(publicKey) {
  return b64url(await subtle().exportKey('raw', publicKey));
}

export function exportPrivate(privateKey) {
  return subtle().exportKey('jwk', privateKey);
}

export function importPrivate(jwk) {
  return subtle().importKey('jwk', jwk, EC, false, ['deriveBits']);
}

export async function sharedKey(privateKey, otherPublic, nonce, purpose, use) {
  if (!isText(otherPublic) || !PUBLIC_KEY.test(otherPublic)) fail('HANDOFF_INVALID');
  if (!isText(nonce) || !NONCE.test(nonce)) fail('HANDOFF_INVALID');
  const other = await subtle().importKey('raw', unb64url(otherPublic), EC, true, []);
  const bits = await subtle().deriveBits({name: 'ECDH', public: other}, privateKey, 256);
  const base = await subtle().importKey('raw', bits, 'HKDF', false, ['deriveKey']);
  return subtle().deriveKey(
      {
        name: 'HKDF',
        hash: 'SHA-256',
        salt: utf8.encode(nonce),
        info: utf8.encode(`${SUITE} ${purpose}`)
      },
      base, {name: 'AES-GCM', length: 256}, false, [use]);
}

// ---- bound texts and records ----

export function boundText(request) {
  const {op, nonce, code, at, pc, ret, pk} = request;
  return [SUITE, 'request', op, nonce, code, String(at), pc, ret, pk].join('\n');
}

function answerText(nonce) {
  return [SUITE, 'answer', nonce].join('\n');
}

function positiveTime(at) {
  return Number.isSafeInteger(at) && at > 0;
}

export function helloOk(hello) {
  return isObject(hello) && hello.v === 3 && isText(hello.nonce) && NONCE.test(hello.nonce) &&
      positiveTime(hello.at) && isBundledPage(hello.ret) && isText(hello.pk) &&
      PUBLIC_KEY.test(hello.pk);
}

export function shownOk(request) {
  return isObject(request) && request.v === 3 && OPS.includes(request.op) &&
      isText(request.nonce) && NONCE.test(request.nonce) && isText(request.code) &&
      CODE.test(request.code) && positiveTime(request.at) && isText(request.pc) &&
      request.pc.length <= PC_MAX && isBundledPage(request.ret) && isText(request.pk) &&
      PUBLIC_KEY.test(request.pk);
}

export function argsOk(args) {
  return isObject(args);
}

function shownOf(request) {
  const {op, nonce, code, at, pc, ret, pk} = request;
  return {v: 3, op, nonce, code, at, pc, ret, pk};
}

async function sealBox(key, value, bound) {
  const text = JSON.stringify(value);
  if (!isText(text)) fail('HANDOFF_INVALID');
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
  const ct = await subtle().encrypt(
      {name: 'AES-GCM', iv, additionalData: utf8.encode(bound)}, key, utf8.encode(text));
  return {iv: b64url(iv), ct: b64url(ct)};
}

async function openBox(key, box, bound) {
  const plain = await subtle().decrypt(
      {name: 'AES-GCM', iv: unb64url(box.iv), additionalData: utf8.encode(bound)}, key,
      unb64url(box.ct));
  return JSON.parse(strictUtf8.decode(plain));
}

function sized(fragment) {
  if (fragment.length > MAX_FRAGMENT) fail('HANDOFF_TOO_LARGE');
  return fragment;
}

function sealedParts(fragment, letter) {
  const text = withoutHash(fragment);
  if (text.length > MAX_FRAGMENT) return null;
  const parts = SEALED.exec(text);
  if (parts === null || parts[1] !== letter) return null;
  return {header: b64Json(parts[2]), ct: parts[3]};
}

function smallPart(fragment, letter) {
  const parts = SMALL.exec(withoutHash(fragment));
  if (parts === null || parts[1] !== letter) return null;
  return b64Json(parts[2]);
}

// ---- desk half ----

export function encodeHello(hello) {
  if (!helloOk(hello)) fail('HANDOFF_INVALID');
  const {nonce, at, ret, pk} = hello;
  return `h=${jsonB64({v: 3, nonce, at, ret, pk})}`;
}

export function decodeKey(fragment, waitingNonce) {
  try {
    if (!isText(waitingNonce) || !NONCE.test(waitingNonce)) return null;
    const key = smallPart(fragment, 'k');
    if (!isObject(key) || key.v !== 3 || key.nonce !== waitingNonce) return null;
    if (key.ok === true) {
      return isText(key.pk) && PUBLIC_KEY.test(key.pk) ?
          {v: 3, nonce: key.nonce, ok: true, pk: key.pk} :
          null;
    }
    if (key.ok === false) {
      const code = key.code === undefined || key.code === null ? '' : String(key.code);
      return {v: 3, nonce: key.nonce, ok: false, code};
    }
    return null;
  } catch {
    return null;
  }
}

export function sealRequest(request, deskPrivateKey, portalPublic) {
  return only('HANDOFF_INVALID', async () => {
    if (!shownOk(request) || !argsOk(request.args)) fail('HANDOFF_INVALID');
    const shown = shownOf(request);
    const key = await sharedKey(deskPrivateKey, portalPublic, shown.nonce, 'request', 'encrypt');
    const box = await sealBox(key, request.args, boundText(shown));
    return sized(`r=${jsonB64({...shown, iv: box.iv})}.${box.ct}`);
  });
}

export async function openResponse(fragment, waitingNonce, deskPrivateKey) {
  try {
    if (!isText(waitingNonce) || !NONCE.test(waitingNonce)) return null;
    const parts = sealedParts(fragment, 'a');
    if (parts === null) return null;
    const {header, ct} = parts;
    if (!isObject(header) || header.v !== 3 || header.nonce !== waitingNonce) return null;
    if (!isText(header.pk) || !PUBLIC_KEY.test(header.pk)) return null;
    const box = {iv: header.iv, ct};
    if (!boxOk(box)) return null;
    const key = await sharedKey(deskPrivateKey, header.pk, waitingNonce, 'answer', 'decrypt');
    const answer = await openBox(key, box, answerText(waitingNonce));
    if (!isObject(answer) || answer.v !== 1 || answer.nonce !== waitingNonce) return null;
    if (typeof answer.ok !== 'boolean') return null;
    return answer;
  } catch {
    return null;
  }
}

// ---- portal half ----

export function decodeHello(fragment) {
  try {
    const hello = smallPart(fragment, 'h');
    if (!helloOk(hello)) return null;
    const {nonce, at, ret, pk} = hello;
    return {v: 3, nonce, at, ret, pk};
  } catch {
    return null;
  }
}

export function encodeKey(key) {
  if (!isObject(key) || key.v !== 3 || !isText(key.nonce) || !NONCE.test(key.nonce)) {
    fail('HANDOFF_INVALID');
  }
  if (key.ok === true) {
    if (!isText(key.pk) || !PUBLIC_KEY.test(key.pk)) fail('HANDOFF_INVALID');
    return `k=${jsonB64({v: 3, nonce: key.nonce, ok: true, pk: key.pk})}`;
  }
  const code = String(key.code ?? '').replace(/[^A-Z_]/g, '').slice(0, 40);
  return `k=${jsonB64({v: 3, nonce: key.nonce, ok: false, code})}`;
}

export function readRequest(fragment) {
  try {
    const parts = sealedParts(fragment, 'r');
    if (parts === null) return null;
    const {header, ct} = parts;
    // A request whose arguments can be read is an older form.
    if (!shownOk(header) || Object.hasOwn(header, 'args')) return null;
    const box = {iv: header.iv, ct};
    if (!boxOk(box)) return null;
    return {...shownOf(header), box};
  } catch {
    return null;
  }
}

export async function openRequest(read, portalPrivateKey) {
  try {
    const shown = shownOf(read);
    const key = await sharedKey(portalPrivateKey, shown.pk, shown.nonce, 'request', 'decrypt');
    const args = await openBox(key, read.box, boundText(shown));
    if (!argsOk(args)) fail('not arguments');
    return {...shown, args};
  } catch {
    fail('HANDOFF_NOT_OPENED');
  }
}

export function requestProblem(request, nowMs) {
  const at = request?.at;
  if (!Number.isFinite(nowMs) || !Number.isSafeInteger(at)) return 'REQUEST_EXPIRED';
  if (nowMs - at > REQUEST_LIFE_MS || at - nowMs > AHEAD_MS) return 'REQUEST_EXPIRED';
  return '';
}

export function requestLeftMs(request, nowMs) {
  if (requestProblem(request, nowMs) !== '') return 0;
  return Math.max(0, REQUEST_LIFE_MS - (nowMs - request.at));
}

export function withoutArgs(request, nowMs) {
  if (requestProblem(request, nowMs) === '') return request;
  return {...shownOf(request), args: {}};
}

export function describeRequest(request) {
  const pc = isText(request?.pc) ? request.pc : '';
  const kept =
      Array.from(pc.replace(/[^\p{L}\p{M}\p{Nd} ().,_#-]/gu, '')).slice(0, PC_SHOWN).join('');
  return {op: request?.op, pc: kept, entries: entriesOf(request), code: showCode(request?.code)};
}

export function sealResponse(answer, deskPublic) {
  return only('HANDOFF_INVALID', async () => {
    if (!isObject(answer) || answer.v !== 1 || !isText(answer.nonce) || !NONCE.test(answer.nonce) ||
        typeof answer.ok !== 'boolean') {
      fail('HANDOFF_INVALID');
    }
    const {nonce} = answer;
    const sealed = answer.ok ? {v: 1, nonce, ok: true, data: answer.data} :
                               {v: 1, nonce, ok: false, error: answer.error};
    // Used for this answer only and never kept.
    const pair = await newPair(false);
    const key = await sharedKey(pair.privateKey, deskPublic, nonce, 'answer', 'encrypt');
    const box = await sealBox(key, sealed, answerText(nonce));
    const pk = await publicText(pair.publicKey);
    return sized(`a=${jsonB64({v: 3, nonce, pk, iv: box.iv})}.${box.ct}`);
  });
}

// ---- what an ok answer may carry ----
// The answer is sealed by the portal page, but what it carries comes from a server: a field of
// the wrong type or out of range is a refusal of that answer, never a desk that stops on it.

const ANSWER_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MAX_TEXT = 4000;
const MAX_KINDS = 50;

const absent = (v) => v === undefined || v === null;
const fieldText = (v) => typeof v === 'string' && v.length <= MAX_TEXT;
const optText = (v) => absent(v) || fieldText(v);
// A value shown or compared as it is: a text, a finite number, a boolean, or nothing.
const plainValue = (v) => absent(v) || fieldText(v) || typeof v === 'boolean' ||
    (typeof v === 'number' && Number.isFinite(v));
const optNumber = (v) => absent(v) || (typeof v === 'number' && Number.isFinite(v));
const whole = (v, low, high) => Number.isSafeInteger(v) && v >= low && v <= high;
const isTime = (v) => fieldText(v) && Number.isFinite(Date.parse(v));
const optList = (v, each) => absent(v) || (Array.isArray(v) && v.every(each));

function fieldsPlain(value, names) {
  return isObject(value) && names.every((name) => plainValue(value[name]));
}

function kindsOk(kinds) {
  return absent(kinds) ||
      (Array.isArray(kinds) && kinds.length <= MAX_KINDS && kinds.every(fieldText));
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
  return typeof d.device_id === 'string' && ANSWER_UUID.test(d.device_id) &&
      typeof d.hospital_id === 'string' && ANSWER_UUID.test(d.hospital_id) &&
      deviceNoOk(d.device_no) && optText(d.name) && optText(d.desk) && optText(d.hospital_name) &&
      kindsOk(d.kinds) && settingsOk(d.settings);
}

// The server's `last_counter` as the desk reads it: a number, or a text of one; what is no number
// at all counts as 0.
export function lastCounter(value) {
  const n = typeof value === 'boolean' ? NaN : Number(value);
  return Number.isNaN(n) ? 0 : n;
}

// A counter the desk can go on from: the person's next entry takes the one after it, and that must
// still be a safe whole number, else every later entry of theirs would fail to seal.
function counterOk(value) {
  return whole(lastCounter(value), 0, Number.MAX_SAFE_INTEGER - 1);
}

function enrolOk(d) {
  const me = d.me;
  return isObject(me) && typeof me.id === 'string' && ANSWER_UUID.test(me.id) &&
      fieldText(me.name) && kindsOk(d.kinds) && isTime(d.unlock_until) &&
      counterOk(d.last_counter) && settingsOk(d.settings) && optText(d.server_now);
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

const RESULT_FIELDS = [
  'provisional_no', 'tavrin_id', 'token_no', 'provisional_bill_no', 'bill_no',
  'provisional_receipt_no', 'cash'
];

function entryAnswerOk(a) {
  if (!isObject(a) || !fieldText(a.key) || !plainValue(a.status) || !plainValue(a.hint) ||
      !plainValue(a.reason)) {
    return false;
  }
  const r = a.result;
  if (absent(r)) return true;
  return fieldsPlain(r, RESULT_FIELDS) &&
      optList(r.receipts, (x) => fieldsPlain(x, ['receipt_no']));
}

function syncOk(d) {
  return optList(d.results, entryAnswerOk) && optList(d.retried, entryAnswerOk) &&
      (absent(d.unlock_until) || isTime(d.unlock_until)) && optText(d.server_now) &&
      (absent(d.chain_broken) || typeof d.chain_broken === 'boolean');
}

const CHECKS = {
  claim: claimOk,
  enrol: enrolOk,
  renew: renewOk,
  copy: copyOk,
  sync: syncOk
};

export function answerFits(op, data) {
  const check = CHECKS[op];
  return check !== undefined && isObject(data) && check(data);
}
