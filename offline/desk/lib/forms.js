// The entry forms, the save of an entry, and the provisional slip.

import {billProblem, billTotal, lineFrom, taka, wireLines} from './cash.js';
import {dhakaDay, dhakaStamp} from './clock.js';
import {busyButton, button, el, field, input, noticeEl, placeFocus, problem, root, two, uuid, value} from './dom.js';
import {ACVPU, AGE_DIGITS, CONSENTS, DATE_PLACEHOLDER, DUPLICATE_QUESTION, FIND_PLACEHOLDER, FORM_WORDS, given, OXYGEN, PRIORITIES, SEXES, VITAL_NUMBERS, WALK_IN_PLACEHOLDER} from './form_words.js';
import {PROVISIONAL_MARK, typedDate, typedNumber} from './numbers.js';
import {realNumber, stage} from './outbox.js';
import {beginEntering, changed, endEntering, enterScreen, page, say, setOutbox, unlockRunOut} from './page.js';
import {WORKS} from './policy.js';
import {homeScreen} from './screens.js';
import {findPatients, likelyDuplicates} from './search.js';
import {remember, tick} from './session.js';
import {saveOutbox, takeNumber} from './store.js';

function chars(text) {
  return [...text].length;
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function textOr(value, fallback = '') {
  return value === undefined || value === null ? fallback : String(value);
}

function choice(options, props = {}) {
  return el(
      'select', {class: 'input', ...props},
      ...options.map(([v, text]) => el('option', {value: v}, text)));
}

const nextNumber = (series) => takeNumber(series, page.device.deviceNo);

async function enter(kind, body, label, slip) {
  // Shown again from the back/forward cache, the page saves onto what it has read again.
  await page.rereading;
  if (page.me === null || page.outbox === null || page.device === null || page.wiping !== null)
    return;
  tick();
  if (unlockRunOut()) {
    changed();
    return;
  }
  if (page.clockSuspect) {
    say('bad', FORM_WORDS.clockChanged);
    changed();
    return;
  }
  const who = {userId: page.me.userId, userKeyHex: page.me.secrets.userKey};
  const staged = await stage(page.outbox, who, kind, body, label, new Date(), uuid());
  // Only a saved outbox is the page's: a failed save leaves nothing behind to be saved later. The
  // outbox saved is what the store holds, with what another page of the desk saved meanwhile.
  setOutbox(await saveOutbox(
      staged.outbox, {userId: page.me.userId, dataKey: page.me.secrets.dataKey}, staged.change));
  void remember();
  say('ok', FORM_WORDS.saved);
  enterScreen('home');
  changed();
  if (slip !== null) showSlip(slip);
}

// A save runs alone and ends without a word when the store or the seal fails.
function saving(save) {
  return async () => {
    if (page.entering) return;
    beginEntering();
    try {
      await save();
    } catch {
      // Numbers already taken stay taken; nothing else was stored.
    } finally {
      endEntering();
    }
  };
}

function closeSlip() {
  document.getElementById('desk-slip')?.remove();
}

// Close, by its button or by Escape: the sheet goes and the screen beneath takes the cursor.
function dismissSlip() {
  closeSlip();
  placeFocus();
}

export function escapeClosesSlip(event) {
  if (event.key !== 'Escape' || event.isComposing || !document.getElementById('desk-slip')) return;
  event.preventDefault();
  dismissSlip();
}

function showSlip(slip) {
  closeSlip();
  const stamp =
      `${dhakaStamp(Date.now())} (Dhaka time · ঢাকার সময়) · ${textOr(page.device?.name)} · ` +
      textOr(page.me?.name);
  const sheet = el(
      'div', {id: 'desk-slip', class: 'slip', role: 'dialog', 'aria-label': slip.title.en},
      el('h2', {class: 'slip-title'}, two(slip.title)),
      el('p', {class: 'slip-mark'}, PROVISIONAL_MARK.en, el('br', {}), PROVISIONAL_MARK.bn),
      el('p', {class: 'slip-hospital'}, textOr(page.device?.hospitalName)),
      ...slip.lines.map((line) => el('p', {class: 'slip-line'}, line)),
      el('p', {class: 'muted'}, stamp), el('p', {class: 'muted'}, two(FORM_WORDS.notARecordYet)),
      el('div', {class: 'row slip-actions'},
         button(FORM_WORDS.print, () => window.print(), 'primary'),
         button(FORM_WORDS.close, dismissSlip)));
  root.append(sheet);
  sheet.querySelector('.btn.primary').focus({preventScroll: true});
}

function patientLine(p) {
  const tail = given(p.phone_tail) ? ` · …${p.phone_tail}` : '';
  return `${textOr(p.name)} · ${textOr(p.tavrin_id)} · ${textOr(p.sex)} ${textOr(p.birth_year)}` +
      tail;
}

// The person's own registrations made here and not yet applied, whose name holds the text.
function provisionalPatients(typed) {
  const wanted = typed.toLowerCase();
  const found = [];
  for (const item of page.outbox?.items ?? []) {
    if (item.userId !== page.me?.userId || item.intent.kind !== 'registration') continue;
    if (item.intent.body === '') continue;
    let body;
    try {
      body = JSON.parse(item.intent.body);
    } catch {
      continue;
    }
    if (typeof body?.full_name !== 'string' || typeof body.mrn !== 'string') continue;
    if (body.full_name.toLowerCase().includes(wanted)) found.push(body);
  }
  return found;
}

function patientPicker(pick) {
  const results = el('div', {class: 'results'});
  const find = input({type: 'search', placeholder: FIND_PLACEHOLDER});
  const result = (text, choose) => {
    const b = el('button', {type: 'button', class: 'result', onclick: choose}, text);
    results.append(b);
  };
  const show = () => {
    results.replaceChildren();
    const typed = value(find);
    for (const p of findPatients(page.copy?.patients, typed)) {
      result(patientLine(p), () => pick({id: p.id}, textOr(p.name)));
    }
    if (chars(typed) >= 3) {
      for (const body of provisionalPatients(typed)) {
        const number = realNumber(page.outbox, body.mrn) ?? body.mrn;
        result(
            `${body.full_name} · ${number} · ${PROVISIONAL_MARK.en}`,
            () => pick({provisional: body.mrn}, body.full_name));
      }
      if (results.childElementCount === 0) {
        results.append(el('p', {class: 'muted'}, two(FORM_WORDS.notInTheCopy)));
      }
    }
  };
  find.addEventListener('input', show);
  return el('div', {class: 'picker'}, field(FORM_WORDS.findPatient, find), results);
}

// The picker with the picked name in bold beneath it; `picked()` is the pick or null.
function pickedPatient() {
  let chosen = null;
  const name = el('strong', {class: 'picked'});
  const picker = patientPicker((ref, text) => {
    chosen = {ref, name: text};
    name.textContent = text;
  });
  return {parts: [picker, name], picked: () => chosen};
}

function registrationForm() {
  const name = input({maxlength: '120'});
  const sex = choice(SEXES);
  const born = input({type: 'text', placeholder: DATE_PLACEHOLDER, maxlength: '14'});
  const age = input({inputmode: 'numeric', maxlength: '3'});
  const phone = input({type: 'tel', inputmode: 'tel', maxlength: '16'});
  const address = input({maxlength: '300'});
  const guardianName = input({maxlength: '120'});
  const guardianPhone = input({type: 'tel', inputmode: 'tel', maxlength: '16'});
  const relation = input({maxlength: '40'});
  const consent = choice(CONSENTS);
  const fields = [
    field(FORM_WORDS.fullName, name),
    field(FORM_WORDS.sex, sex),
    field(FORM_WORDS.dateOfBirth, born),
    field(FORM_WORDS.age, age),
    field(FORM_WORDS.mobile, phone),
    field(FORM_WORDS.address, address),
    el('details', {class: 'guardian'}, el('summary', {}, two(FORM_WORDS.guardian)),
       field(FORM_WORDS.guardianName, guardianName),
       field(FORM_WORDS.guardianMobile, guardianPhone), field(FORM_WORDS.relation, relation)),
    field(FORM_WORDS.privacyNotice, consent),
  ];
  const save = async () => {
    const fullName = value(name);
    const dob = typedDate(value(born), dhakaDay(Date.now()));
    const years = value(age).length <= AGE_DIGITS ? typedNumber(value(age)) : NaN;
    const where = value(address);
    if (dob === null) {
      problem(FORM_WORDS.dateOfBirthProblem);
      return;
    }
    const hasDate = dob !== '';
    if (chars(fullName) < 2 || chars(where) < 5 || (!hasDate && Number.isNaN(years))) {
      problem(FORM_WORDS.registrationIncomplete);
      return;
    }
    const birthYear =
        hasDate ? Number(dob.slice(0, 4)) : Number(dhakaDay(Date.now()).slice(0, 4)) - years;
    const mobile = value(phone);
    const twins = likelyDuplicates(page.copy?.patients, {fullName, phone: mobile, birthYear});
    if (twins.length > 0) {
      const list = twins.map((p) => `${textOr(p.name)} ${textOr(p.tavrin_id)}`).join(', ');
      if (!window.confirm(`${list}\n\n${DUPLICATE_QUESTION}`)) return;
    }
    const mrn = await nextNumber('patient');
    const body = {mrn, full_name: fullName, sex: sex.value, address: where};
    body.consent = {method: consent.value};
    if (hasDate) {
      body.date_of_birth = dob;
    } else {
      body.age_years = years;
    }
    if (mobile !== '') body.phone = mobile;
    if (value(guardianName) !== '') {
      body.guardian = {
        name: value(guardianName),
        phone: value(guardianPhone),
        relation: value(relation)
      };
    }
    const slip = {title: FORM_WORDS.registrationSlip, lines: [fullName, mrn]};
    await enter('registration', body, `${fullName} · ${mrn}`, slip);
  };
  return {fields, save, saveText: FORM_WORDS.saveRegistration};
}

function visitForm() {
  const patient = pickedPatient();
  const doctors = listOf(page.copy?.doctors);
  const doctor = choice(doctors.map((d) => [textOr(d.id), `${textOr(d.name)} · ${taka(d.fee)}`]));
  const fields = [...patient.parts, field(FORM_WORDS.doctor, doctor)];
  const save = async () => {
    const picked = patient.picked();
    const chosen = doctors.find((d) => textOr(d.id) === doctor.value);
    if (picked === null || chosen === undefined) {
      problem(FORM_WORDS.patientAndDoctor);
      return;
    }
    const slipNo = await nextNumber('queue');
    const body =
        {patient: picked.ref, doctor_id: chosen.id, fee_shown: chosen.fee, slip_no: slipNo};
    const slip = {
      title: FORM_WORDS.visitSlip,
      lines: [picked.name, textOr(chosen.name), slipNo, `Fee ${taka(chosen.fee)}`],
    };
    await enter('visit', body, `${picked.name} · ${textOr(chosen.name)} · ${slipNo}`, slip);
  };
  return {fields, save, saveText: FORM_WORDS.saveVisit};
}

function lineText(line) {
  return `${textOr(line.name)} × ${line.qty} = ${taka(line.qty * line.unit_price)}`;
}

function billForm() {
  const patient = pickedPatient();
  const prices = listOf(page.copy?.prices);
  const walkIn = input({maxlength: '160', placeholder: WALK_IN_PLACEHOLDER});
  const item = choice(prices.map((p) => [textOr(p.id), `${textOr(p.name)} · ${taka(p.price)}`]));
  const qty = input({inputmode: 'numeric', maxlength: '4', value: '1'});
  const cash = input({inputmode: 'numeric', maxlength: '9'});
  const lines = [];
  const list = el('ul', {class: 'bill-lines'});
  const total = el('p', {class: 'bill-total'});
  const copied = page.copy?.taken_at ? dhakaStamp(page.copy.taken_at) || '?' : '?';
  const redraw = () => {
    list.replaceChildren(...lines.map((line) => el('li', {}, lineText(line))));
    total.textContent = `Total ${taka(billTotal(lines))} · prices copied ${copied} (Dhaka time)`;
  };
  redraw();
  const add = () => {
    const chosen = prices.find((p) => textOr(p.id) === item.value);
    if (chosen === undefined) return;
    try {
      lines.push(lineFrom(chosen, typedNumber(value(qty))));
    } catch {
      problem(FORM_WORDS.quantityProblem);
      return;
    }
    redraw();
  };
  const fields = [
    ...patient.parts,
    field(FORM_WORDS.walkIn, walkIn),
    el('div', {class: 'row bill-add'}, field(FORM_WORDS.item, item),
       field(FORM_WORDS.quantity, qty), button(FORM_WORDS.add, add)),
    list,
    total,
    field(FORM_WORDS.cashTaken, cash),
  ];
  const save = async () => {
    const typed = value(cash);
    const taken = typed === '' ? 0 : typedNumber(typed);
    const trouble = billProblem(lines, taken);
    if (trouble !== '') {
      problem(trouble === 'NO_LINES' ? FORM_WORDS.addAnItem : FORM_WORDS.cash);
      return;
    }
    const picked = patient.picked();
    const name = picked !== null ? picked.name : value(walkIn);
    if (picked === null && chars(name) < 2) {
      problem(FORM_WORDS.patientOrName);
      return;
    }
    const billNo = await nextNumber('bill');
    const receiptNo = await nextNumber('receipt');
    const body = {
      bill_no: billNo,
      receipt_no: receiptNo,
      cash: taken,
      method: 'cash',
      price_copy_at: page.copy?.taken_at,
      lines: wireLines(lines),
    };
    if (picked !== null) {
      body.patient = picked.ref;
    } else {
      body.patient_name = name;
    }
    const slip = {
      title: FORM_WORDS.billSlip,
      lines: [
        name,
        `${billNo} / ${receiptNo}`,
        ...lines.map(lineText),
        `Total ${taka(billTotal(lines))}`,
        `Cash ${taka(taken)}`,
      ],
    };
    await enter('bill', body, `${name} · ${receiptNo} · ${taka(taken)}`, slip);
  };
  return {fields, save, saveText: FORM_WORDS.saveBill};
}

// No patient is preselected: an order or an observation must never land on the first patient
// of the list because nobody chose.
function unchosen(options) {
  return [['', '—'], ...options];
}

function orderForm() {
  const patients = [
    ...listOf(page.copy?.consults)
        .map((c) => ({
               id: c.consult_id,
               value: `consult:${textOr(c.consult_id)}`,
               text: `${textOr(c.name)} · ${textOr(c.tavrin_id)} · consultation`,
             })),
    ...listOf(page.copy?.inpatients)
        .map((a) => ({
               id: a.admission_id,
               value: `radiology:${textOr(a.admission_id)}`,
               text: `${textOr(a.name)} · ${textOr(a.ward)} ${textOr(a.bed)} · inpatient (imaging)`,
             })),
  ];
  const tests = listOf(page.copy?.tests);
  const patient = choice(unchosen(patients.map((p) => [p.value, p.text])));
  const test = choice(unchosen(tests.map(
      (t) =>
          [textOr(t.id),
           given(t.category) ? `${textOr(t.name)} · ${t.category}` : textOr(t.name),
  ])));
  const priority = choice(PRIORITIES);
  const question = el('textarea', {class: 'input', maxlength: '500'});
  const fields = [
    field(FORM_WORDS.patient, patient),
    field(FORM_WORDS.test, test),
    field(FORM_WORDS.priority, priority),
    field(FORM_WORDS.clinicalQuestion, question),
  ];
  const save = async () => {
    const at = patient.value.indexOf(':');
    const type = at < 0 ? '' : patient.value.slice(0, at);
    const id = at < 0 ? '' : patient.value.slice(at + 1);
    const chosenTest = tests.find((t) => textOr(t.id) === test.value);
    if (id === '' || chosenTest === undefined) {
      problem(FORM_WORDS.patientAndTest);
      return;
    }
    const chosen = patients.find((p) => p.value === patient.value);
    const body = {type, catalog_id: chosenTest.id, priority: priority.value};
    if (type === 'consult') {
      body.consult_id = chosen.id;
    } else {
      body.admission_id = chosen.id;
    }
    if (value(question) !== '') body.clinical_question = value(question);
    await enter('order', body, `${chosen.text} · ${textOr(chosenTest.name)}`, null);
  };
  return {fields, save, saveText: FORM_WORDS.saveOrder};
}

function vitalsForm() {
  const inpatients =
      listOf(page.copy?.inpatients).map((a) => ({
                                          id: a.admission_id,
                                          value: textOr(a.admission_id),
                                          text: `${textOr(a.ward)} ${textOr(a.bed)} · ${
                                              textOr(a.name)} · ${textOr(a.tavrin_id)}`,
                                        }));
  const patient = choice(unchosen(inpatients.map((a) => [a.value, a.text])));
  const numbers = new Map(VITAL_NUMBERS.map(
      ([key, , longest]) => [key, input({inputmode: 'decimal', maxlength: String(longest)})]));
  const oxygen = choice(OXYGEN);
  const oxygenField = field(FORM_WORDS.oxygen, oxygen);
  // Its choices are the only two-language texts of the grid: one column would cut them.
  oxygenField.classList.add('wide');
  const avpu = choice(ACVPU);
  const note = el('textarea', {class: 'input', maxlength: '300'});
  const grid =
      el('div', {class: 'tiles vitals'},
         ...VITAL_NUMBERS.slice(0, 2).map(
             ([key, label]) => field(FORM_WORDS[label], numbers.get(key))),
         oxygenField,
         ...VITAL_NUMBERS.slice(2, 6).map(
             ([key, label]) => field(FORM_WORDS[label], numbers.get(key))),
         field(FORM_WORDS.alertness, avpu), field(FORM_WORDS.bloodSugar, numbers.get('glucose')));
  const fields = [field(FORM_WORDS.patient, patient), grid, field(FORM_WORDS.note, note)];
  const save = async () => {
    const chosen = inpatients.find((a) => a.value === patient.value);
    const body = {admission_id: chosen?.id};
    for (const [key] of VITAL_NUMBERS) {
      const typed = value(numbers.get(key));
      const reading = typedNumber(typed, true);
      if (!Number.isNaN(reading)) body[key] = reading;
    }
    if (avpu.value !== '') body.avpu = avpu.value;
    if ('spo2' in body) body.on_oxygen = oxygen.value === 'true';
    if (value(note) !== '') body.note = value(note);
    if (chosen === undefined || Object.keys(body).length === 1) {
      problem(FORM_WORDS.patientAndObservation);
      return;
    }
    await enter('vitals', body, chosen.text, null);
  };
  return {fields, save, saveText: FORM_WORDS.saveVitals};
}

const FORMS = Object.freeze({
  registration: registrationForm,
  visit: visitForm,
  bill: billForm,
  order: orderForm,
  vitals: vitalsForm,
});

export function formScreen(kind) {
  // Only the person's own kinds have a form; anything else is the home screen.
  if (!Object.hasOwn(FORMS, kind) || !page.me.kinds.includes(kind)) {
    enterScreen('home');
    return homeScreen();
  }
  const work = WORKS[kind];
  const {fields, save, saveText} = FORMS[kind]();
  const cancel = () => {
    enterScreen('home');
    changed();
  };
  return el(
      'section', {class: 'card form', 'aria-label': work.title.en}, el('h2', {}, two(work.title)),
      noticeEl('warn', work.warning), ...fields,
      el('div', {class: 'row'}, button(FORM_WORDS.cancel, cancel),
         busyButton(saveText, 'save', saving(save))));
}
