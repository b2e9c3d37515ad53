import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import {AHEAD_MS, BUNDLED_PAGES, decodeHello, decodeKey, describeRequest, encodeHello, encodeKey, entriesOf, exportPrivate, importPrivate, isBundledPage, isPortalOrigin, MAX_FRAGMENT, newCode, newNonce, newPair, openRequest, openResponse, PORTAL_ORIGINS, publicText, readRequest, REQUEST_LIFE_MS, requestLeftMs, requestProblem, sealRequest, sealResponse, sharedKey, showCode, SUITE, withoutArgs,} from '../../offline/desk/lib/handoff.js';

const DESK = BUNDLED_PAGES[0];
const AT = 1_767_225_600_000;
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64url');
const unb64 = (part) => Buffer.from(part, 'base64url').toString('utf8');

// The desk's side up to its request, then the portal's side reading it.
async function handOff(op = 'copy', args = {
  device_id: 'd',
  request: {n: 1}
}) {
  const desk = await newPair(true);
  const deskPk = await publicText(desk.publicKey);
  const deskPriv = await importPrivate(await exportPrivate(desk.privateKey));
  const nonce = newNonce();
  const hello = decodeHello(`#${encodeHello({v: 3, nonce, at: AT, ret: DESK, pk: deskPk})}`);
  const portal = await newPair(false);
  const portalPk = await publicText(portal.publicKey);
  const key = decodeKey(encodeKey({v: 3, nonce: hello.nonce, ok: true, pk: portalPk}), nonce);
  const shown =
      {v: 3, op, nonce, code: newCode(), at: AT, pc: 'Front desk (03)', ret: DESK, pk: deskPk};
  const fragment = await sealRequest({...shown, args}, deskPriv, key.pk);
  return {desk, deskPk, deskPriv, nonce, hello, portal, portalPk, shown, args, fragment};
}

function reheader(fragment, change) {
  const [head, ct] = fragment.slice(2).split('.');
  return `${fragment.slice(0, 2)}${b64(JSON.stringify(change(JSON.parse(unb64(head)))))}.${ct}`;
}

describe('the four steps', () => {
  it('carry a request and its answer between the two halves', async () => {
    const h = await handOff();
    assert.deepEqual(Object.keys(h.hello), ['v', 'nonce', 'at', 'ret', 'pk']);
    assert.match(h.fragment, /^r=[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+$/);
    const read = readRequest(`#${h.fragment}`);
    assert.deepEqual({...read, box: undefined}, {...h.shown, box: undefined});
    // The header says nothing of the arguments.
    assert.equal(unb64(h.fragment.slice(2).split('.')[0]).includes('device_id'), false);
    const opened = await openRequest(read, h.portal.privateKey);
    assert.deepEqual(opened.args, h.args);
    const answer = {v: 1, nonce: h.nonce, ok: true, data: {taken_at: 'x', patients: []}};
    const back = await sealResponse(answer, opened.pk);
    assert.match(back, /^a=/);
    assert.deepEqual(await openResponse(`#${back}`, h.nonce, h.deskPriv), answer);
    const refusal = {v: 1, nonce: h.nonce, ok: false, error: {code: 'CANCELLED', message: 'no'}};
    assert.deepEqual(
        await openResponse(await sealResponse(refusal, h.deskPk), h.nonce, h.deskPriv), refusal);
  });

  it('a changed shown word, or readable arguments, never opens', async () => {
    const h = await handOff();
    const other = await publicText((await newPair(false)).publicKey);
    const changes = {
      op: (x) => ({...x, op: 'renew'}),
      pc: (x) => ({...x, pc: 'Back desk (04)'}),
      code: (x) => ({...x, code: x.code === '000000' ? '000001' : '000000'}),
      at: (x) => ({...x, at: x.at + 1}),
      ret: (x) => ({...x, ret: BUNDLED_PAGES[1]}),
      pk: (x) => ({...x, pk: other}),
    };
    for (const [word, change] of Object.entries(changes)) {
      const read = readRequest(reheader(h.fragment, change));
      assert.ok(read, word);
      await assert.rejects(
          openRequest(read, h.portal.privateKey), /^Error: HANDOFF_NOT_OPENED$/, word);
    }
    assert.equal(readRequest(reheader(h.fragment, (x) => ({...x, args: h.args}))), null);
    // Another portal key does not open it either.
    await assert.rejects(
        openRequest(readRequest(h.fragment), (await newPair(false)).privateKey),
        /HANDOFF_NOT_OPENED/);
  });

  it('an answer opens only for its nonce and its desk key', async () => {
    const h = await handOff();
    const answer = {v: 1, nonce: h.nonce, ok: true, data: {}};
    const back = await sealResponse(answer, h.deskPk);
    const otherDesk = await newPair(false);
    assert.equal(await openResponse(back, newNonce(), h.deskPriv), null);
    assert.equal(await openResponse(back, null, h.deskPriv), null);
    assert.equal(await openResponse(back, h.nonce, otherDesk.privateKey), null);
    assert.equal(
        await openResponse(reheader(back, (x) => ({...x, nonce: newNonce()})), h.nonce, h.deskPriv),
        null);
    // Sealed for the header's nonce, but saying another inside.
    const pair = await newPair(false);
    const key = await sharedKey(pair.privateKey, h.deskPk, h.nonce, 'answer', 'encrypt');
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const ct = await crypto.subtle.encrypt(
        {
          name: 'AES-GCM',
          iv,
          additionalData: new TextEncoder().encode(`${SUITE}\nanswer\n${h.nonce}`)
        },
        key, new TextEncoder().encode(JSON.stringify({...answer, nonce: newNonce()})));
    const header = {
      v: 3,
      nonce: h.nonce,
      pk: await publicText(pair.publicKey),
      iv: Buffer.from(iv).toString('base64url')
    };
    const forged = `a=${b64(JSON.stringify(header))}.${Buffer.from(ct).toString('base64url')}`;
    assert.equal(await openResponse(forged, h.nonce, h.deskPriv), null);
    const honest = await crypto.subtle.encrypt(
        {
          name: 'AES-GCM',
          iv,
          additionalData: new TextEncoder().encode(`${SUITE}\nanswer\n${h.nonce}`)
        },
        key, new TextEncoder().encode(JSON.stringify(answer)));
    assert.deepEqual(
        await openResponse(
            `a=${b64(JSON.stringify(header))}.${Buffer.from(honest).toString('base64url')}`,
            h.nonce, h.deskPriv),
        answer, 'the hand-made answer is well formed');
  });
});

describe('sizes and forms', () => {
  it('a greeting part of 2000 characters is read, a longer one is not', async () => {
    const pk = await publicText((await newPair(false)).publicKey);
    const nonce = newNonce();
    const json = JSON.stringify({v: 3, nonce, at: AT, ret: DESK, pk});
    // JSON allows spaces: pad the text to 1500 bytes, which is 2000 base64url characters.
    const part = b64(json.replace('{', `{${' '.repeat(1500 - Buffer.byteLength(json))}`));
    assert.equal(part.length, 2000);
    assert.ok(decodeHello(`h=${part}`));
    assert.equal(decodeHello(`h=${part}A`), null);
    const longer = b64(json.replace('{', `{${' '.repeat(1501 - Buffer.byteLength(json))}`));
    assert.equal(decodeHello(`h=${longer}`), null);
    assert.equal(decodeHello(`h=${b64(json)}&x`), null);
    assert.equal(decodeHello(`k=${b64(json)}`), null);
  });

  it('a request or answer over MAX_FRAGMENT is not read', async () => {
    const h = await handOff();
    const [head] = h.fragment.slice(2).split('.');
    const long = 'A'.repeat(MAX_FRAGMENT - head.length - 2);
    assert.equal(`r=${head}.${long}`.length, MAX_FRAGMENT + 1);
    assert.equal(readRequest(`r=${head}.${long}`), null);
    assert.ok(readRequest(`#r=${head}.${long.slice(1)}`), 'exactly MAX_FRAGMENT is read');
    assert.equal(await openResponse(`a=${head}.${long}`, h.nonce, h.deskPriv), null);
  });

  it('encoders throw only their named errors', async () => {
    const h = await handOff();
    const pk = h.deskPk;
    await assert.rejects(
        sealRequest(
            {...h.shown, args: {intents: ['x'.repeat(MAX_FRAGMENT)]}}, h.deskPriv, h.portalPk),
        /^Error: HANDOFF_TOO_LARGE$/);
    await assert.rejects(
        sealResponse({v: 1, nonce: h.nonce, ok: true, data: 'y'.repeat(MAX_FRAGMENT)}, pk),
        /^Error: HANDOFF_TOO_LARGE$/);
    const invalid = [
      () => encodeHello({v: 3, nonce: h.nonce, at: AT, ret: `${DESK}?x`, pk}),
      () => encodeHello({v: 3, nonce: h.nonce, at: 0, ret: DESK, pk}),
      () => encodeKey({v: 3, nonce: 'x', ok: false}),
      () => encodeKey({v: 3, nonce: h.nonce, ok: true, pk: 'short'}),
      () => sealRequest({...h.shown, args: []}, h.deskPriv, h.portalPk),
      () => sealRequest({...h.shown, pc: 'x'.repeat(121), args: {}}, h.deskPriv, h.portalPk),
      // 87 characters that are no point on the curve.
      () => sealRequest({...h.shown, args: {}}, h.deskPriv, 'A'.repeat(87)),
      () => sealResponse({v: 1, nonce: h.nonce, ok: 'yes'}, pk),
      () => sealResponse({v: 1, nonce: h.nonce, ok: true}, 'B'.repeat(87)),
    ];
    for (const make of invalid) {
      await assert.rejects(async () => make(), /^Error: HANDOFF_INVALID$/, make.toString());
    }
  });

  it('the key: refusals keep a clean code, other nonces give nothing', () => {
    const nonce = newNonce();
    const refusal = encodeKey({v: 3, nonce, ok: false, code: 'no-key: Sorry_x'.repeat(5)});
    assert.deepEqual(
        decodeKey(refusal, nonce), {v: 3, nonce, ok: false, code: 'S_S_S_S_S_'.slice(0, 10)});
    assert.equal(decodeKey(refusal, newNonce()), null);
    assert.equal(decodeKey(refusal, undefined), null);
    assert.deepEqual(
        decodeKey(`k=${b64(JSON.stringify({v: 3, nonce, ok: false}))}`, nonce),
        {v: 3, nonce, ok: false, code: ''});
    assert.equal(
        decodeKey(`k=${b64(JSON.stringify({v: 3, nonce, ok: true, pk: 'x'}))}`, nonce), null);
  });

  it('readers never throw on anything', async () => {
    const junk = [
      undefined, null, 5, {}, '', '#', 'h=', 'k=!!', 'r=a.b', 'a=a.b', '#r=..', 'h=\u00e9',
      `r=${b64('{"v":3')}.${b64('x')}`, `a=${b64('[1]')}.AAAA`, `h=${b64('\xff')}`
    ];
    const nonce = newNonce();
    const {privateKey} = await newPair(false);
    for (const fragment of junk) {
      assert.equal(decodeHello(fragment), null);
      assert.equal(decodeKey(fragment, nonce), null);
      assert.equal(readRequest(fragment), null);
      assert.equal(await openResponse(fragment, nonce, privateKey), null);
    }
  });
});

describe('time, codes and pages', () => {
  it('a request is good from 5 s ahead to 2 minutes behind', () => {
    const cases = [
      [AT - AHEAD_MS, ''],
      [AT - AHEAD_MS - 1, 'REQUEST_EXPIRED'],
      [AT + REQUEST_LIFE_MS, ''],
      [AT + REQUEST_LIFE_MS + 1, 'REQUEST_EXPIRED'],
      [NaN, 'REQUEST_EXPIRED'],
      [Infinity, 'REQUEST_EXPIRED'],
    ];
    for (const [now, problem] of cases) assert.equal(requestProblem({at: AT}, now), problem, now);
    assert.equal(requestProblem({at: '1'}, AT), 'REQUEST_EXPIRED');
    assert.equal(requestLeftMs({at: AT}, AT + 20000), 100000);
    assert.equal(requestLeftMs({at: AT}, AT - 3000), REQUEST_LIFE_MS + 3000);
    assert.equal(requestLeftMs({at: AT}, AT + REQUEST_LIFE_MS + 1), 0);
    const request = {
      v: 3,
      op: 'sync',
      nonce: newNonce(),
      code: '123456',
      at: AT,
      pc: 'p',
      ret: DESK,
      pk: 'x',
      args: {a: 1}
    };
    assert.equal(withoutArgs(request, AT + 1000), request);
    assert.deepEqual(withoutArgs(request, AT + REQUEST_LIFE_MS + 1), {...request, args: {}});
  });

  it('codes are six digits, shown in two threes', (t) => {
    t.mock.method(globalThis.crypto, 'getRandomValues', (array) => {
      array[0] = 1000123;
      return array;
    });
    assert.equal(newCode(), '000123');
    assert.equal(showCode('000123'), '000 123');
    for (const bad of ['12345', '1234567', '12a456', 123456, null]) assert.equal(showCode(bad), '');
  });

  it('pages and origins compare as whole texts', () => {
    assert.deepEqual(
        BUNDLED_PAGES,
        ['tavrin-app://localhost/desk/index.html', 'http://tavrin-app.localhost/desk/index.html']);
    for (const page of BUNDLED_PAGES) assert.equal(isBundledPage(page), true);
    for (const page
             of [`${DESK}?a`, `${DESK}#h`, 'tavrin-app://localhost:1/desk/index.html',
                 'TAVRIN-APP://localhost/desk/index.html', 'tavrin-app://localhost/desk/',
                 'http://tavrin-app.localhost:80/desk/index.html']) {
      assert.equal(isBundledPage(page), false, page);
    }
    assert.equal(PORTAL_ORIGINS.length, 1);
    assert.equal(isPortalOrigin(PORTAL_ORIGINS[0]), true);
    assert.equal(isPortalOrigin(`${PORTAL_ORIGINS[0]}/`), false);
    assert.equal(isPortalOrigin(`${PORTAL_ORIGINS[0]}:443`), false);
  });

  it('describeRequest shows a cleaned label, the entries and the code', () => {
    const args = {intents: [1, 2, 3], reenrolled: [4]};
    assert.equal(entriesOf({op: 'sync', args}), 4);
    assert.equal(entriesOf({op: 'sync', args: {intents: 'x', reenrolled: [1]}}), 1);
    assert.equal(entriesOf({op: 'copy', args}), 0);
    const pc = `<b>Front</b> desk\n(03) ডেস্ক২ ${'z'.repeat(90)}`;
    assert.deepEqual(describeRequest({op: 'sync', pc, code: '004512', args}), {
      op: 'sync',
      pc: `bFrontb desk(03) ডেস্ক২ ${'z'.repeat(90)}`.slice(0, 80),
      entries: 4,
      code: '004 512',
    });
    // A Bengali letter keeps its vowel signs and its virama.
    assert.equal(describeRequest({op: 'claim', pc: 'রহিম রিসেপশন (03)'}).pc, 'রহিম রিসেপশন (03)');
  });
});
