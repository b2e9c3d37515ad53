// The rescue file of a revoked PC: the store's unsent entries as they are kept, encrypted under a
// key made for that one file and shown once as a code. The file alone opens nothing and the code
// alone opens nothing; inside, each person's form data is still under their own PIN.

import {hex, unhex} from './seal.js';

export const RESCUE_KIND = 'tavrin-offline-desk-rescue';

const IV_HEX = /^[0-9a-f]{24}$/;
const utf8 = new TextEncoder();
const strictUtf8 = new TextDecoder('utf-8', {fatal: true});

function fail(code) {
  throw new Error(code);
}

function subtle() {
  return globalThis.crypto.subtle;
}

export function unsentCount(stored) {
  if (!Array.isArray(stored?.items)) return 0;
  return stored.items.filter((item) => item?.state === 'waiting').length;
}

export const WIPE_WORDS = Object.freeze({
  revokedUnsent: (unsent) => ({
    en: `The owner has revoked this PC: Tavrin accepts nothing more from it. ${unsent} entries ` +
        'made here were never sent. Before anything is removed, save them to a file and write ' +
        'down the code shown: the owner gives both to Tavrin support, and keeps the paper ' +
        'records. Only then remove the offline store.',
    bn: `মালিক এই পিসি বাতিল করেছেন: তাভরিন এখান থেকে আর কিছু নেবে না। এখানে তোলা ${unsent}টি ` +
        'এন্ট্রি কখনো পাঠানো হয়নি। কিছু মোছার আগে সেগুলো একটি ফাইলে সেভ করুন এবং দেখানো কোডটি ' +
        'লিখে রাখুন: মালিক দুটোই তাভরিন সাপোর্টকে দেবেন, আর কাগজের রেকর্ড রাখবেন। এরপরই অফলাইন ' +
        'তথ্য মুছুন।',
  }),
  revokedNothingUnsent: {
    en: 'The owner has revoked this PC: Tavrin accepts nothing more from it. Nothing made here ' +
        'is unsent. Press the button to remove the offline store from this PC.',
    bn: 'মালিক এই পিসি বাতিল করেছেন: তাভরিন এখান থেকে আর কিছু নেবে না। এখানে তোলা কিছুই পাঠানো ' +
        'বাকি নেই। এই পিসি থেকে অফলাইন তথ্য মুছতে বোতাম চাপুন।',
  },
  heading: {
    en: 'This PC is no longer registered for offline work',
    bn: 'এই পিসি আর অফলাইন কাজের জন্য নিবন্ধিত নয়',
  },
  step1: {en: '1. Save the file', bn: '১. ফাইলটি সেভ করুন'},
  saveButton: (fileName) => ({en: `Save ${fileName}`, bn: `${fileName} সেভ করুন`}),
  step2: {
    en: '2. Write this code down. It is shown only here, and the file cannot be opened without ' +
        'it.',
    bn: '২. এই কোডটি লিখে রাখুন। এটি শুধু এখানেই দেখানো হয়, এবং এটি ছাড়া ফাইল খোলা যায় না।',
  },
  fileHolds: {
    en: 'The file holds the entries as they were kept on this PC: what each person entered is ' +
        'still under that person\'s own PIN inside it. Give the file and the code to the ' +
        'owner, who gives them to Tavrin support.',
    bn: 'ফাইলে এন্ট্রিগুলো এই পিসিতে যেভাবে রাখা ছিল সেভাবেই আছে: প্রত্যেকে যা তুলেছেন তা ভেতরে ' +
        'তাঁর নিজের পিনের অধীনেই আছে। ফাইল ও কোড মালিককে দিন, তিনি তাভরিন সাপোর্টকে দেবেন।',
  },
  step3: {
    en: '3. I have saved the file and written the code down',
    bn: '৩. আমি ফাইল সেভ করেছি এবং কোড লিখে রেখেছি',
  },
  remove: {
    en: 'Remove the offline store from this PC',
    bn: 'এই পিসি থেকে অফলাইন তথ্য মুছুন',
  },
  nothingRemovedYet: {
    en: 'Nothing is removed until the file is saved and the code written down.',
    bn: 'ফাইল সেভ ও কোড লেখা না হওয়া পর্যন্ত কিছুই মোছা হয় না।',
  },
  blocked: {
    en: 'The offline store could not be removed yet: another window of Tavrin Hospital still ' +
        'has it open. Close every other Tavrin Hospital window, then press the button again. ' +
        'Nothing was removed.',
    bn: 'অফলাইন তথ্য এখনো মোছা যায়নি: তাভরিন হসপিটালের আরেকটি উইন্ডোতে এটি খোলা আছে। তাভরিন ' +
        'হসপিটালের অন্য সব উইন্ডো বন্ধ করুন, তারপর বোতামটি আবার চাপুন। কিছুই মোছা হয়নি।',
  },
  removedKeysLeft: (n) => ({
    en: 'This PC is no longer registered for offline work. Its offline store has been removed, ' +
        `but ${n} of its keys could not be removed from this computer's credential store. ` +
        'Tell the owner: the keys alone open nothing that is still here, and they should be ' +
        'removed (Passwords and Keys, the system keyring\'s own app).',
    bn: 'এই পিসি আর অফলাইন কাজের জন্য নিবন্ধিত নয়। এর অফলাইন তথ্য মুছে ফেলা হয়েছে, কিন্তু এর ' +
        `${n}টি চাবি এই কম্পিউটারের ক্রেডেনশিয়াল স্টোর থেকে মোছা যায়নি। মালিককে জানান: শুধু চাবি ` +
        'দিয়ে এখানে থাকা কিছুই খোলে না, তবু সেগুলো মুছে ফেলা উচিত (Passwords and Keys, সিস্টেমের ' +
        'কিরিংয়ের নিজের অ্যাপ)।',
  }),
  removed: {
    en: 'This PC is no longer registered for offline work. Its offline store has been removed.',
    bn: 'এই পিসি আর অফলাইন কাজের জন্য নিবন্ধিত নয়। এর অফলাইন তথ্য মুছে ফেলা হয়েছে।',
  },
});

// Revocation is the one reason the desk removes its store for; the removal itself waits for the
// notice's button.
export function wipeDecision(reason, unsent) {
  if (reason !== 'revoked') fail('WIPE_REASON');
  if (Number.isSafeInteger(unsent) && unsent > 0) {
    return {exportFirst: true, notice: WIPE_WORDS.revokedUnsent(unsent)};
  }
  return {exportFirst: false, notice: WIPE_WORDS.revokedNothingUnsent};
}

function isoOf(time) {
  const date = time instanceof Date ? time : new Date(time);
  if (!Number.isFinite(date.getTime())) fail('not a time');
  return date.toISOString();
}

// The device record without its device key, named field by field so that nothing new that
// the record may carry one day slips into the file unseen.
function deviceWithoutKey(device) {
  if (device === null || device === undefined) return null;
  const {deviceId, deviceNo, name, desk, kinds, hospitalId, hospitalName, portal, settings} =
      device;
  return {deviceId, deviceNo, name, desk, kinds, hospitalId, hospitalName, portal, settings};
}

export function rescuePayload(device, people, stored, time) {
  return {
    v: 1,
    kind: RESCUE_KIND,
    made_at: isoOf(time),
    device: deviceWithoutKey(device),
    people: (people ?? []).map((p) => ({userId: p.userId, name: p.name, vault: p.vault})),
    outbox: stored ?? null,
  };
}

function codeOf(keyBytes) {
  return hex(keyBytes).toUpperCase().match(/.{4}/g).join('-');
}

// The code as typed back: everything but the hexadecimal digits is dropped.
export function readCode(code) {
  const digits = (typeof code === 'string' ? code : '').replace(/[^0-9a-fA-F]/g, '').toLowerCase();
  if (digits.length !== 64) fail('RESCUE_CODE_INVALID');
  return digits;
}

function aesKey(bytes, use) {
  return subtle().importKey('raw', bytes, 'AES-GCM', false, [use]);
}

export async function sealRescue(payload) {
  const text = JSON.stringify(payload);
  const keyBytes = crypto.getRandomValues(new Uint8Array(32));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  try {
    const key = await aesKey(keyBytes, 'encrypt');
    const sealed = await subtle().encrypt({name: 'AES-GCM', iv}, key, utf8.encode(text));
    const file = JSON.stringify({v: 1, kind: RESCUE_KIND, iv: hex(iv), sealed: hex(sealed)});
    return {file, code: codeOf(keyBytes)};
  } finally {
    keyBytes.fill(0);
  }
}

async function opened(file, code) {
  const outer = JSON.parse(file);
  if (outer?.v !== 1 || outer.kind !== RESCUE_KIND) fail('RESCUE_NOT_OPENED');
  if (typeof outer.iv !== 'string' || !IV_HEX.test(outer.iv)) fail('RESCUE_NOT_OPENED');
  // unhex refuses anything but pairs of lower-case digits.
  if (typeof outer.sealed !== 'string' || outer.sealed === '') fail('RESCUE_NOT_OPENED');
  const keyBytes = unhex(readCode(code));
  try {
    const key = await aesKey(keyBytes, 'decrypt');
    const plain =
        await subtle().decrypt({name: 'AES-GCM', iv: unhex(outer.iv)}, key, unhex(outer.sealed));
    return JSON.parse(strictUtf8.decode(plain));
  } finally {
    keyBytes.fill(0);
  }
}

// Support's side, and the desk's read-back: one error whatever failed, never a hint of which.
export async function openRescue(file, code) {
  try {
    return await opened(file, code);
  } catch {
    throw new Error('RESCUE_NOT_OPENED');
  }
}

export function rescueFileName(deviceNo, time) {
  const pc = Number.isInteger(deviceNo) && deviceNo >= 0 && deviceNo <= 99 ?
      String(deviceNo).padStart(2, '0') :
      '00';
  const iso = isoOf(time);
  return `tavrin-offline-desk-PC${pc}-${iso.slice(0, 10)}T${iso.slice(11, 13)}${
             iso.slice(14, 16)}` +
      '.tavrin-rescue';
}
