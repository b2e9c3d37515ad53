// A person's offline unlock on one PC. The PIN is never stored: it derives the key that seals the
// person's vault, and the AES-GCM tag failing is the only test of a wrong PIN. Nothing derived
// from the PIN is kept that could be compared directly.

import {hex, unhex} from './seal.js';

export const PBKDF2_ITERATIONS = 600000;
export const PIN_LOCK_AFTER = 10;
export const WAIT_MINUTES = Object.freeze([0, 0, 0, 0.5, 1, 5, 15, 30, 60, 120]);
export const MINUTE = 60000;

const HEX64 = /^[0-9a-f]{64}$/;
const ASCII_DIGITS = /^[0-9]+$/;
const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', {fatal: true});

function subtle() {
  return globalThis.crypto.subtle;
}

function fail(code) {
  throw new Error(code);
}

function randomBytes(count) {
  return globalThis.crypto.getRandomValues(new Uint8Array(count));
}

// Every digit the one before it plus `step`, modulo 10.
function runOf(digits, step) {
  for (let i = 1; i < digits.length; i++) {
    if (Number(digits[i]) !== (Number(digits[i - 1]) + step) % 10) return false;
  }
  return true;
}

export function pinProblem(pin) {
  if (typeof pin !== 'string') return 'too_short';
  if (ASCII_DIGITS.test(pin)) {
    if (pin.length < 6) return 'too_short';
    if (runOf(pin, 0) || runOf(pin, 1) || runOf(pin, 9)) return 'too_simple';
    return '';
  }
  return pin.length < 8 ? 'too_short' : '';
}

async function pinKey(pin, salt, iterations, use) {
  const password = utf8.encode(pin.normalize('NFKC'));
  const base = await subtle().importKey('raw', password, 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
      {name: 'PBKDF2', hash: 'SHA-256', salt, iterations}, base, {name: 'AES-GCM', length: 256},
      false, [use]);
}

function secretsOk(secrets) {
  return secrets !== null && typeof secrets === 'object' && !Array.isArray(secrets) && [
    'userKey', 'deviceKey', 'dataKey'
  ].every((name) => typeof secrets[name] === 'string' && HEX64.test(secrets[name]));
}

export async function sealVault(pin, secrets, iterations = PBKDF2_ITERATIONS) {
  if (pinProblem(pin) !== '') fail('PIN_WEAK');
  if (!Number.isSafeInteger(iterations) || iterations < 1) fail('BAD_ITERATIONS');
  // openVault refuses such secrets, so a vault sealed with them could never open again and would
  // count the right PIN as wrong.
  if (!secretsOk(secrets)) fail('BAD_SECRETS');
  const salt = randomBytes(16);
  const iv = randomBytes(12);
  const key = await pinKey(pin, salt, iterations, 'encrypt');
  const sealed =
      await subtle().encrypt({name: 'AES-GCM', iv}, key, utf8.encode(JSON.stringify(secrets)));
  return {v: 1, salt: hex(salt), iterations, iv: hex(iv), sealed: hex(sealed)};
}

// Which step failed is never told: every failure is the same wrong PIN.
export async function openVault(pin, vault) {
  try {
    if (typeof pin !== 'string' || vault === null || typeof vault !== 'object') fail('PIN_WRONG');
    const {iterations} = vault;
    if (!Number.isSafeInteger(iterations) || iterations < 1) fail('PIN_WRONG');
    const salt = unhex(vault.salt);
    const iv = unhex(vault.iv);
    const sealed = unhex(vault.sealed);
    const key = await pinKey(pin, salt, iterations, 'decrypt');
    const plain = await subtle().decrypt({name: 'AES-GCM', iv}, key, sealed);
    const secrets = JSON.parse(strictUtf8.decode(plain));
    if (!secretsOk(secrets)) fail('PIN_WRONG');
    return secrets;
  } catch {
    throw new Error('PIN_WRONG');
  }
}

export function lockedUntil(wrong, last) {
  if (wrong < 3) return 0;
  return last + WAIT_MINUTES[Math.min(wrong, WAIT_MINUTES.length - 1)] * MINUTE;
}

export function pinLocked(wrong) {
  return wrong >= PIN_LOCK_AFTER;
}

export function attemptGate(wrong, last, now) {
  if (pinLocked(wrong)) return {state: 'locked', untilMs: Infinity};
  const until = lockedUntil(wrong, last);
  if (until === 0) return {state: 'open', untilMs: 0};
  // The clock was put back past the last wrong try: the whole wait starts again from now.
  if (now < last) return {state: 'wait', untilMs: now + (until - last)};
  if (now < until) return {state: 'wait', untilMs: until};
  return {state: 'open', untilMs: 0};
}

function dataKey(keyHex, uses) {
  if (typeof keyHex !== 'string' || !HEX64.test(keyHex)) fail('BAD_KEY');
  return subtle().importKey('raw', unhex(keyHex), 'AES-GCM', false, uses);
}

// A data key imported once for many boxes: importing it again for each of thousands of entries
// costs more than sealing them.
export function boxKey(keyHex) {
  return dataKey(keyHex, ['encrypt', 'decrypt']);
}

export async function boxSealWith(key, value) {
  const text = JSON.stringify(value);
  if (typeof text !== 'string') fail('NOT_JSON');
  const iv = randomBytes(12);
  const sealed = await subtle().encrypt({name: 'AES-GCM', iv}, key, utf8.encode(text));
  return {iv: hex(iv), sealed: hex(sealed)};
}

export async function boxOpenWith(key, box) {
  const plain =
      await subtle().decrypt({name: 'AES-GCM', iv: unhex(box.iv)}, key, unhex(box.sealed));
  return JSON.parse(strictUtf8.decode(plain));
}

export async function boxSeal(keyHex, value) {
  if (typeof JSON.stringify(value) !== 'string') fail('NOT_JSON');
  return boxSealWith(await dataKey(keyHex, ['encrypt']), value);
}

export async function boxOpen(keyHex, box) {
  return boxOpenWith(await dataKey(keyHex, ['decrypt']), box);
}
