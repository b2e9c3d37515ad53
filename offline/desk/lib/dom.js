// The desk page's element builders, its notice, the cursor, and the buttons of slow work.

import {beginWork, endWork, noticeOn, page, say, screenName} from './page.js';

export const root = document.getElementById('desk');
// The page's own first line, put up again while it loads afresh.
export const OPENING = root.firstElementChild?.cloneNode(true) ?? '';

// Element builders.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) {
    if (typeof value === 'function') {
      node.addEventListener(name.replace(/^on/, ''), value);
    } else if (value === true) {
      node.setAttribute(name, '');
    } else if (value !== false && value !== null && value !== undefined) {
      node.setAttribute(name, String(value));
    }
  }
  for (const child of children.flat()) {
    if (child !== null && child !== undefined && child !== false && child !== '')
      node.append(child);
  }
  return node;
}

export function two(text, cls) {
  return el(
      'span', {class: cls ? `two ${cls}` : 'two'}, el('span', {}, text.en),
      el('span', {lang: 'bn', class: 'bn'}, text.bn));
}

export function button(text, action, variant) {
  return el(
      'button', {type: 'button', class: variant ? `btn ${variant}` : 'btn', onclick: action},
      two(text));
}

export function field(text, control) {
  return el('label', {class: 'field'}, two(text), control);
}

export function input(props = {}) {
  return el('input', {class: 'input', autocomplete: 'off', ...props});
}

export function value(control) {
  return control.value.trim();
}

export function uuid() {
  return crypto.randomUUID().toLowerCase();
}

export function noticeEl(tone, text, role = 'status') {
  return el('div', {class: tone ? `notice ${tone}` : 'notice', role}, two(text));
}

// Notices.

export function paintNotice() {
  const slot = document.getElementById('desk-notice');
  if (!slot) return;
  noticeOn(screenName());
  slot.replaceChildren(page.notice ? noticeEl(page.notice.tone, page.notice.text) : '');
}

// Keyboard first: each screen starts on its first field, or else on its main action.
export function placeFocus() {
  const slip = document.getElementById('desk-slip');
  if (slip) {
    slip.querySelector('.btn.primary')?.focus({preventScroll: true});
    return;
  }
  const shown = root.querySelector(':scope > section, :scope > .screen');
  if (!shown) return;
  // What a closed section holds cannot take the focus; its summary can.
  const seen = (node) => {
    const holder = node.tagName === 'SUMMARY' ? node.parentElement : node;
    return !holder.parentElement.closest('details:not([open])');
  };
  const first = (selector) =>
      [...shown.querySelectorAll(selector)].find((node) => !node.disabled && seen(node));
  const tried = page.triedUserId === null ?
      null :
      shown.querySelector(`form[data-user="${page.triedUserId}"] input`);
  const target = tried ?? first('input, select, textarea') ?? first('.btn.primary') ??
      first('button, a.btn, summary');
  target?.focus({preventScroll: true});
}

// A press that starts slow work shows it is working, and no second press starts it again.
export function busyButton(text, act, action, variant = 'primary') {
  const b = button(text, () => runBusy(act, action), variant);
  b.dataset.act = act;
  return b;
}

export async function runBusy(act, action) {
  if (page.working !== null) return;
  beginWork(act);
  showWorking();
  try {
    await action();
  } finally {
    endWork();
    showWorking();
  }
}

export function showWorking() {
  for (const b of root.querySelectorAll('[data-act]')) {
    const on = b.dataset.act === page.working;
    b.disabled = on;
    if (on)
      b.setAttribute('aria-busy', 'true');
    else
      b.removeAttribute('aria-busy');
  }
}

export function card(heading, ...children) {
  return el('section', {class: 'card'}, el('h2', {}, two(heading)), ...children);
}

export function alertCard(id, heading, ...children) {
  return el(
      'section', {class: 'card', role: 'alertdialog', 'aria-labelledby': id},
      el('h1', {id}, two(heading)), ...children);
}

export function line(text, cls) {
  return el('p', cls ? {class: cls} : {}, two(text));
}

// A notice of the turn-on section is said above the screen without drawing it again: the section
// stays open with what was typed, and the cursor where it was, unless the notice is about a PIN
// (`pin`: its place among the section's fields), which is then selected so that typing replaces it.
export function sayInTurnOn(tone, text, pin = null) {
  say(tone, text);
  paintNotice();
  const section = root.querySelector('details.turn-on');
  if (!section) return;
  section.open = true;
  const field = pin === null ? null : section.querySelectorAll('input')[pin];
  if (!field) return;
  field.focus();
  field.select();
}

export function problem(text) {
  say('bad', text);
  paintNotice();
  window.scrollTo(0, 0);
}
