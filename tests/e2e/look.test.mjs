// The look of the built-in pages: colour schemes, reduced motion, sizes; screenshots of each main
// state go to the test's own folder (TAVRIN_TEST_OUTPUT, else a new temporary one) for a
// person to look at.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fixture, openPage, LIMIT } from './harness.mjs';

let shots;
async function outputDir() {
  if (!shots) {
    const base = process.env.TAVRIN_TEST_OUTPUT;
    shots = base ? join(base, 'look') : await mkdtemp(join(tmpdir(), 'tavrin-look-'));
    await mkdir(shots, { recursive: true });
  }
  return shots;
}

let fx;
before(async () => {
  fx = await fixture();
});
after(async () => {
  await fx.close();
});

const HOSPITAL = 'https://hospital.tavrin.net';
const OFFLINE = { portal: HOSPITAL, name: 'Tavrin Hospital', path: '/', mode: 'offline' };

const TOKENS = {
  light: {
    canvas: '#eef4f3', surface: '#ffffff', line: '#d9e5e3', ink: '#0c1e1c', 'ink-2': '#31504c',
    'ink-3': '#547069', 'teal-100': '#e7f8f5', accent: '#0f766e', 'accent-hover': '#115e59',
    'accent-ink': '#ffffff',
  },
  dark: {
    canvas: '#06100f', surface: '#0e1c1a', line: '#1f3531', ink: '#e8f2f0', 'ink-2': '#adc4bf',
    'ink-3': '#77918b', 'teal-100': '#0d2724', accent: '#5cc4b8', 'accent-hover': '#78d3c8',
    'accent-ink': '#04140f',
  },
};
const rgb = (hex) =>
  `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

// The faces Chromium really drew the text of each node with (face -> glyphs), as its DevTools
// protocol reports them.
async function drawnFaces(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
  const nodes = [];
  for (const nodeId of nodeIds) {
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId });
    nodes.push({ html: outerHTML, faces: Object.fromEntries(fonts.map((f) => [f.familyName, f.glyphCount])) });
  }
  await cdp.detach();
  return nodes;
}

describe('light, dark and motion', () => {
  test('light and dark follow the system setting on both pages', LIMIT, async () => {
    for (const file of ['index.html', 'choose.html']) {
      for (const scheme of ['light', 'dark']) {
        const view = await openPage(fx, file, OFFLINE, { colorScheme: scheme });
        const got = await view.page.evaluate((names) => {
          const root = getComputedStyle(document.documentElement);
          return {
            tokens: Object.fromEntries(names.map((n) => [n, root.getPropertyValue(`--${n}`).trim()])),
            canvas: root.backgroundColor,
            attachment: root.backgroundAttachment,
            ink: getComputedStyle(document.body).color,
            scheme: document.querySelector('meta[name="color-scheme"]').content,
          };
        }, Object.keys(TOKENS[scheme]));
        const label = `${file} ${scheme}`;
        assert.deepEqual(got.tokens, TOKENS[scheme], label);
        assert.equal(got.canvas, rgb(TOKENS[scheme].canvas), label);
        assert.equal(got.ink, rgb(TOKENS[scheme].ink), label);
        assert.match(got.attachment, /^fixed/, label);
        assert.equal(got.scheme, 'light dark', label);
        await view.close();
      }
    }
  });

  test('with reduced motion the card does not rise and nothing fades', LIMIT, async () => {
    for (const [motion, card, fade] of [
      ['no-preference', 'rise', '0.24s'],
      ['reduce', 'none', '0s'],
    ]) {
      const view = await openPage(fx, 'index.html', OFFLINE, { reducedMotion: motion });
      const got = await view.page.evaluate(() => ({
        card: getComputedStyle(document.getElementById('card')).animationName,
        cardDuration: getComputedStyle(document.getElementById('card')).animationDuration,
        fade: getComputedStyle(document.getElementById('opening')).transitionDuration,
        button: getComputedStyle(document.getElementById('retry')).transitionDuration,
      }));
      assert.equal(got.card, card, motion);
      assert.equal(got.fade, fade, motion);
      if (motion === 'reduce') assert.match(got.button, /^0s(, 0s)*$/);
      else assert.equal(got.cardDuration, '0.48s');
      await view.close();
    }
  });

  // The page turns the spinner itself, a step at a time, so a waiting page repaints a few times a
  // second and not at the display's rate; nothing animates it.
  test('the spinner steps only while the opening line shows, and never with reduced motion', LIMIT, async () => {
    const START = { ...OFFLINE, mode: 'start' };
    const spinner = (view) =>
      view.page.evaluate(() => {
        const s = document.querySelector('.spinner');
        return {
          step: s.dataset.step ?? '0',
          transform: getComputedStyle(s).transform,
          animations: s.getAnimations().length,
        };
      });
    for (const motion of ['no-preference', 'reduce']) {
      const view = await openPage(fx, 'index.html', START, {
        reducedMotion: motion,
        portal: { heads: 'hold' },
      });
      await view.page.clock.runFor(600);
      assert.equal(await view.state(), 'opening', motion);
      const seen = [];
      for (let i = 0; i < 9; i += 1) {
        seen.push(await spinner(view));
        await view.page.clock.runFor(500);
      }
      if (motion === 'reduce') {
        assert.ok(seen.every((s) => s.step === '0' && s.transform === 'none'), JSON.stringify(seen));
      } else {
        assert.deepEqual(
          seen.map((s) => s.step),
          ['0', '1', '2', '3', '4', '5', '6', '7', '0'],
        );
        assert.equal(new Set(seen.slice(0, 8).map((s) => s.transform)).size, 8);
      }
      assert.ok(seen.every((s) => s.animations === 0), motion);

      // The check fails: the card shows and the spinner stands still.
      await view.portal.release('fail');
      assert.notEqual(await view.state(), 'opening');
      const stopped = (await spinner(view)).step;
      await view.page.clock.runFor(1000);
      assert.equal((await spinner(view)).step, stopped, motion);
      await view.close();
    }
  });
});

describe('text, sizes and the smallest window', () => {
  test('sizes of text, card, buttons and footer', LIMIT, async () => {
    const view = await openPage(fx, 'index.html', OFFLINE, { mark: '1' });
    const got = await view.page.evaluate(() => {
      const css = (sel) => getComputedStyle(document.querySelector(sel));
      const logo = document.querySelector('.logo');
      return {
        body: [css('body').fontSize, css('body').lineHeight, css('body').userSelect],
        product: [css('#product').fontSize, css('#product').fontWeight],
        title: [css('.card-title').fontSize, css('.card-title').fontWeight],
        card: [css('#card').maxWidth, css('#card').borderRadius, css('#card').backdropFilter],
        retry: [css('#retry').minHeight, css('#retry').borderRadius],
        desk: [css('#desk').minHeight, css('#desk').backgroundColor, css('#desk').borderStyle],
        widths: ['retry', 'desk'].map((id) => document.getElementById(id).offsetWidth),
        inner: document.querySelector('.actions').clientWidth,
        glyph: [css('.glyph').width, css('.glyph').height, css('.icon-cloud-off').width],
        icons: [...document.querySelectorAll('.icon')].map((i) => getComputedStyle(i).display),
        footer: [css('.footer').fontSize, document.querySelector('.footer').textContent],
        logo: [logo.width, logo.height, logo.naturalWidth, logo.naturalHeight],
        fonts: css('body').fontFamily,
      };
    });
    assert.deepEqual(got.body, ['15px', '22.5px', 'none']);
    assert.deepEqual(got.product, ['17px', '650']);
    assert.deepEqual(got.title, ['22px', '700']);
    assert.deepEqual(got.card, ['440px', '18px', 'blur(22px)']);
    assert.deepEqual(got.retry, ['44px', '12px']);
    assert.deepEqual(got.desk, ['44px', 'rgba(0, 0, 0, 0)', 'solid']);
    assert.deepEqual(got.widths, [got.inner, got.inner]);
    assert.deepEqual(got.glyph, ['44px', '44px', '22px']);
    assert.deepEqual(got.icons, ['none', 'block', 'none']);
    assert.deepEqual(got.footer, ['12px', '© 2026 Tavrin Health Network Ltd. · support@tavrin.net']);
    assert.deepEqual(got.logo, [64, 64, 256, 256]);
    for (const font of ['"Kohinoor Bangla"', '"Bangla Sangam MN"', '"Nirmala UI"', 'Vrinda']) {
      assert.ok(got.fonts.includes(font), font);
    }
    await view.close();
  });

  test('English is drawn in a Latin face and Bengali in the Bengali face', LIMIT, async () => {
    const cases = [
      ['index.html', '#title-en', '.footer', '[lang="bn"]'],
      ['choose.html', '.choice-name', '.footer', '[lang="bn"]'],
    ];
    for (const [file, english, footer, bengali] of cases) {
      const view = await openPage(fx, file, OFFLINE);
      await view.page.evaluate(() => document.fonts.ready);
      for (const selector of [english, footer]) {
        const nodes = await drawnFaces(view.page, selector);
        assert.ok(nodes.length > 0, `${file} ${selector}`);
        for (const { html, faces } of nodes) {
          assert.ok(Object.keys(faces).length > 0, html);
          assert.ok(!Object.keys(faces).some((f) => /bengali|bangla/i.test(f)), `${html}: ${Object.keys(faces)}`);
        }
      }
      // Lohit Bengali has no middle dot: only that falls through to the next face.
      // Nodes not on show draw nothing.
      const shown = (await drawnFaces(view.page, bengali)).filter((n) => Object.keys(n.faces).length);
      assert.ok(shown.length > 0, file);
      for (const { html, faces } of shown) {
        const { 'Lohit Bengali': own = 0, ...others } = faces;
        assert.ok(own > 0, html);
        const dots = (html.match(/\u00b7/g) ?? []).length;
        assert.ok(Object.values(others).reduce((a, b) => a + b, 0) <= dots, `${html}: ${JSON.stringify(faces)}`);
      }
      await view.close();
    }
  });

  test('both pages are English documents with the Bengali marked, no referrer', LIMIT, async () => {
    for (const file of ['index.html', 'choose.html']) {
      const view = await openPage(fx, file, OFFLINE);
      const got = await view.page.evaluate(() => {
        const bengali = /[\u0980-\u09ff]/;
        const unmarked = [];
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          if (bengali.test(n.data) && n.parentElement.closest('[lang]').lang !== 'bn') {
            unmarked.push(n.data);
          }
        }
        return {
          lang: document.documentElement.lang,
          referrer: document.querySelector('meta[name="referrer"]').content,
          viewport: document.querySelector('meta[name="viewport"]').content,
          unmarked,
        };
      });
      assert.equal(got.lang, 'en');
      assert.equal(got.referrer, 'no-referrer');
      assert.match(got.viewport, /width=device-width/);
      assert.deepEqual(got.unmarked, [], file);
      await view.close();
    }
  });

  // The smallest main window leaves a view of 1024 by 675 under the menu bar: every card, with the
  // desk link where it shows, and the footer fit it without scrolling.
  test('at the smallest window each card and the footer fit without scrolling', LIMIT, async () => {
    const cases = [
      { name: 'unreachable', file: 'index.html', params: OFFLINE, mark: '1' },
      { name: 'offline', file: 'index.html', params: OFFLINE, mark: '1', offline: true },
      { name: 'server', file: 'index.html', params: { ...OFFLINE, portal: 'https://intranet:8443', own: '1' } },
      { name: 'slow', file: 'index.html', params: { ...OFFLINE, mode: 'start' }, mark: '1', slow: true },
      { name: 'choose', file: 'choose.html', params: OFFLINE },
    ];
    for (const c of cases) {
      const view = await openPage(fx, c.file, c.params, {
        mark: c.mark,
        viewport: { width: 1024, height: 675 },
        portal: { heads: 'fail' },
      });
      if (c.offline) {
        await view.setOffline(true);
        await view.portal.quiet();
      }
      if (c.slow) {
        view.portal.heads = 'answer';
        await view.page.click('#retry');
        await view.opened();
        await view.advance(25000, 1000);
      }
      await view.page.evaluate(() => document.fonts.ready);
      const got = await view.page.evaluate(() => ({
        state: document.body.dataset.state,
        desk: document.getElementById('desk') ? !document.getElementById('desk').hidden : null,
        scroll: document.documentElement.scrollHeight,
        footer: document.querySelector('.footer').getBoundingClientRect().bottom,
        height: innerHeight,
      }));
      assert.equal(got.state, c.name, c.name);
      if (c.mark) assert.equal(got.desk, true, `${c.name}: the desk link shows`);
      assert.ok(got.scroll <= got.height && got.footer <= got.height, `${c.name}: ${JSON.stringify(got)}`);
      await view.page.screenshot({ path: join(await outputDir(), `${c.name}-1024x675.png`), animations: 'disabled' });
      await view.close();
    }
  });
});

describe('screenshots', () => {
  test('screenshots of each main state', LIMIT, async () => {
    const shots = [
      {
        name: 'opening-light',
        file: 'index.html',
        params: { ...OFFLINE, mode: 'start' },
        hold: true,
      },
      { name: 'unreachable-desk-light', file: 'index.html', params: OFFLINE, mark: '1' },
      { name: 'offline-dark', file: 'index.html', params: OFFLINE, scheme: 'dark', offline: true },
      { name: 'slow-light', file: 'index.html', params: { ...OFFLINE, mode: 'start' }, slow: true },
      {
        name: 'server-dark',
        file: 'index.html',
        params: { ...OFFLINE, portal: 'https://intranet:8443', own: '1' },
        scheme: 'dark',
      },
      { name: 'choose-light', file: 'choose.html', params: OFFLINE },
      { name: 'choose-dark', file: 'choose.html', params: OFFLINE, scheme: 'dark' },
      { name: 'choose-narrow', file: 'choose.html', params: OFFLINE, width: 480 },
      { name: 'choose-clicked-light', file: 'choose.html', params: OFFLINE, choose: true },
    ];
    for (const shot of shots) {
      const view = await openPage(fx, shot.file, shot.params, {
        colorScheme: shot.scheme ?? 'light',
        mark: shot.mark,
        viewport: { width: shot.width ?? 1024, height: 760 },
        portal: { heads: shot.hold ? 'hold' : 'fail' },
      });
      if (shot.hold) await view.page.clock.runFor(600);
      if (shot.offline) {
        await view.setOffline(true);
        await view.portal.quiet();
      }
      if (shot.slow) {
        view.portal.heads = 'answer';
        await view.page.click('#retry');
        await view.opened();
        await view.advance(25000, 1000);
        assert.equal(await view.state(), 'slow');
      }
      if (shot.choose) {
        await view.page.click('#choose-network');
        await view.page.clock.runFor(0);
        await view.page.mouse.move(0, 0);
      }
      await view.page.screenshot({ path: join(await outputDir(), `${shot.name}.png`), animations: 'disabled' });
      await view.close();
    }
  });
});
