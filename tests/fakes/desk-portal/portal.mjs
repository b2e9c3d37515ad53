// The test portal's hand-off page: the portal half of the desk's own hand-off module, a fake
// server behind it, and Confirm and Cancel that only the test presses. The one-time private key
// of step 2 waits in this origin's IndexedDB (as a key that cannot be exported) until step 3.

import { decodeHello, describeRequest, encodeKey, newPair, openRequest, publicText, readRequest, requestProblem, sealResponse, withoutArgs } from '/offline/desk-lib/handoff.js';
import { call, initialState } from '/offline/desk-fake/server.mjs';

const STATE = 'fake-desk-server';
const load = () => JSON.parse(localStorage.getItem(STATE) ?? 'null') ?? initialState();
const save = (state) => localStorage.setItem(STATE, JSON.stringify(state));
window.fake = {
  state: load,
  update(change) {
    const state = load();
    change(state);
    save(state);
  },
};

function keys(mode, work) {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('fake-portal-keys', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('keys');
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const tx = open.result.transaction('keys', mode);
      const req = work(tx.objectStore('keys'));
      tx.oncomplete = () => {
        open.result.close();
        resolve(req.result);
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

function show(state, text) {
  document.getElementById('out').textContent = text;
  document.body.dataset.state = state;
}

function back(ret, fragment) {
  location.replace(`${ret}#${fragment}`);
}

async function onHello(hello) {
  // Held until the test lets it go, so that the desk's clock can be moved meanwhile.
  if (load().holdHello) {
    show('held', 'Greeting held.');
    await new Promise((resolve) => {
      window.releaseHello = resolve;
    });
  }
  const refuseKey = load().refuseKey;
  if (refuseKey) {
    back(hello.ret, encodeKey({ v: 3, nonce: hello.nonce, ok: false, code: refuseKey }));
    return;
  }
  const pair = await newPair(false);
  await keys('readwrite', (store) => store.put(pair.privateKey, hello.nonce));
  back(hello.ret, encodeKey({ v: 3, nonce: hello.nonce, ok: true, pk: await publicText(pair.publicKey) }));
}

async function answer(request, confirmed) {
  const now = Date.now();
  const kept = withoutArgs(request, now);
  let result;
  if (!confirmed) result = { ok: false, error: { code: 'CANCELLED', message: 'Cancelled.' } };
  else if (requestProblem(kept, now) !== '') {
    result = { ok: false, error: { code: 'REQUEST_EXPIRED', message: 'The two minutes ran out.' } };
  } else {
    const state = load();
    result = await call(state, kept.op, kept.args, now);
    save(state);
  }
  back(request.ret, await sealResponse({ v: 1, nonce: request.nonce, ...result }, request.pk));
}

async function onRequest(read) {
  const key = await keys('readonly', (store) => store.get(read.nonce));
  await keys('readwrite', (store) => store.delete(read.nonce));
  let request;
  try {
    request = await openRequest(read, key);
  } catch (error) {
    window.portalProblem = error.message;
    show('not-opened', error.message);
    return;
  }
  const described = describeRequest(request);
  window.portalRequest = { ...described, problem: requestProblem(request, Date.now()) };
  window.confirmRequest = () => answer(request, true);
  window.cancelRequest = () => answer(request, false);
  for (const [id, yes] of [['confirm', true], ['cancel', false]]) {
    const b = document.getElementById(id);
    b.hidden = false;
    b.onclick = () => answer(request, yes);
  }
  show('shown', `${described.op} · ${described.pc} · ${described.entries} · ${described.code}`);
}

const fragment = location.hash;
history.replaceState(null, '', location.pathname);
const hello = decodeHello(fragment);
const read = hello ? null : readRequest(fragment);
if (hello) await onHello(hello);
else if (read) await onRequest(read);
else show('nothing', 'No request.');
