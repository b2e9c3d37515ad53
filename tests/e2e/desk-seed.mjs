// People, their copies and the unlocked session put straight into the desk's store through its
// own modules, and what the forms and the revocation notice left there read back the same way.

import { until } from './harness.mjs';
import { DESK_URL, openDesk } from './desk-page.mjs';

export const PIN = '482915';

// The desk, started with the clock paused at `time`, showing `ready`.
export async function startDesk(browser, { ready, time } = {}) {
  const view = await openDesk(browser, time === undefined ? {} : { time });
  await view.goto(DESK_URL);
  if (ready) await shows(view.page, ready);
  return view;
}

export function shows(page, text, timeout = 15000) {
  return until(() => page.evaluate((t) => document.body.innerText.includes(t), text).catch(() => false), {
    timeout,
    message: `"${text}" to show`,
  });
}

// Runs `fn(modules, arg)` in the page with the desk's own modules, the instances the page uses.
// One expression built here, since the page's policy allows no eval of its own.
export function inDesk(page, fn, arg) {
  const names = ['store', 'pin', 'seal', 'outbox', 'numbers'];
  const imports = names
    .map((n) => `${n}: await import(new URL('lib/${n}.js', location.href).href)`)
    .join(', ');
  return page.evaluate(`(async () => (${fn.toString()})({ ${imports} }, ${JSON.stringify(arg ?? null)}))()`);
}

export const HOSPITAL_ID = '9a9a9a9a-1111-4222-8333-444455556666';
export const DEVICE_ID = '0b6f6f3e-1111-4222-8333-444455556666';
export const ASHA = { userId: '11111111-2222-4333-8444-555555555555', name: 'Asha Rani' };
export const KINDS = ['registration', 'visit', 'bill', 'order', 'vitals'];

// Registers the PC, turns offline work on for each person (a quick vault), keeps each one's
// copy and, for the first, an unlocked session; then reloads onto the home screen.
export async function seedDesk(page, people, copy, { unlock = true } = {}) {
  const made = await inDesk(
    page,
    async (m, { people: who, copy: given, ids, kinds, pin, unlock: open }) => {
      const device = {
        deviceId: ids.device, deviceNo: 3, name: 'Front desk', desk: 'OPD', kinds,
        hospitalId: ids.hospital, hospitalName: 'Dhaka General Hospital',
        portal: 'https://hospital.tavrin.net', deviceKey: m.seal.newKeyHex(),
        settings: { max_skew_seconds: 300, max_offline_hours: 72 },
      };
      await m.store.saveDevice(device);
      const records = [];
      const secretsOf = {};
      for (const p of who) {
        const secrets = { userKey: m.seal.newKeyHex(), deviceKey: device.deviceKey, dataKey: m.seal.newKeyHex() };
        secretsOf[p.userId] = secrets;
        records.push({
          userId: p.userId, name: p.name, kinds,
          unlockUntil: new Date(Date.now() + 7 * 86400000).toISOString(),
          vault: await m.pin.sealVault(pin, secrets, 1000), wrong: 0, lastWrongMs: 0,
        });
        const secret = await m.store.copySecret(device, p.userId);
        await m.store.saveCopy(p.userId, secrets.dataKey, given, secret);
      }
      await m.store.savePeople(records);
      if (open) {
        const first = who[0].userId;
        const text = await m.store.sealSession({ userId: first, secrets: secretsOf[first], atMs: Date.now() });
        sessionStorage.setItem('tavrin-offline-desk-session', text);
      }
      return { device, secretsOf };
    },
    { people, copy, ids: { device: DEVICE_ID, hospital: HOSPITAL_ID }, kinds: KINDS, pin: PIN, unlock },
  );
  await page.reload();
  return made;
}
