// Where the desk's store key comes from, and the only place that talks to the native side. A
// store made on the keychain key never falls back to anything weaker, and a secret already in the
// keychain is never overwritten: losing either would lose the entries that were not sent yet.

import {hex} from './seal.js';

export const PC_SLOT = 'pc';

export const COMMANDS = Object.freeze({
  store: 'desk_secret_store',
  fetch: 'desk_secret_fetch',
  remove: 'desk_secret_delete',
});

const HEX64 = /^[0-9a-f]{64}$/;
const UUID = '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}';
const PERSON_SLOT = new RegExp(`^p-${UUID}-${UUID}-${UUID}$`);

function fail(code) {
  throw new Error(code);
}

function isHex64(value) {
  return typeof value === 'string' && HEX64.test(value);
}

export function slotOk(slot) {
  return typeof slot === 'string' && (slot === PC_SLOT || PERSON_SLOT.test(slot));
}

export function personSlot(hospitalId, deviceId, userId) {
  const slot = `p-${hospitalId}-${deviceId}-${userId}`;
  if (!slotOk(slot)) fail('BAD_SLOT');
  return slot;
}

export function newSecretHex() {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(32)));
}

export function nativeFrom(host) {
  const shell = host?.tavrinShell;
  const invoke = shell?.invoke;
  if (typeof invoke !== 'function') return null;
  const call = (command, args) => invoke.call(shell, command, args);
  return Object.freeze({
    async store(slot, secretHex) {
      if (!isHex64(secretHex)) fail('BAD_SECRET');
      if (!slotOk(slot)) fail('BAD_SLOT');
      await call(COMMANDS.store, {slot, secret: secretHex});
    },
    async fetch(slot) {
      if (!slotOk(slot)) fail('BAD_SLOT');
      const answer = await call(COMMANDS.fetch, {slot});
      if (answer === null || answer === undefined) return null;
      if (!isHex64(answer)) fail('OS_STORE_UNREADABLE');
      return answer;
    },
    async remove(slot) {
      if (!slotOk(slot)) fail('BAD_SLOT');
      await call(COMMANDS.remove, {slot});
    },
  });
}

const OS_MARKER = Object.freeze({v: 1, mode: 'os'});
const WEBVIEW_MARKER = Object.freeze({v: 1, mode: 'webview'});

function missing(why) {
  return {state: 'missing', why};
}

async function fetchOrFail(native, slot) {
  try {
    return {secret: await native.fetch(slot)};
  } catch {
    return {failed: true};
  }
}

// Only a text that went into the keychain and came back the same is ever used as the key.
async function makePcSecret(native, makeSecret) {
  try {
    const made = makeSecret();
    await native.store(PC_SLOT, made);
    const back = await native.fetch(PC_SLOT);
    return back === made ? back : null;
  } catch {
    return null;
  }
}

export async function openCustody(marker, legacyKey, native, makeSecret = newSecretHex) {
  const mode = marker?.mode;
  if (mode === 'os') {
    if (!native) return missing('NO_NATIVE');
    const read = await fetchOrFail(native, PC_SLOT);
    if (read.failed) return missing('OS_STORE_ERROR');
    if (read.secret === null) return missing('KEY_GONE');
    return {state: 'os', secretHex: read.secret, fresh: false, marker};
  }
  if (mode === 'webview' || legacyKey) {
    return {state: 'webview', fresh: false, marker: {...WEBVIEW_MARKER}};
  }
  if (!native) return {state: 'webview', fresh: true, marker: {...WEBVIEW_MARKER}};
  const read = await fetchOrFail(native, PC_SLOT);
  if (read.failed) return missing('NATIVE_FAILED');
  const secret = read.secret ?? await makePcSecret(native, makeSecret);
  if (secret === null) return missing('NATIVE_FAILED');
  return {state: 'os', secretHex: secret, fresh: true, marker: {...OS_MARKER}};
}

export async function personSecret(native, mode, slot, makeSecret = newSecretHex) {
  if (mode !== 'os') return null;
  if (!native) fail('OS_STORE_ERROR');
  let secret = null;
  try {
    secret = await native.fetch(slot);
    if (secret === null) {
      const made = makeSecret();
      await native.store(slot, made);
      const back = await native.fetch(slot);
      secret = back === made ? back : null;
    }
  } catch {
    secret = null;
  }
  if (secret === null) fail('OS_STORE_ERROR');
  return secret;
}

export async function forget(native, slots) {
  if (!native) return 0;
  let left = 0;
  for (const slot of slots) {
    try {
      await native.remove(slot);
    } catch {
      left++;
    }
  }
  return left;
}

const W = (en, bn) => Object.freeze({en, bn});

const PROTECTION = Object.freeze({
  os: W(
      'Protection on this PC: the offline store\'s key is kept in this computer\'s own credential store (the system keyring), for the person signed in to the computer.',
      'এই পিসিতে সুরক্ষা: অফলাইন তথ্যের চাবি এই কম্পিউটারের নিজস্ব ক্রেডেনশিয়াল স্টোরে রাখা আছে (সিস্টেমের কিরিং), কম্পিউটারে সাইন ইন করা ব্যক্তির জন্য।'),
  weaker: W(
      'WEAKER PROTECTION ON THIS PC. The offline store\'s key is NOT in this computer\'s credential store: it is kept in the app\'s own storage, so someone who copies this app\'s data folder from the disk also has the store\'s key. Each person\'s PIN still protects their own entries and copy. Tell the owner before this PC is used for offline work.',
      'এই পিসিতে সুরক্ষা দুর্বল। অফলাইন তথ্যের চাবি এই কম্পিউটারের ক্রেডেনশিয়াল স্টোরে নেই: এটি অ্যাপের নিজস্ব স্টোরেজে রাখা, তাই কেউ ডিস্ক থেকে এই অ্যাপের ডেটা ফোল্ডার কপি করলে চাবিও পেয়ে যাবে। প্রত্যেকের পিন তবুও তাঁর নিজের এন্ট্রি ও কপি রক্ষা করে। এই পিসি অফলাইন কাজে ব্যবহারের আগে মালিককে জানান।'),
});

export function protectionWords(mode) {
  return mode === 'os' ? PROTECTION.os : PROTECTION.weaker;
}

const CANNOT_OPEN =
    W('The offline store on this PC cannot be opened', 'এই পিসির অফলাইন তথ্য খোলা যাচ্ছে না');

const STOPS =
    Object.freeze({
      NATIVE_FAILED: Object.freeze({
        title:
            W('This computer\'s credential store did not answer',
              'এই কম্পিউটারের ক্রেডেনশিয়াল স্টোর সাড়া দেয়নি'),
        what: W(
            'The offline desk keeps its key in this computer\'s own credential store (the system keyring), and the computer did not give or keep it just now. Nothing was set up and nothing was changed. The offline desk does not carry on with weaker protection.',
            'অফলাইন ডেস্ক তার চাবি এই কম্পিউটারের নিজস্ব ক্রেডেনশিয়াল স্টোরে রাখে (সিস্টেমের কিরিং), আর কম্পিউটার এইমাত্র সেটি দেয়নি বা রাখেনি। কিছুই প্রস্তুত করা হয়নি, কিছুই বদলানো হয়নি। অফলাইন ডেস্ক দুর্বল সুরক্ষা নিয়ে এগোয় না।'),
        todo: W(
            'Unlock the keychain if the computer asks, then press Try again. If it keeps happening, close the app and open it again, and tell the owner.',
            'কম্পিউটার চাইলে কিচেইন খুলে দিন, তারপর আবার চেষ্টা করুন চাপুন। বারবার হলে অ্যাপ বন্ধ করে আবার খুলুন এবং মালিককে জানান।'),
      }),
      KEY_MISMATCH: Object.freeze({
        title: CANNOT_OPEN,
        what: W(
            'The key this computer gave is not the key this offline store was made with, or part of the store cannot be read. This happens when the app\'s data or the computer\'s keychain was restored or copied from another computer or another time. Nothing was removed and nothing was changed: entries that were not sent may still be here, and they are NOT replaced by a new set-up.',
            'এই কম্পিউটার যে চাবি দিয়েছে তা দিয়ে এই অফলাইন তথ্য তৈরি হয়নি, অথবা তথ্যের একটি অংশ পড়া যাচ্ছে না। অ্যাপের তথ্য বা কম্পিউটারের কিচেইন অন্য কম্পিউটার বা অন্য সময় থেকে ফিরিয়ে আনা বা কপি করা হলে এমন হয়। কিছুই মোছা বা বদলানো হয়নি: না-পাঠানো এন্ট্রি এখানে থেকে যেতে পারে, আর নতুন করে প্রস্তুত করে সেগুলো প্রতিস্থাপন করা হয় না।'),
        todo: W(
            'Do nothing else on this PC\'s offline desk. Tell the owner, who tells Tavrin support, and keep the paper records.',
            'এই পিসির অফলাইন ডেস্কে আর কিছু করবেন না। মালিককে জানান, তিনি তাভরিন সাপোর্টকে জানাবেন, এবং কাগজের রেকর্ড রাখুন।'),
      }),
      other:
          Object.freeze({
            title: CANNOT_OPEN,
            what:
                W('Its key is kept in this computer\'s own credential store (the system keyring) and the computer did not give it. This happens when someone else is signed in to the computer, when the disk or the app\'s data was restored or copied from another computer, or when the keychain is locked. Nothing was removed and nothing was changed: entries that were not sent may still be here.', 'এর চাবি এই কম্পিউটারের নিজস্ব ক্রেডেনশিয়াল স্টোরে রাখা (সিস্টেমের কিরিং), আর কম্পিউটার সেটি দেয়নি। কম্পিউটারে অন্য কেউ সাইন ইন থাকলে, ডিস্ক বা অ্যাপের তথ্য অন্য কম্পিউটার থেকে ফিরিয়ে আনা বা কপি করা হলে, অথবা কিচেইন লক থাকলে এমন হয়। কিছুই মোছা বা বদলানো হয়নি: না-পাঠানো এন্ট্রি এখানে থেকে যেতে পারে।'),
            todo: W(
                'Sign in to this computer as the person who set the offline desk up, unlock the keychain if it asks, and try again. If that cannot be done, tell the owner before anything else is done on this PC, and keep the paper records.',
                'যিনি অফলাইন ডেস্ক চালু করেছিলেন তাঁর নামে এই কম্পিউটারে সাইন ইন করুন, কিচেইন চাইলে খুলে দিন, তারপর আবার চেষ্টা করুন। তা সম্ভব না হলে এই পিসিতে আর কিছু করার আগে মালিককে জানান, এবং কাগজের রেকর্ড রাখুন।'),
          }),
    });

export function stopWords(why) {
  if (why === 'NATIVE_FAILED') return STOPS.NATIVE_FAILED;
  if (why === 'KEY_MISMATCH' || why === 'STORE_UNREADABLE') return STOPS.KEY_MISMATCH;
  return STOPS.other;
}
