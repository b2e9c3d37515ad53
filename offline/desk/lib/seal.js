// Entry seals and request proofs of the offline desk. The server rebuilds the same texts line by
// line and recomputes every seal, so the texts below are a format shared with it: one field per
// line, LF between lines, none after the last. Every field is checked to be of a form that cannot
// hold a line feed, so a text can only be read back one way.

export const SEAL_VERSION = 'tavrin-offline-v1';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const HEX64 = /^[0-9a-f]{64}$/;
const WORD = /^[a-z][a-z_]{1,39}$/;
const ISO_MS = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$/;
const INTENT_FIELDS = ['counter', 'key', 'kind', 'entered_at', 'prev', 'body', 'seal'];

const utf8 = new TextEncoder();
const HEX_PAIRS = Array.from({length: 256}, (_, i) => i.toString(16).padStart(2, '0'));

function subtle() {
  return globalThis.crypto.subtle;
}

function fail(code) {
  throw new Error(code);
}

function textBytes(text) {
  if (typeof text !== 'string') fail('NOT_TEXT');
  return utf8.encode(text);
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes))
    return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(bytes);
}

const HEX_CODES = new TextEncoder().encode('0123456789abcdef');
const ascii = new TextDecoder();

// Through a byte buffer, not by joining texts: a rescue file's megabytes joined pair by pair took
// seconds.
export function hex(bytes) {
  const view = asBytes(bytes);
  if (view.length < 64) {
    let out = '';
    for (let i = 0; i < view.length; i++) out += HEX_PAIRS[view[i]];
    return out;
  }
  const out = new Uint8Array(view.length * 2);
  for (let i = 0; i < view.length; i++) {
    out[2 * i] = HEX_CODES[view[i] >> 4];
    out[2 * i + 1] = HEX_CODES[view[i] & 15];
  }
  return ascii.decode(out);
}

// Character code -> its value as a hexadecimal digit, -1 for anything else.
const NIBBLE = (() => {
  const table = new Int8Array(65536).fill(-1);
  for (let i = 0; i < 16; i++) table[HEX_CODES[i]] = i;
  return table;
})();

export function unhex(text) {
  if (typeof text !== 'string' || text.length % 2 !== 0) fail('not hex');
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) {
    const high = NIBBLE[text.charCodeAt(2 * i)];
    const low = NIBBLE[text.charCodeAt(2 * i + 1)];
    if (high < 0 || low < 0) fail('not hex');
    out[i] = high * 16 + low;
  }
  return out;
}

export async function sha256Hex(text) {
  return hex(await subtle().digest('SHA-256', textBytes(text)));
}

function hmacKey(keyHex, use) {
  return subtle().importKey('raw', unhex(keyHex), {name: 'HMAC', hash: 'SHA-256'}, false, [use]);
}

export async function hmacHex(keyHex, text) {
  const data = textBytes(text);
  const key = await hmacKey(keyHex, 'sign');
  return hex(await subtle().sign('HMAC', key, data));
}

export function newKeyHex() {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(32)));
}

function isDate(value) {
  return Object.prototype.toString.call(value) === '[object Date]';
}

// Only the four-digit-year form: the extended years toISOString writes past 9999 are not the
// entry time format.
export function enteredAtText(date) {
  if (!isDate(date) || !Number.isFinite(date.getTime())) fail('not a time');
  const text = date.toISOString();
  if (!ISO_MS.test(text)) fail('not a time');
  return text;
}

export function sealText(deviceId, userId, counter, key, enteredAt, kind, prev, bodyDigest) {
  return [
    SEAL_VERSION, deviceId, userId, String(counter), key, enteredAt, kind, prev, bodyDigest
  ].join('\n');
}

export function proofText(purpose, deviceId, userId, nonce, at) {
  return [SEAL_VERSION, purpose, deviceId, userId, nonce, at].join('\n');
}

function isUuid(value) {
  return typeof value === 'string' && UUID.test(value);
}

function isHex64(value) {
  return typeof value === 'string' && HEX64.test(value);
}

function isWord(value) {
  return typeof value === 'string' && WORD.test(value);
}

function isCounter(value) {
  return Number.isSafeInteger(value) && value >= 1;
}

function isPrev(value) {
  return value === '' || isHex64(value);
}

function jsonText(value) {
  const text = JSON.stringify(value);
  if (typeof text !== 'string') fail('NOT_JSON');
  return text;
}

export async function makeIntent(input) {
  const {deviceId, userId, userKeyHex, counter, key, at, kind, prev, body} = input;
  if (!isUuid(deviceId) || !isUuid(userId) || !isUuid(key)) fail('ids are lower-case UUIDs');
  if (!isHex64(userKeyHex)) fail('the offline key is 32 bytes');
  if (!isCounter(counter)) fail('the counter starts at 1');
  if (!isPrev(prev)) fail('the previous seal is a seal');
  if (!isWord(kind)) fail('the kind is a lower-case word');
  const bodyText = jsonText(body);
  const enteredAt = enteredAtText(at);
  const digest = await sha256Hex(bodyText);
  const seal = await hmacHex(
      userKeyHex, sealText(deviceId, userId, counter, key, enteredAt, kind, prev, digest));
  return {counter, key, kind, entered_at: enteredAt, prev, body: bodyText, seal};
}

// An intent is sent exactly as made, so anything beside its seven fields, or a field of another
// form than makeIntent writes, is not covered by the seal and does not verify.
function intentShapeOk(intent) {
  if (intent === null || typeof intent !== 'object' || Array.isArray(intent)) return false;
  const names = Object.keys(intent);
  if (names.length !== INTENT_FIELDS.length) return false;
  if (!INTENT_FIELDS.every((name) => Object.hasOwn(intent, name))) return false;
  const enteredAt = intent.entered_at;
  return isCounter(intent.counter) && isUuid(intent.key) && isWord(intent.kind) &&
      typeof enteredAt === 'string' && ISO_MS.test(enteredAt) &&
      new Date(enteredAt).toISOString() === enteredAt && isPrev(intent.prev) &&
      typeof intent.body === 'string' && isHex64(intent.seal);
}

export async function verifyIntent(intent, deviceId, userId, userKeyHex) {
  try {
    if (!intentShapeOk(intent) || !isUuid(deviceId) || !isUuid(userId)) return false;
    if (!isHex64(userKeyHex)) return false;
    const digest = await sha256Hex(intent.body);
    const text = sealText(
        deviceId, userId, intent.counter, intent.key, intent.entered_at, intent.kind, intent.prev,
        digest);
    const key = await hmacKey(userKeyHex, 'verify');
    // verify() compares in constant time.
    return await subtle().verify('HMAC', key, unhex(intent.seal), utf8.encode(text));
  } catch {
    return false;
  }
}

export async function makeProof(deviceKeyHex, purpose, deviceId, userId, nonce, at) {
  if (!isHex64(deviceKeyHex)) fail('the device key is 32 bytes');
  if (!isUuid(deviceId) || !isUuid(userId) || !isUuid(nonce)) fail('ids are lower-case UUIDs');
  if (!isWord(purpose)) fail('the purpose is a lower-case word');
  const atText = enteredAtText(at);
  const proof = await hmacHex(deviceKeyHex, proofText(purpose, deviceId, userId, nonce, atText));
  return {nonce, at: atText, proof};
}
