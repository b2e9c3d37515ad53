// The desk page's modules import one way: no module imports app.js (the start, the render and the
// watchers), no chain of imports comes back to where it began, and every import stands at the
// head of its file. Each module is in the page table the build embeds, or the page would not load.

import {parse} from 'acorn';
import assert from 'node:assert/strict';
import {readdirSync, readFileSync} from 'node:fs';
import {test} from 'node:test';

const LIB = new URL('../../offline/desk/lib/', import.meta.url);
const MODULES = readdirSync(LIB).filter((name) => name.endsWith('.js')).sort();

function importsOf(source) {
  const ast = parse(source, {ecmaVersion: 'latest', sourceType: 'module'});
  const problems = [];
  const from = [];
  let code = false;
  for (const s of ast.body) {
    const source = s.type === 'ImportDeclaration' || (s.type.startsWith('Export') && s.source) ?
        s.source.value :
        null;
    if (s.type === 'ImportDeclaration' && code) problems.push(`an import after code: ${source}`);
    if (s.type !== 'ImportDeclaration') code = true;
    if (source !== null) from.push(source);
  }
  // Imports in code: a dynamic import() is a way around the order as well.
  if (/\bimport\s*\(/.test(source)) problems.push('a dynamic import');
  return {from, problems};
}

// Each module's imports among the desk's own modules, by file name.
function graphOf(sources) {
  const graph = new Map();
  for (const [name, source] of sources) {
    const {from, problems} = importsOf(source);
    const own = from.filter((f) => f.startsWith('./')).map((f) => f.slice(2));
    graph.set(name, {own, problems});
  }
  return graph;
}

// The problems of the graph: an import of app.js, a module that is not there, a cycle.
function graphProblems(graph) {
  const problems = [];
  for (const [name, {own, problems: mine}] of graph) {
    for (const p of mine) problems.push(`${name}: ${p}`);
    for (const to of own) {
      if (to === 'app.js') problems.push(`${name} imports app.js`);
      if (!graph.has(to)) problems.push(`${name} imports ${to}, which is not a desk module`);
    }
  }
  const done = new Set();
  const path = [];
  const visit = (name) => {
    if (path.includes(name)) {
      problems.push(`a cycle: ${[...path.slice(path.indexOf(name)), name].join(' -> ')}`);
      return;
    }
    if (done.has(name) || !graph.has(name)) return;
    path.push(name);
    for (const to of graph.get(name).own) visit(to);
    path.pop();
    done.add(name);
  };
  for (const name of graph.keys()) visit(name);
  return problems;
}

const SOURCES = MODULES.map((name) => [name, readFileSync(new URL(name, LIB), 'utf8')]);

test('the desk modules import one way, app.js from none, every import at the head', () => {
  assert.ok(MODULES.includes('app.js') && MODULES.includes('page.js'), MODULES.join(' '));
  assert.deepEqual(graphProblems(graphOf(SOURCES)), []);
});

test('the check finds an import of app.js, a cycle, a late import and a missing module', () => {
  const planted = (extra) => graphProblems(graphOf([...SOURCES, ...extra]));
  const cases = [
    [[['x.js', "import {render} from './app.js';"]], [/^x\.js imports app\.js$/]],
    [
      [['x.js', "import {y} from './y.js';"], ['y.js', "import {x} from './x.js';"]],
      [/^a cycle: x\.js -> y\.js -> x\.js$/]
    ],
    [[['x.js', "import {x} from './x.js';"]], [/^a cycle: x\.js -> x\.js$/]],
    [
      [
        ['x.js', "import {y} from './y.js';"], ['y.js', "import {z} from './z.js';"],
        ['z.js', "export {x} from './x.js';"]
      ],
      [/^a cycle: x\.js -> y\.js -> z\.js -> x\.js$/]
    ],
    [[['x.js', "const a = 1;\nimport {page} from './page.js';"]], [/^x\.js: an import after code/]],
    [[['x.js', "const m = () => import('./page.js');"]], [/^x\.js: a dynamic import$/]],
    [[['x.js', "import {y} from './nowhere.js';"]], [/^x\.js imports nowhere\.js, which is not/]],
    // Imports of the page's state by every screen are no cycle.
    [[['x.js', "import {page} from './page.js';\nimport {el} from './dom.js';"]], []],
  ];
  for (const [extra, wanted] of cases) {
    const found = planted(extra);
    assert.equal(found.length, wanted.length, `${extra[0][1]}: ${found.join('; ')}`);
    wanted.forEach((pattern, i) => assert.match(found[i], pattern));
  }
});

test('every desk module is in the page table the build embeds', () => {
  const table = readFileSync(new URL('../../cmake/Generated.cmake', import.meta.url), 'utf8');
  const listed = new Set(table.match(/\/desk\/lib\/[a-z_]+\.js/g));
  for (const name of MODULES) assert.ok(listed.has(`/desk/lib/${name}`), name);
});

// The page names every module it loads at once, so that they are fetched side by side rather than
// one level of imports at a time; a module left out would be found only when its importer runs.
test('the page document names every desk module once, for loading side by side', () => {
  const html = readFileSync(new URL('../index.html', LIB), 'utf8');
  const named = [...html.matchAll(/<link rel="modulepreload" href="lib\/([a-z_]+\.js)">/g)].map((m) => m[1]);
  const scripts = [...html.matchAll(/<script type="module" src="lib\/([a-z_]+\.js)"><\/script>/g)].map((m) => m[1]);
  assert.deepEqual(scripts, ['app.js']);
  assert.deepEqual([...named, ...scripts].sort(), MODULES);
  // Every module is reached from app.js, so none is loaded for nothing.
  const graph = graphOf(SOURCES);
  const reached = new Set();
  const visit = (name) => {
    if (reached.has(name)) return;
    reached.add(name);
    for (const to of graph.get(name).own) visit(to);
  };
  visit('app.js');
  assert.deepEqual([...reached].sort(), MODULES);
});
