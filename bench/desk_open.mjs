// The desk page's open time in headless Chromium: a reload until the home screen is painted, at
// 0, 1,000 and 10,000 waiting entries, beside the tree from before the page was split into
// modules, in turns in one browser with the same settings. That tree's offline/ folder is taken
// out of git into a temporary folder for the run and removed after it.
// Run with `node bench/desk_open.mjs`; DESK_OPEN_SIZES and DESK_OPEN_ROUNDS change the defaults.

import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {fileURLToPath} from 'node:url';

import {DESK_URL} from '../tests/e2e/desk-page.mjs';
import {ASHA, seedDesk} from '../tests/e2e/desk-seed.mjs';
import {launchBrowser, PAGES_DIR} from '../tests/e2e/harness.mjs';

import {COPY, fill, loadedUntil, openBenchDesk} from './desk_page.mjs';

const ROOT = fileURLToPath(new URL('../', import.meta.url));
const SIZES = (process.env.DESK_OPEN_SIZES ?? '0,1000,10000').split(',').map(Number);
const ROUNDS = Number(process.env.DESK_OPEN_ROUNDS ?? 9);

const git = (...args) =>
    execFileSync('git', args, {cwd: ROOT, maxBuffer: 256 * 1024 * 1024});

// The split began with the commit that added the page's state module: the tree before it is that
// commit's first parent.
function treeBeforeTheSplit() {
  const added =
      git('log', '--format=%H', '--diff-filter=A', '--', 'offline/desk/lib/page.js').toString();
  const split = added.trim().split('\n').at(-1);
  return git('rev-parse', '--short', `${split}^`).toString().trim();
}

// That tree's offline/ folder, unpacked into a temporary folder: {pages, remove}.
function unpacked(commit) {
  const folder = mkdtempSync(join(tmpdir(), 'tavrin-desk-before-split-'));
  execFileSync('tar', ['-x', '-C', folder], {input: git('archive', commit, 'offline')});
  return {pages: join(folder, 'offline'), remove: () => rmSync(folder, {recursive: true})};
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// A desk of one tree, unlocked with `size` waiting entries, on its home screen.
async function deskOf(browser, pages, size) {
  const desk = await openBenchDesk(browser, pages);
  await desk.page.goto(DESK_URL, {waitUntil: 'load'});
  await desk.page.waitForFunction(() => document.querySelector('#desk .bar') !== null);
  const {secretsOf} = await seedDesk(desk.page, [ASHA], COPY);
  await desk.page.waitForFunction(() => document.querySelector('.screen.home') !== null);
  if (size > 0) await fill(desk.page, size, secretsOf[ASHA.userId]);
  // Once each before the rounds, so that neither is measured on a cold first load.
  await loadedUntil(desk.page, '.screen.home');
  return desk;
}

export async function deskOpen() {
  const before = treeBeforeTheSplit();
  const old = unpacked(before);
  const browser = await launchBrowser();
  try {
    console.log(`desk page open time in Chromium: this tree against ${before} (before the split), ` +
                `${ROUNDS} rounds in turns`);
    for (const size of SIZES) {
      const trees = [
        {name: 'this tree', desk: await deskOf(browser, PAGES_DIR, size), ms: []},
        {name: before, desk: await deskOf(browser, old.pages, size), ms: []},
      ];
      const ratios = [];
      try {
        for (let round = 0; round < ROUNDS; round++) {
          // Each round starts with the other tree, so that neither is always the one after.
          const order = round % 2 === 0 ? trees : [...trees].reverse();
          for (const tree of order) tree.ms.push(await loadedUntil(tree.desk.page, '.screen.home'));
          ratios.push(trees[0].ms.at(-1) / trees[1].ms.at(-1));
        }
      } finally {
        for (const tree of trees) await tree.desk.context.close();
      }
      const [now, then] = trees.map((tree) => median(tree.ms));
      console.log(`${size} waiting entries: reload -> home screen ${now.toFixed(0)} ms, ` +
                  `${then.toFixed(0)} ms before the split (medians); this tree / before: ` +
                  `${median(ratios).toFixed(2)} (median of the rounds' ratios)`);
      console.log(`  this tree ${trees[0].ms.map((ms) => ms.toFixed(0)).join(' ')}`);
      console.log(`  ${before}    ${trees[1].ms.map((ms) => ms.toFixed(0)).join(' ')}`);
    }
  } finally {
    await browser.close();
    old.remove();
  }
}

await deskOpen();
