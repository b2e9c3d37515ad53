// The person rows of the store: each person's copy of their data, sealed under their data key and,
// in the keychain mode, a second time under a secret of their own in the keychain.

import {forget, personSecret, personSlot} from './custody.js';
import {boxOpen, boxSeal} from './pin.js';
import {fail, get, keychain, protection, put, remove, updatePeople} from './store_rows.js';

export async function copySecret(device, userId) {
  const mode = protection() ?? 'webview';
  if (mode !== 'os') return null;
  // A slot that breaks the rule is a secret that cannot be had, as the keychain's own failures.
  let slot;
  try {
    slot = personSlot(device?.hospitalId, device?.deviceId, userId);
  } catch {
    fail('OS_STORE_ERROR');
  }
  return personSecret(keychain(), mode, slot);
}

export async function saveCopy(userId, dataKey, copy, secret) {
  const inner = await boxSeal(dataKey, copy);
  const row = secret ? {os: true, ...await boxSeal(secret, inner)} : inner;
  await put(`copy:${userId}`, row);
}

export async function loadCopy(userId, dataKey, secret) {
  try {
    const row = await get(`copy:${userId}`);
    if (row === null) return null;
    if (!row.os) return await boxOpen(dataKey, row);
    if (!secret) return null;
    return await boxOpen(dataKey, await boxOpen(secret, {iv: row.iv, sealed: row.sealed}));
  } catch {
    return null;
  }
}

export async function forgetPerson(userId, device) {
  await remove(`copy:${userId}`);
  await updatePeople((people) => people.filter((person) => person.userId !== userId));
  if (!device) return 0;
  let slot;
  try {
    slot = personSlot(device.hospitalId, device.deviceId, userId);
  } catch {
    return 1;
  }
  return forget(keychain(), [slot]);
}
