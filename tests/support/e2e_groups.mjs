// Lists the groups of a page-test file that each get a ctest entry of their own: one line per
// top-level describe block, "<short name>\t<name pattern>", for node --test --test-name-pattern.
// Nothing is printed (the file is one entry) unless every test of the file sits in such a block
// with a plain text name, so that no test can fall between the entries.
//   node e2e_groups.mjs <file.test.mjs>

import { readFileSync } from 'node:fs';
import { parse } from 'acorn';

const RUNNERS = new Set(['describe', 'suite', 'test', 'it']);

// A call of describe/test/it (or describe.skip and the like).
function runnerCall(node) {
  if (node?.type !== 'CallExpression') return null;
  const callee = node.callee.type === 'MemberExpression' ? node.callee.object : node.callee;
  return callee.type === 'Identifier' && RUNNERS.has(callee.name) ? callee.name : null;
}

// True when a runner is called anywhere inside `node`.
function callsRunner(node) {
  if (!node || typeof node.type !== 'string') return false;
  if (runnerCall(node)) return true;
  return Object.values(node).some((value) =>
    Array.isArray(value) ? value.some(callsRunner) : value && typeof value === 'object' && callsRunner(value),
  );
}

function plainName(arg) {
  if (arg?.type === 'Literal' && typeof arg.value === 'string') return arg.value;
  if (arg?.type === 'TemplateLiteral' && arg.expressions.length === 0) return arg.quasis[0].value.cooked;
  return null;
}

export function groups(source) {
  const program = parse(source, { ecmaVersion: 'latest', sourceType: 'module' });
  const found = [];
  for (const statement of program.body) {
    if (!callsRunner(statement)) continue;
    const call = statement.type === 'ExpressionStatement' ? statement.expression : null;
    const name = runnerCall(call) === 'describe' ? plainName(call.arguments[0]) : null;
    if (name === null || call.callee.type !== 'Identifier') return [];
    found.push(name);
  }
  if (new Set(found).size !== found.length) return [];
  const used = new Set();
  return found.map((name) => {
    let short = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 48).replace(/-$/, '');
    for (let n = 2; used.has(short); n++) short = `${short.replace(/-\d+$/, '')}-${n}`;
    used.add(short);
    // The whole name, each character as itself; one that a CMake list would change (a semicolon,
    // a square bracket, a control character) as any character.
    const pattern = `^${name.replace(/[;[\]\x00-\x1f]/g, '\0').replace(/[\\^$.*+?(){}|/]/g, '\\$&').replace(/\0/g, '.')}$`;
    return [short, pattern];
  });
}

if (process.argv[2]) {
  for (const [short, pattern] of groups(readFileSync(process.argv[2], 'utf8'))) {
    process.stdout.write(`${short}\t${pattern}\n`);
  }
}
