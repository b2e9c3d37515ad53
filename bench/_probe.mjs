import {atSize} from './desk_page.mjs';
import {launchBrowser} from '../tests/e2e/harness.mjs';
import {ASHA, inDesk} from '../tests/e2e/desk-seed.mjs';
const b = await launchBrowser();
const r = await atSize(b, 10000, async (page, secrets) => {
  return inDesk(page, async (m, {userId, s}) => {
    const device = await m.store.loadDevice();
    const who = {userId, dataKey: s.dataKey};
    let box = await m.store.loadOutbox(device.deviceId, who);
    const out = []; await new Promise((r) => setTimeout(r, 1500));
    for (let i = 0; i < 8; i++) {
      let t = performance.now();
      ({outbox: box} = await m.outbox.stage(box, {userId, userKeyHex: s.userKey}, 'vitals', {a: 1}, 'x', new Date(), crypto.randomUUID()));
      const st = performance.now() - t; t = performance.now();
      await m.store.saveOutbox(box, who);
      const sv = performance.now() - t;
      t = performance.now();
      await m.store.loadDevice();
      const rd = performance.now() - t;
      out.push([st, sv, rd].map((x) => x.toFixed(1)).join(' '));
    }
    return out;
  }, {userId: ASHA.userId, s: secrets});
});
console.log(r);
await b.close();
