// A fake of the server behind the portal's five desk operations. It checks what the real one
// would: the claim's key hash, the device key, the enrolled user key, the copy proof, and every
// sync entry's seal and the person's chain, with its own reading of the seal and proof texts
// (written from their description, not taken from the desk's modules). State is a plain object
// the caller keeps between calls.

const VERSION = 'tavrin-offline-v1';
const HEX64 = /^[0-9a-f]{64}$/;
const HOUR = 3600000;

const enc = new TextEncoder();
const toHex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
const fromHex = (hex) => new Uint8Array(hex.match(/../g).map((h) => parseInt(h, 16)));

async function sha256(text) {
  return toHex(await crypto.subtle.digest('SHA-256', enc.encode(text)));
}

async function hmac(keyHex, text) {
  const key = await crypto.subtle.importKey('raw', fromHex(keyHex), { name: 'HMAC', hash: 'SHA-256' }, false, [
    'sign',
  ]);
  return toHex(await crypto.subtle.sign('HMAC', key, enc.encode(text)));
}

// Who exists is fixed; only what changes is state (kept by the portal page, so it holds no name).
const HOSPITAL = { id: '5b0c8f2e-7a61-4d2b-9c3e-0f1a2b3c4d5e', name: 'Dhanmondi General' };
const USERS = {
  '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d': { name: 'Nasrin Akter', kinds: ['patient', 'queue', 'bill'] },
  '1b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e': { name: 'Rafiq Islam', kinds: ['patient'] },
};

export function initialState() {
  return {
    signedIn: '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d',
    claimCodes: ['QRD-AB12-CD34-EF56'],
    devices: {},
    nextDeviceNo: 3,
    proofs: [],
    copyRefused: false,
    calls: [],
  };
}

const iso = (ms) => new Date(ms).toISOString();
const refuse = (code, message) => ({ ok: false, error: { code, message } });
const SETTINGS = { max_skew_seconds: 300, max_offline_hours: 72 };

async function deviceOf(state, args) {
  const device = state.devices[args.device_id];
  if (!device) return { refusal: refuse('DEVICE_UNKNOWN', 'This PC is not registered.') };
  if (device.revoked) return { refusal: refuse('DEVICE_REVOKED', 'This PC was revoked.') };
  if (typeof args.device_key !== 'string' || (await sha256(args.device_key)) !== device.keyHash) {
    return { refusal: refuse('DEVICE_KEY_WRONG', 'The PC key is not right.') };
  }
  return { device };
}

async function personOf(device, userId, userKey) {
  const person = device.people[userId];
  if (!person) return { refusal: refuse('NOT_ENROLLED', 'Offline work is not on for you here.') };
  if (typeof userKey !== 'string' || (await sha256(userKey)) !== person.keyHash) {
    return { refusal: refuse('USER_KEY_WRONG', 'Your offline key is not right.') };
  }
  return { person };
}

async function sealOk(deviceId, userId, userKey, intent) {
  if (!HEX64.test(userKey ?? '') || typeof intent?.body !== 'string') return false;
  const text = [
    VERSION,
    deviceId,
    userId,
    String(intent.counter),
    intent.key,
    intent.entered_at,
    intent.kind,
    intent.prev,
    await sha256(intent.body),
  ].join('\n');
  return (await hmac(userKey, text)) === intent.seal;
}

function resultFor(intent, n) {
  const body = JSON.parse(intent.body);
  if (typeof body.provisional_no === 'string') return { provisional_no: body.provisional_no, tavrin_id: `TV-${n}` };
  return {};
}

const operations = {
  async claim(state, args, _userId, now) {
    const at = state.claimCodes.indexOf(args.code);
    if (at < 0) return refuse('CLAIM_CODE_WRONG', 'That code is not right or was used.');
    if (!HEX64.test(args.key_hash ?? '')) return refuse('BAD_REQUEST', 'No key hash.');
    state.claimCodes.splice(at, 1);
    const id = crypto.randomUUID();
    const device = { id, no: state.nextDeviceNo++, keyHash: args.key_hash, revoked: false, people: {} };
    state.devices[id] = device;
    return {
      ok: true,
      data: {
        device_id: id,
        device_no: device.no,
        name: 'Front desk',
        desk: 'Reception',
        kinds: ['patient', 'queue', 'bill', 'receipt', 'visit'],
        hospital_id: HOSPITAL.id,
        hospital_name: HOSPITAL.name,
        settings: SETTINGS,
        server_now: iso(now),
      },
    };
  },

  async enrol(state, args, userId, now) {
    const { device, refusal } = await deviceOf(state, args);
    if (refusal) return refusal;
    if (!HEX64.test(args.user_key_hash ?? '')) return refuse('BAD_REQUEST', 'No user key hash.');
    const before = device.people[userId];
    // A new chain starts; the entries sealed under the earlier key are settled by a second person.
    device.people[userId] = {
      keyHash: args.user_key_hash,
      oldKeyHash: before?.keyHash ?? null,
      last: before?.last ?? 0,
      head: '',
      applied: before?.applied ?? [],
      review: before?.review ?? [],
    };
    const user = USERS[userId];
    return {
      ok: true,
      data: {
        me: { id: userId, name: user.name },
        kinds: user.kinds,
        unlock_until: iso(now + 12 * HOUR),
        last_counter: before?.last ?? 0,
        settings: SETTINGS,
        server_now: iso(now),
      },
    };
  },

  async copy(state, args, userId, now) {
    const { device, refusal } = await deviceOf(state, args);
    if (refusal) return refusal;
    const { nonce, at, proof } = args.request ?? {};
    const expected = await hmac(args.device_key, [VERSION, 'copy', device.id, userId, nonce, at].join('\n'));
    if (proof !== expected || state.proofs.includes(nonce)) return refuse('PROOF_WRONG', 'The request proof is not right.');
    state.proofs.push(nonce);
    if (state.copyRefused) return { ok: true, data: { ok: false, hint: 'The hospital’s daily copy limit is reached.' } };
    return {
      ok: true,
      data: {
        taken_at: iso(now),
        valid_until: iso(now + 24 * HOUR),
        patients: [{ id: 'p1', name: 'Karim Uddin', tavrin_id: 'TV-100', sex: 'M', birth_year: 1980, phone_tail: '4411' }],
        doctors: [{ id: 'd1', name: 'Dr. Selina Haque', fee: 800 }],
        prices: [{ id: 'x1', name: 'CBC', price: 450 }],
        tests: [{ id: 't1', name: 'CBC', category: 'blood' }],
        consults: [],
        inpatients: [],
      },
    };
  },

  async sync(state, args, userId, now) {
    const { device, refusal } = await deviceOf(state, args);
    if (refusal) return refusal;
    const { person, refusal: notYou } = await personOf(device, userId, args.user_key);
    if (notYou) return notYou;
    const results = [];
    let broken = false;
    for (const intent of Array.isArray(args.intents) ? args.intents : []) {
      if (!(await sealOk(device.id, userId, args.user_key, intent))) {
        results.push({ key: intent?.key, status: 'refused', reason: 'seal' });
        continue;
      }
      if (person.applied.includes(intent.key)) {
        results.push({ key: intent.key, status: 'settled' });
        continue;
      }
      const next = person.head === '' ? intent.counter > person.last : intent.counter === person.last + 1;
      if (broken || intent.prev !== person.head || !next) {
        broken = true;
        results.push({ key: intent.key, status: 'held', reason: 'chain' });
        continue;
      }
      person.last = intent.counter;
      person.head = intent.seal;
      person.applied.push(intent.key);
      results.push({ key: intent.key, status: 'applied', result: resultFor(intent, person.applied.length) });
    }
    const oldKey = args.old_user_key;
    for (const intent of Array.isArray(args.reenrolled) ? args.reenrolled : []) {
      const known = typeof oldKey === 'string' && person.oldKeyHash === (await sha256(oldKey));
      const good = known && (await sealOk(device.id, userId, oldKey, intent));
      if (good) person.review.push(intent.key);
      results.push({ key: intent?.key, status: good ? 'review' : 'refused', reason: good ? 'earlier key' : 'seal' });
    }
    const data = { server_now: iso(now), results, retried: [] };
    if (broken) data.chain_broken = true;
    if (args.done === true) data.unlock_until = iso(now + 12 * HOUR);
    return { ok: true, data };
  },

  async renew(state, args, userId, now) {
    const { device, refusal } = await deviceOf(state, args);
    if (refusal) return refusal;
    const { refusal: notYou } = await personOf(device, userId, args.user_key);
    if (notYou) return notYou;
    return { ok: true, data: { unlock_until: iso(now + 12 * HOUR), server_now: iso(now) } };
  },
};

// One call as the signed-in person: the answer ({ok, data} or {ok: false, error}).
export async function call(state, op, args, now = Date.now()) {
  state.calls.push({ op, at: now });
  const run = operations[op];
  if (!run) return refuse('UNKNOWN_OPERATION', 'Unknown operation.');
  try {
    const answer = await run(state, args ?? {}, state.signedIn, now);
    // A test may make an ok answer carry fields a hostile server would send.
    const patch = state.patchData?.[op];
    if (answer.ok && patch) answer.data = { ...answer.data, ...patch };
    return answer;
  } catch (error) {
    return refuse('SERVER_ERROR', String(error?.message ?? error));
  }
}
