// Each desk module keeps everything of its own that changes in one object (the page's `page`, or a
// module's `state`), written only by the functions of its state section (the transitions). This
// reads every module with a real parser and refuses a module-level `let` or `var`, a write to the
// object outside the transitions, a field the object does not declare, and any write to the
// module's other top-level names, imported ones included.

import {parse} from 'acorn';
import assert from 'node:assert/strict';
import {readdirSync, readFileSync} from 'node:fs';
import {test} from 'node:test';

const LIB = new URL('../../offline/desk/lib/', import.meta.url);
const MODULES = readdirSync(LIB).filter((name) => name.endsWith('.js')).sort();
const source = (name) => readFileSync(new URL(name, LIB), 'utf8');
const PAGE = source('page.js');
// The names a module's state object may have.
const STATE_NAMES = new Set(['page', 'state']);

const FUNCTIONS = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression']);
// Methods that change the array, map or set they are called on.
const MUTATORS = new Set([
  'push',
  'pop',
  'shift',
  'unshift',
  'splice',
  'sort',
  'reverse',
  'fill',
  'copyWithin',
  'set',
  'add',
  'delete',
  'clear',
]);
// Functions that change their first argument.
const CHANGERS = new Map([
  ['Object', new Set(['assign', 'defineProperty', 'defineProperties', 'setPrototypeOf'])],
  ['Reflect', new Set(['set', 'defineProperty', 'deleteProperty', 'setPrototypeOf'])],
]);

function children(node) {
  const out = [];
  for (const [key, value] of Object.entries(node)) {
    if (key === 'loc') continue;
    for (const child of Array.isArray(value) ? value : [value]) {
      if (child && typeof child.type === 'string') out.push([key, child]);
    }
  }
  return out;
}

// What a pattern writes: each Identifier, or member chain in an assignment's pattern.
function patternTargets(pattern, out = []) {
  if (!pattern) return out;
  if (pattern.type === 'Identifier' || pattern.type === 'MemberExpression')
    out.push(pattern);
  else if (pattern.type === 'ObjectPattern')
    for (const p of pattern.properties)
      patternTargets(p.type === 'RestElement' ? p.argument : p.value, out);
  else if (pattern.type === 'ArrayPattern')
    for (const e of pattern.elements) patternTargets(e, out);
  else if (pattern.type === 'AssignmentPattern')
    patternTargets(pattern.left, out);
  else if (pattern.type === 'RestElement')
    patternTargets(pattern.argument, out);
  return out;
}

// The names a declaration's pattern binds (it holds only identifiers).
function patternNames(pattern, out = []) {
  for (const target of patternTargets(pattern)) out.push(target.name);
  return out;
}

// `var` names of a function body, not counting nested functions.
function varNames(node, out = []) {
  if (node.type === 'VariableDeclaration' && node.kind === 'var')
    for (const d of node.declarations) patternNames(d.id, out);
  for (const [, child] of children(node))
    if (!FUNCTIONS.has(child.type)) varNames(child, out);
  return out;
}

function blockNames(statements) {
  const out = [];
  for (const statement of statements) {
    const s = statement.type.startsWith('Export') ? statement.declaration : statement;
    if (!s) continue;
    if (s.type === 'VariableDeclaration' && s.kind !== 'var')
      for (const d of s.declarations) patternNames(d.id, out);
    else if ((s.type === 'FunctionDeclaration' || s.type === 'ClassDeclaration') && s.id)
      out.push(s.id.name);
    else if (s.type === 'ImportDeclaration')
      for (const sp of s.specifiers) out.push(sp.local.name);
  }
  return out;
}

function scopeOf(node) {
  if (FUNCTIONS.has(node.type)) {
    const names = new Set([...varNames(node.body), 'arguments']);
    for (const p of node.params)
      for (const n of patternNames(p)) names.add(n);
    if (node.type === 'FunctionExpression' && node.id) names.add(node.id.name);
    return names;
  }
  if (node.type === 'BlockStatement' || node.type === 'StaticBlock')
    return new Set(blockNames(node.body));
  if (node.type === 'SwitchStatement')
    return new Set(blockNames(node.cases.flatMap((c) => c.consequent)));
  if (node.type === 'CatchClause') return new Set(patternNames(node.param));
  if (node.type === 'ClassExpression' && node.id) return new Set([node.id.name]);
  if (/^For(In|Of)?Statement$/.test(node.type)) {
    const d = node.type === 'ForStatement' ? node.init : node.left;
    if (d?.type === 'VariableDeclaration' && d.kind !== 'var')
      return new Set(d.declarations.flatMap((x) => patternNames(x.id)));
  }
  return null;
}

// Positions where an identifier names no binding.
function notAReference(parent, key) {
  return (parent.type === 'MemberExpression' && key === 'property' && !parent.computed) ||
      (/^(Property|MethodDefinition|PropertyDefinition)$/.test(parent.type) && key === 'key' &&
       (!parent.computed || parent.shorthand)) ||
      (/^(LabeledStatement|BreakStatement|ContinueStatement)$/.test(parent.type) &&
       key === 'label') ||
      (parent.type === 'ImportSpecifier' && key === 'imported') ||
      (parent.type === 'ExportSpecifier' && key === 'exported') || parent.type === 'MetaProperty';
}

// The identifier a member chain starts from, or null (a call or `this` at its root).
function rootOf(node) {
  let at = node;
  while (at.type === 'MemberExpression') at = at.object;
  return at.type === 'Identifier' ? at : null;
}

// Every problem of the module's state in `source`, as readable lines.
function stateProblems(source) {
  const comments = [];
  const ast = parse(
      source, {ecmaVersion: 'latest', sourceType: 'module', locations: true, onComment: comments});
  const problems = [];
  const at = (node) => `line ${node.loc.start.line}`;

  for (const statement of ast.body) {
    const s = statement.type.startsWith('Export') ? statement.declaration : statement;
    if (s?.type === 'VariableDeclaration' && s.kind !== 'const') {
      problems.push(`module-level ${s.kind} ${patternNames(s.declarations[0].id)[0]} (${at(s)})`);
    }
  }

  // Each top-level statement, an exported declaration as the declaration itself.
  const declarations = ast.body.map((s) => (s.type === 'ExportNamedDeclaration' && s.declaration) || s);
  const stateDecl = declarations.find(
      (s) => s.type === 'VariableDeclaration' && s.kind === 'const' &&
          s.declarations.some((d) => STATE_NAMES.has(d.id.name)));
  const declarator = stateDecl?.declarations.find((d) => STATE_NAMES.has(d.id.name));
  // A module without a state object writes none of its top-level names.
  const stateName = declarator?.id.name ?? null;
  const literal = declarator?.init;
  if (stateName && literal?.type !== 'ObjectExpression')
    return [...problems, `no \`const ${stateName} = {...}\` at the top level`];
  const fields = new Set();
  for (const p of literal?.properties ?? []) {
    if (p.type !== 'Property' || p.computed || p.kind !== 'init' || p.key.type !== 'Identifier') {
      problems.push(`the ${stateName} object has a field that is not a plain name (${at(p)})`);
    } else {
      fields.add(p.key.name);
    }
  }
  // The transitions: the functions declared after the state object, up to the next section.
  const transitions = new Set();
  if (stateName) {
    const sectionEnd = comments.find((c) => c.start > stateDecl.end && /^ ---- /.test(c.value));
    if (!sectionEnd) return [...problems, `no section begins after the ${stateName} state`];
    for (const s of declarations) {
      if (s.type === 'FunctionDeclaration' && s.start > stateDecl.end && s.end < sectionEnd.start)
        transitions.add(s.id.name);
    }
  }

  const topNames = new Set([...blockNames(ast.body), ...varNames(ast)]);
  const writer = (holder) => (holder.type === 'FunctionDeclaration' ? holder.id.name : null);
  const written = (target, holder, how) => {
    const root = rootOf(target);
    if (!root || !root.topLevel) return;
    if (root.name === stateName && target !== root) {
      if (!transitions.has(writer(holder)))
        problems.push(`${stateName}.${root.field} ${how} outside the transitions (${at(target)}, in ${
            writer(holder) ?? 'the top level'})`);
    } else {
      problems.push(`top-level ${root.name} ${how} (${at(target)})`);
    }
  };

  const walk = (node, parent, key, scopes, holder) => {
    if (node.type === 'Identifier') {
      if (notAReference(parent, key) || scopes.some((s) => s.has(node.name)) ||
          !topNames.has(node.name))
        return;
      node.topLevel = true;
      if (node.name !== stateName) return;
      if (parent.type !== 'MemberExpression' || parent.object !== node || parent.computed) {
        if (!(parent.type === 'VariableDeclarator' && parent.id === node))
          problems.push(`${stateName} used other than by a field's name (${at(node)})`);
      } else if (!fields.has(parent.property.name)) {
        problems.push(`${stateName}.${parent.property.name} is not a field of the ${
            stateName} object (${at(node)})`);
      } else {
        node.field = parent.property.name;
      }
      return;
    }
    const own = scopeOf(node);
    const inner = own ? [...scopes, own] : scopes;
    for (const [k, child] of children(node)) walk(child, node, k, inner, holder ?? node);
    // After the walk, each identifier knows whether it is a top-level name.
    if (node.type === 'AssignmentExpression') {
      for (const t of patternTargets(node.left)) written(t, holder ?? node, 'assigned');
    } else if (node.type === 'UpdateExpression') {
      written(node.argument, holder ?? node, 'changed');
    } else if (node.type === 'UnaryExpression' && node.operator === 'delete') {
      written(node.argument, holder ?? node, 'deleted');
    } else if (
        (node.type === 'ForInStatement' || node.type === 'ForOfStatement') &&
        node.left.type !== 'VariableDeclaration') {
      for (const t of patternTargets(node.left)) written(t, holder ?? node, 'assigned');
    } else if (
        node.type === 'CallExpression' && node.callee.type === 'MemberExpression' &&
        !node.callee.computed) {
      const {object, property} = node.callee;
      // A bare state object is refused above, whatever it is handed to.
      const bare = (target) => target.type === 'Identifier' && target.name === stateName;
      if (MUTATORS.has(property.name) && !bare(object)) {
        written(object, holder ?? node, `changed by ${property.name}()`);
      }
      const first = node.arguments[0];
      if (object.type === 'Identifier' && CHANGERS.get(object.name)?.has(property.name) && first &&
          !bare(first)) {
        written(first, holder ?? node, `changed by ${object.name}.${property.name}()`);
      }
    }
  };
  for (const s of declarations) walk(s, ast, 'body', [], null);
  return problems;
}

test('every desk module keeps its state in its one object, written only through the transitions', () => {
  assert.ok(MODULES.includes('page.js') && MODULES.includes('store.js'), MODULES.join(' '));
  for (const name of MODULES) assert.deepEqual(stateProblems(source(name)), [], name);
  // The page's state is its `page` object.
  assert.ok(/^export const page = \{/m.test(PAGE));
});

test('the check finds each way around it, and nothing in strings, comments or local names', () => {
  // Planted at the end of a module, after every section: page.js unless the case names another.
  const planted = (code, name = 'page.js') => stateProblems(`${source(name)}\n${code}\n`);
  const cases = [
    ['let late = 0;', [/^module-level let late/]],
    ['var late = 0;', [/^module-level var late/]],
    ['export let late = 0;', [/^module-level let late/]],
    [
      'function planted() { page.view = "outbox"; }',
      [/^page\.view assigned outside the transitions .*in planted/]
    ],
    ['function planted() { page.runs += 1; }', [/^page\.runs assigned outside/]],
    ['function planted() { page.runs++; }', [/^page\.runs changed outside/]],
    ['function planted() { page.wiping.saved = true; }', [/^page\.wiping assigned outside/]],
    ['function planted() { ({a: page.me} = {a: null}); }', [/^page\.me assigned outside/]],
    ['function planted() { page.people.push({}); }', [/^page\.people changed by push\(\) outside/]],
    ['function planted() { delete page.copy.valid_until; }', [/^page\.copy deleted outside/]],
    [
      'function planted() { Object.assign(page.device, {}); }',
      [/^page\.device changed by Object\.assign/]
    ],
    ['function planted() { Object.assign(page, {view: "home"}); }', [/^page used other than/]],
    ['const alias = page;', [/^page used other than/]],
    ['function planted() { return page.vew; }', [/^page\.vew is not a field/]],
    ['function planted() { return page["view"]; }', [/^page used other than/]],
    [
      'setTimeout(() => { page.leaving = false; });',
      [/^page\.leaving assigned outside .*the top level/]
    ],
    ['function planted() { SHELL.tryAgain = null; }', [/^top-level SHELL assigned/], 'words.js'],
    [
      'function planted() { PIN_PROBLEMS.extra = W("", ""); }', [/^top-level PIN_PROBLEMS assigned/],
      'words.js'
    ],
    [
      'function planted() { VITAL_NUMBERS.push([]); }', [/^top-level VITAL_NUMBERS changed by push/],
      'form_words.js'
    ],
    ['function planted() { boot = null; }', [/^top-level boot assigned/], 'app.js'],
    // Another module reads the page and never writes it, nor any name it imports.
    ['function planted() { page.view = "outbox"; }', [/^top-level page assigned/], 'screens.js'],
    ['function planted() { page.people.push({}); }', [/^top-level page changed by push/], 'app.js'],
    ['function planted() { SHELL.tryAgain = null; }', [/^top-level SHELL assigned/], 'app.js'],
    // A module's own `state` is held to the same rules.
    [
      'function planted() { state.kept = null; }',
      [/^state\.kept assigned outside the transitions .*in planted/], 'store_outbox.js'
    ],
    [
      'function planted() { state.underWay.txs.clear(); }',
      [/^state\.underWay changed by clear\(\) outside/], 'store_rows.js'
    ],
    ['function planted() { return state.kep; }', [/^state\.kep is not a field/], 'store_rows.js'],
    [
      'function planted() { state.keyIndex.set([], {}); }', [/^state\.keyIndex changed by set/],
      'outbox.js'
    ],
    // Not writes to the state: each must pass.
    ['// let late = 0; page.view = "x";', []],
    ['const said = "let late = 0; page.view = 1";', []],
    ['function planted() { let view = 1; view += 1; return view; }', []],
    ['function planted(page) { page.view = 1; }', []],
    ['function planted() { const page = {}; page.view = 1; }', []],
    ['function planted() { for (let i = 0; i < 2; i += 1) page.people.slice(i); }', []],
    ['function planted() { return [...page.people].sort(); }', []],
  ];
  for (const [code, wanted, name] of cases) {
    const found = planted(code, name);
    assert.equal(found.length, wanted.length, `${code}: ${found.join('; ')}`);
    wanted.forEach((pattern, i) => assert.match(found[i], pattern, code));
  }
  // A transition may write; moved below the section's end it may not.
  const transition = '\nexport function clearNotice() {\n  page.notice = null;\n}\n';
  assert.ok(PAGE.includes(transition));
  const moved = PAGE.replace(transition, '\n') + transition;
  assert.deepEqual(
      stateProblems(moved).map((p) => p.replace(/ \(line \d+, /, ' (')),
      ['page.notice assigned outside the transitions (in clearNotice)']);
});
