// Every text the design of the offline desk puts in double quotes, found byte for byte in what the
// desk page and its modules hold. The design is read at run time from TAVRIN_DESIGN (a folder),
// else from the shared folder (TAVRIN_SHARED, else ../shared beside the repository): the Markdown
// files there that hold the desk's sections. Without any such folder the check is skipped.

import assert from 'node:assert/strict';
import {existsSync, readdirSync, readFileSync, statSync} from 'node:fs';
import {join} from 'node:path';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const DESK = join(ROOT, 'offline/desk');

function markdownBelow(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) found.push(...markdownBelow(path));
    else if (name.endsWith('.md')) found.push(path);
  }
  return found;
}

// The design text, or null when no folder to look in is there (a clone on its own): the check is
// then skipped. A folder that is there without the design is a failure.
function designFile() {
  const dirs = [process.env.TAVRIN_DESIGN, process.env.TAVRIN_SHARED, join(ROOT, '../shared')];
  const there = dirs.filter((dir) => dir && existsSync(dir));
  if (there.length === 0) return null;
  for (const dir of there) {
    const file = markdownBelow(dir).find((f) => /^Subsystem: Offline desk\./m.test(readFileSync(f, 'utf8')));
    if (file) return file;
  }
  throw new Error(`the desk's design text is not there (looked in ${there.join(', ')})`);
}

const DESIGN = designFile();
const NO_DESIGN = DESIGN === null &&
    `no shared folder with the desk's design text: name it with TAVRIN_SHARED (or TAVRIN_DESIGN), ` +
        `or put it beside the repository as ../shared`;

// The sections of the offline desk's page: those that name it as their subsystem and one of its
// modules (the native side's texts are the program's, and its own tests hold them).
function deskSections(text) {
  const sections = text.split(/^(?=# )/m);
  return sections.filter((s) => /^Subsystem: Offline desk\./m.test(s) && /`[a-z]+\.js`/.test(s));
}

// A quoted text is one people read: it has a space or a letter outside ASCII (identifiers, row
// names and codes are compared by the modules' own tests).
const isWords = (t) => /\s/.test(t.trim()) || /[^\x00-\x7f]/.test(t);

function quotedTexts(section) {
  const found = [];
  for (const line of section.split('\n')) {
    if (line.startsWith('|')) {
      // A table cell holds one quoted text whole, quotes inside it included.
      for (const cell of line.split('|')) {
        const c = cell.trim();
        const whole = c.length > 1 && c.startsWith('"') && c.endsWith('"') &&
            !/"(?:,| or | and )/.test(c.slice(1, -1));
        if (whole)
          found.push(c.slice(1, -1));
        else
          for (const m of c.matchAll(/"([^"]+)"/g)) found.push(m[1]);
      }
    } else {
      for (const m of line.matchAll(/"([^"]+)"/g)) found.push(m[1]);
    }
  }
  return found.filter(isWords);
}

// The desk's texts as its sources write them: each chain of string literals joined by "+" read as
// one text, a template's ${…} standing for any filled-in value.
const HOLE = '\u0000';

function unescapeJs(body) {
  return body.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|[\s\S])/g, (_, e) => {
    if (e[0] === 'u' && e.length > 1)
      return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16));
    if (e[0] === 'x' && e.length === 3) return String.fromCharCode(parseInt(e.slice(1), 16));
    return {n: '\n', t: '\t', r: '\r', 0: '\0'}[e] ?? e;
  });
}

function sourceTexts() {
  const files = readdirSync(join(DESK, 'lib'))
                    .filter((f) => f.endsWith('.js'))
                    .map((f) => join(DESK, 'lib', f));
  files.push(join(DESK, 'index.html'));
  const literal = String.raw`'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|` +
      '`(?:[^`\\\\]|\\\\[\\s\\S])*`';
  const chain = new RegExp(`(?:${literal})(?:\\s*\\+\\s*(?:${literal}))*`, 'g');
  const one = new RegExp(literal, 'g');
  // NAME.en and NAME.bn of every `NAME = {en: '…', bn: '…'}` (frozen or not) in the modules.
  const named = new Map();
  const pair = new RegExp(
      `(\\w+) = (?:Object\\.freeze\\()?\\{\\s*en: (${literal}),\\s*bn: (${literal})`, 'g');
  for (const file of files) {
    for (const m of readFileSync(file, 'utf8').matchAll(pair)) {
      named.set(`${m[1]}.en`, unescapeJs(m[2].slice(1, -1)));
      named.set(`${m[1]}.bn`, unescapeJs(m[3].slice(1, -1)));
    }
  }
  const texts = [];
  for (const file of files) {
    const source = readFileSync(file, 'utf8');
    if (file.endsWith('.html')) {
      texts.push(source.replace(/<[^>]*>/g, ''));
      for (const m of source.matchAll(/="([^"]*)"/g)) texts.push(m[1]);
      continue;
    }
    for (const m of source.matchAll(chain)) {
      const parts = [...m[0].matchAll(one)].map(([lit]) => {
        const body = lit.slice(1, -1);
        if (lit[0] !== '`') return unescapeJs(body);
        // A text put together from one of the modules' own two-language texts stands with it.
        return unescapeJs(body).replace(
            /\$\{(?:[^{}]|\{[^{}]*\})*\}/g, (hole) => named.get(hole.slice(2, -1).trim()) ?? HOLE);
      });
      texts.push(parts.join(''));
    }
  }
  return texts;
}

// A design text with {placeholders} matches a source text where each placeholder stands as a hole
// or as any value written in.
function matcher(text) {
  const pieces = text.split(/\{[^{}]+\}/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp(pieces.join('(?:[^\\u0000]*?\\u0000[^\\u0000]*?|[^\\u0000]*?)'), 'u');
}

// A service the design names on macOS and Windows reads as its Linux counterpart; every other
// word stays as the design writes it.
const LINUX_WORDS = [
  ['(the Keychain on a Mac, Windows data protection on Windows)', '(the system keyring)'],
  ['(ম্যাকে কিচেইন, উইন্ডোজে উইন্ডোজ ডেটা প্রোটেকশন)', '(সিস্টেমের কিরিং)'],
  ["(Keychain Access on a Mac; on Windows, the app's own data folder)",
   "(Passwords and Keys, the system keyring's own app)"],
  ['(ম্যাকে Keychain Access; উইন্ডোজে অ্যাপের নিজস্ব ডেটা ফোল্ডার)', '(Passwords and Keys, সিস্টেমের কিরিংয়ের নিজের অ্যাপ)'],
];
const onLinux = (t) => LINUX_WORDS.reduce((text, [theirs, ours]) => text.replaceAll(theirs, ours), t);

test('every quoted desk text stands byte for byte in the desk page or its modules', {skip: NO_DESIGN}, () => {
  const sections = deskSections(readFileSync(DESIGN, 'utf8'));
  assert.ok(sections.length >= 6, `found ${sections.length} desk sections`);
  const wanted = [...new Set(sections.flatMap(quotedTexts).map(onLinux))];
  assert.ok(wanted.length > 150, `found only ${wanted.length} quoted texts`);
  const held = sourceTexts();
  const missing = wanted.filter((t) => {
    const m = matcher(t);
    return !held.some((h) => h.includes(t) || m.test(h));
  });
  assert.deepEqual(missing, []);
});
