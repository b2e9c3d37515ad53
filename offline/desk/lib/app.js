// The desk page's one module: page state and session, the hand-off with the portal, the
// screens, the entry forms and slips, and the revocation notice. Each section keeps its own
// imports at its head (import declarations may stand anywhere at the top level).

// ---- page state, boot, render and session ----

// ---- hand-off with the portal ----

// ---- screens ----

// ---- entry forms and slips ----

import {billProblem, billTotal, lineFrom, taka, wireLines} from './cash.js';
import {dhakaDay, dhakaStamp} from './clock.js';
import {PROVISIONAL_MARK, take} from './numbers.js';
import {realNumber, stage} from './outbox.js';
import {WORKS} from './policy.js';
import {findPatients, likelyDuplicates} from './search.js';
import {loadCounters, saveCounters, saveOutbox} from './store.js';

const FORM_WORDS = Object.freeze({
  clockChanged: {
    en: 'This PC\'s clock was changed while the app was open. Close and open the app, check the date and time, then enter this again.',
    bn: 'অ্যাপ খোলা থাকা অবস্থায় এই পিসির ঘড়ি বদলানো হয়েছে। অ্যাপ বন্ধ করে খুলুন, তারিখ ও সময় দেখে নিন, তারপর আবার তুলুন।'
  },
  saved: {
    en: 'Saved on this PC. It will be sent when the connection returns.',
    bn: 'এই পিসিতে সেভ হয়েছে। সংযোগ ফিরলে পাঠানো হবে।'
  },
  cancel: {en: 'Cancel', bn: 'বাতিল'},
  fullName: {en: 'Full name', bn: 'পুরো নাম'},
  sex: {en: 'Sex', bn: 'লিঙ্গ'},
  dateOfBirth: {en: 'Date of birth', bn: 'জন্মতারিখ'},
  age: {en: 'or age in years', bn: 'অথবা বয়স (বছর)'},
  mobile: {en: 'Mobile (optional)', bn: 'মোবাইল (ঐচ্ছিক)'},
  address: {en: 'Address', bn: 'ঠিকানা'},
  guardian: {en: 'Guardian (needed under 18)', bn: 'অভিভাবক (১৮ বছরের নিচে আবশ্যক)'},
  guardianName: {en: 'Guardian\'s name', bn: 'অভিভাবকের নাম'},
  guardianMobile: {en: 'Guardian\'s mobile', bn: 'অভিভাবকের মোবাইল'},
  relation: {en: 'Relation', bn: 'সম্পর্ক'},
  privacyNotice: {en: 'Privacy notice given', bn: 'গোপনীয়তার নোটিশ দেওয়া হয়েছে'},
  saveRegistration: {en: 'Save and give a provisional number', bn: 'সেভ করে অস্থায়ী নম্বর দিন'},
  registrationIncomplete: {
    en: 'Give the name, the address and the date of birth or age.',
    bn: 'নাম, ঠিকানা এবং জন্মতারিখ বা বয়স দিন।'
  },
  registrationSlip: {en: 'Patient registration', bn: 'রোগী নিবন্ধন'},
  doctor: {en: 'Doctor (fee as copied)', bn: 'ডাক্তার (কপি অনুযায়ী ফি)'},
  saveVisit: {en: 'Save and give a provisional slip', bn: 'সেভ করে অস্থায়ী স্লিপ দিন'},
  patientAndDoctor: {en: 'Choose the patient and the doctor.', bn: 'রোগী ও ডাক্তার বেছে নিন।'},
  visitSlip: {en: 'OPD visit', bn: 'বহির্বিভাগ ভিজিট'},
  walkIn: {en: 'or a name (no Tavrin record)', bn: 'অথবা নাম (তাভরিন রেকর্ড নেই)'},
  item: {en: 'Item from the price list', bn: 'দামের তালিকার জিনিস'},
  quantity: {en: 'Quantity', bn: 'পরিমাণ'},
  add: {en: 'Add', bn: 'যোগ করুন'},
  quantityProblem: {en: 'The quantity is a whole number from 1.', bn: 'পরিমাণ ১ থেকে পূর্ণসংখ্যা।'},
  cashTaken: {en: 'Cash taken (whole taka)', bn: 'নেওয়া নগদ (পূর্ণ টাকা)'},
  saveBill: {en: 'Save and give a provisional receipt', bn: 'সেভ করে অস্থায়ী রসিদ দিন'},
  addAnItem: {en: 'Add at least one item.', bn: 'কমপক্ষে একটি জিনিস যোগ করুন।'},
  cash: {
    en: 'The cash is a whole number of taka, no more than the total.',
    bn: 'নগদ পূর্ণ টাকায়, মোটের বেশি নয়।'
  },
  patientOrName: {en: 'Choose the patient or type a name.', bn: 'রোগী বেছে নিন অথবা নাম লিখুন।'},
  billSlip: {en: 'Money receipt', bn: 'টাকার রসিদ'},
  patient: {en: 'Patient', bn: 'রোগী'},
  test: {en: 'Test or exam', bn: 'পরীক্ষা'},
  priority: {en: 'Priority', bn: 'অগ্রাধিকার'},
  clinicalQuestion: {en: 'Clinical question', bn: 'ক্লিনিক্যাল প্রশ্ন'},
  saveOrder: {en: 'Save the order (not sent yet)', bn: 'অর্ডার সেভ করুন (এখনো পাঠানো হয়নি)'},
  patientAndTest: {en: 'Choose the patient and the test.', bn: 'রোগী ও পরীক্ষা বেছে নিন।'},
  breaths: {en: 'Breaths / min', bn: 'শ্বাস / মিনিট'},
  spo2: {en: 'SpO₂ %', bn: 'SpO₂ %'},
  oxygen: {en: 'Oxygen', bn: 'অক্সিজেন'},
  systolic: {en: 'Systolic', bn: 'সিস্টোলিক'},
  diastolic: {en: 'Diastolic', bn: 'ডায়াস্টোলিক'},
  pulse: {en: 'Pulse', bn: 'পালস'},
  temperature: {en: 'Temperature °C', bn: 'তাপমাত্রা °C'},
  alertness: {en: 'Alertness (ACVPU)', bn: 'সজাগতা (ACVPU)'},
  bloodSugar: {en: 'Blood sugar', bn: 'রক্তের শর্করা'},
  note: {en: 'Note', bn: 'নোট'},
  saveVitals: {en: 'Save these observations', bn: 'এই পর্যবেক্ষণ সেভ করুন'},
  patientAndObservation: {
    en: 'Choose the patient and enter at least one observation.',
    bn: 'রোগী বেছে নিন এবং অন্তত একটি পর্যবেক্ষণ দিন।'
  },
  findPatient: {en: 'Find the patient', bn: 'রোগী খুঁজুন'},
  notInTheCopy: {
    en: 'Not in the copy on this PC. That does not mean the patient has no Tavrin record. A whole mobile number cannot be looked up offline: search by name, Tavrin ID or year of birth.',
    bn: 'এই পিসির কপিতে নেই। এর মানে এই নয় যে রোগীর তাভরিন রেকর্ড নেই। অফলাইনে পুরো মোবাইল নম্বর দিয়ে খোঁজা যায় না: নাম, তাভরিন আইডি বা জন্মসাল দিয়ে খুঁজুন।'
  },
  notARecordYet: {
    en: 'This is not a Tavrin record yet. The real number is given when the connection returns.',
    bn: 'এটি এখনো তাভরিনের রেকর্ড নয়। সংযোগ ফিরলে আসল নম্বর দেওয়া হবে।'
  },
  print: {en: 'Print (or File → Print)', bn: 'প্রিন্ট (অথবা File → Print)'},
  close: {en: 'Close', bn: 'বন্ধ করুন'},
});

const DUPLICATE_QUESTION =
    'This may be the same person. Use the existing record if it is. Register as new anyway? ' +
    'A second person will check it when the connection returns.';
const FIND_PLACEHOLDER = 'Name, Tavrin ID, year of birth, last 2 digits of mobile';
const WALK_IN_PLACEHOLDER = 'Name for someone with no record';
const SEXES = [['female', 'Female · নারী'], ['male', 'Male · পুরুষ'], ['other', 'Other · অন্যান্য']];
const CONSENTS = [
  ['read_aloud', 'Read aloud · পড়ে শোনানো হয়েছে'],
  ['handed', 'Handed over · হাতে দেওয়া হয়েছে'],
  ['both', 'Both · দুটোই'],
];
const PRIORITIES = [['routine', 'Routine'], ['urgent', 'Urgent'], ['stat', 'STAT']];
const OXYGEN = [['false', 'Room air · বাতাসে'], ['true', 'On oxygen · অক্সিজেনে']];
const ACVPU = [['', '—'], ['A', 'A'], ['C', 'C'], ['V', 'V'], ['P', 'P'], ['U', 'U']];
// Body key, label and longest text of each number of the vitals grid, in body order.
const VITAL_NUMBERS = [
  ['rr', 'breaths', 3],
  ['spo2', 'spo2', 3],
  ['sbp', 'systolic', 3],
  ['dbp', 'diastolic', 3],
  ['hr', 'pulse', 3],
  ['temp', 'temperature', 5],
  ['glucose', 'bloodSugar', 5],
];
const READING = /^[0-9]+(\.[0-9]+)?$/;
const AGE = /^[0-9]{1,3}$/;
const DATE = /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/;

// One save at a time: two presses of a save button would otherwise seal two entries on the same
// place of the chain and take numbers twice.
let entering = false;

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

function problem(text) {
  say('bad', text);
  paintNotice();
  window.scrollTo(0, 0);
}

// The kind's tile on the home screen opens its form.
function openForm(kind) {
  view = kind;
  notice = null;
  render();
}

async function nextNumber(series) {
  const counters = await loadCounters();
  const taken = take(counters, series, device.deviceNo);
  await saveCounters(taken.counters);
  return taken.no;
}

async function enter(kind, body, label, slip) {
  if (me === null || outbox === null || device === null || wiping !== null) return;
  tick();
  if (unlockRunOut()) {
    render();
    return;
  }
  if (clockSuspect) {
    say('bad', FORM_WORDS.clockChanged);
    render();
    return;
  }
  const who = {userId: me.userId, userKeyHex: me.secrets.userKey};
  const staged = await stage(outbox, who, kind, body, label, new Date(), uuid());
  await saveOutbox(staged.outbox, {userId: me.userId, dataKey: me.secrets.dataKey});
  // Only a saved outbox is the page's: a failed save leaves nothing behind to be saved later.
  outbox = staged.outbox;
  void remember();
  say('ok', FORM_WORDS.saved);
  view = 'home';
  render();
  if (slip !== null) showSlip(slip);
}

// A save runs alone and ends without a word when the store or the seal fails.
function saving(save) {
  return async () => {
    if (entering) return;
    entering = true;
    try {
      await save();
    } catch {
      // Numbers already taken stay taken; nothing else was stored.
    } finally {
      entering = false;
    }
  };
}

function closeSlip() {
  document.getElementById('desk-slip')?.remove();
}

function showSlip(slip) {
  closeSlip();
  const stamp = `${dhakaStamp(Date.now())} (Dhaka time · ঢাকার সময়) · ${textOr(device?.name)} · ` +
      textOr(me?.name);
  const sheet =
      el('div', {id: 'desk-slip', class: 'slip', role: 'dialog', 'aria-label': slip.title.en},
         el('h2', {class: 'slip-title'}, two(slip.title)),
         el('p', {class: 'slip-mark'}, PROVISIONAL_MARK.en, el('br', {}), PROVISIONAL_MARK.bn),
         el('p', {class: 'slip-hospital'}, textOr(device?.hospitalName)),
         ...slip.lines.map((line) => el('p', {class: 'slip-line'}, line)),
         el('p', {class: 'muted'}, stamp), el('p', {class: 'muted'}, two(FORM_WORDS.notARecordYet)),
         el('div', {class: 'row slip-actions'},
            button(FORM_WORDS.print, () => window.print(), 'primary'),
            button(FORM_WORDS.close, closeSlip)));
  root.append(sheet);
}

function realLine(item) {
  const result = item?.answer?.result;
  if (result === null || typeof result !== 'object') return null;
  if (given(result.tavrin_id)) {
    return {en: `Tavrin ID: ${result.tavrin_id}`, bn: `তাভরিন আইডি: ${result.tavrin_id}`};
  }
  if (given(result.token_no)) {
    return {en: `Queue number: ${result.token_no}`, bn: `সিরিয়াল নম্বর: ${result.token_no}`};
  }
  if (given(result.bill_no)) {
    const receipt = Array.isArray(result.receipts) ? result.receipts[0]?.receipt_no : undefined;
    const en = `Bill ${result.bill_no}`;
    const bn = `বিল ${result.bill_no}`;
    if (!given(receipt)) return {en, bn};
    return {en: `${en} · receipt ${receipt}`, bn: `${bn} · রসিদ ${receipt}`};
  }
  return null;
}

function patientLine(p) {
  const tail = given(p.phone_tail) ? ` · …${p.phone_tail}` : '';
  return `${textOr(p.name)} · ${textOr(p.tavrin_id)} · ${textOr(p.sex)} ${textOr(p.birth_year)}` +
      tail;
}

function given(v) {
  return v !== undefined && v !== null && v !== '';
}

// The person's own registrations made here and not yet applied, whose name holds the text.
function provisionalPatients(typed) {
  const wanted = typed.toLowerCase();
  const found = [];
  for (const item of outbox?.items ?? []) {
    if (item.userId !== me?.userId || item.intent.kind !== 'registration') continue;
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
    for (const p of findPatients(copy?.patients, typed)) {
      result(patientLine(p), () => pick({id: p.id}, textOr(p.name)));
    }
    if (chars(typed) >= 3) {
      for (const body of provisionalPatients(typed)) {
        const number = realNumber(outbox, body.mrn) ?? body.mrn;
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
  const born = input({type: 'date'});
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
    const dob = value(born);
    const years = value(age);
    const where = value(address);
    const hasDate = DATE.test(dob);
    if (chars(fullName) < 2 || chars(where) < 5 || (!hasDate && !AGE.test(years))) {
      problem(FORM_WORDS.registrationIncomplete);
      return;
    }
    const birthYear = hasDate ? Number(dob.slice(0, 4)) :
                                Number(dhakaDay(Date.now()).slice(0, 4)) - Number(years);
    const mobile = value(phone);
    const twins = likelyDuplicates(copy?.patients, {fullName, phone: mobile, birthYear});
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
      body.age_years = Number(years);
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
  const doctors = listOf(copy?.doctors);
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
  const prices = listOf(copy?.prices);
  const walkIn = input({maxlength: '160', placeholder: WALK_IN_PLACEHOLDER});
  const item = choice(prices.map((p) => [textOr(p.id), `${textOr(p.name)} · ${taka(p.price)}`]));
  const qty = input({inputmode: 'numeric', maxlength: '4', value: '1'});
  const cash = input({inputmode: 'numeric', maxlength: '9'});
  const lines = [];
  const list = el('ul', {class: 'bill-lines'});
  const total = el('p', {class: 'bill-total'});
  const copied = copy?.taken_at ? dhakaStamp(copy.taken_at) || '?' : '?';
  const redraw = () => {
    list.replaceChildren(...lines.map((line) => el('li', {}, lineText(line))));
    total.textContent = `Total ${taka(billTotal(lines))} · prices copied ${copied} (Dhaka time)`;
  };
  redraw();
  const add = () => {
    const chosen = prices.find((p) => textOr(p.id) === item.value);
    if (chosen === undefined) return;
    try {
      lines.push(lineFrom(chosen, Number(value(qty))));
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
    const taken = typed === '' ? 0 : Number(typed);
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
      price_copy_at: copy?.taken_at,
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
    ...listOf(copy?.consults).map((c) => ({
                                    id: c.consult_id,
                                    value: `consult:${textOr(c.consult_id)}`,
                                    text:
                                        `${textOr(c.name)} · ${textOr(c.tavrin_id)} · consultation`,
                                  })),
    ...listOf(copy?.inpatients)
        .map((a) => ({
               id: a.admission_id,
               value: `radiology:${textOr(a.admission_id)}`,
               text: `${textOr(a.name)} · ${textOr(a.ward)} ${textOr(a.bed)} · inpatient (imaging)`,
             })),
  ];
  const tests = listOf(copy?.tests);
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
  const inpatients = listOf(copy?.inpatients).map((a) => ({
                                                    id: a.admission_id,
                                                    value: textOr(a.admission_id),
                                                    text: `${textOr(a.ward)} ${textOr(a.bed)} · ${
                                                        textOr(a.name)} · ${textOr(a.tavrin_id)}`,
                                                  }));
  const patient = choice(unchosen(inpatients.map((a) => [a.value, a.text])));
  const numbers = new Map(VITAL_NUMBERS.map(
      ([key, , longest]) => [key, input({inputmode: 'decimal', maxlength: String(longest)})]));
  const oxygen = choice(OXYGEN);
  const avpu = choice(ACVPU);
  const note = el('textarea', {class: 'input', maxlength: '300'});
  const grid =
      el('div', {class: 'vitals-grid'},
         ...VITAL_NUMBERS.slice(0, 2).map(
             ([key, label]) => field(FORM_WORDS[label], numbers.get(key))),
         field(FORM_WORDS.oxygen, oxygen),
         ...VITAL_NUMBERS.slice(2, 6).map(
             ([key, label]) => field(FORM_WORDS[label], numbers.get(key))),
         field(FORM_WORDS.alertness, avpu), field(FORM_WORDS.bloodSugar, numbers.get('glucose')));
  const fields = [field(FORM_WORDS.patient, patient), grid, field(FORM_WORDS.note, note)];
  const save = async () => {
    const chosen = inpatients.find((a) => a.value === patient.value);
    const body = {admission_id: chosen?.id};
    for (const [key] of VITAL_NUMBERS) {
      const typed = value(numbers.get(key));
      if (READING.test(typed)) body[key] = Number(typed);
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

function formScreen(kind) {
  const work = WORKS[kind];
  const {fields, save, saveText} = FORMS[kind]();
  const cancel = () => {
    view = 'home';
    render();
  };
  return el(
      'section', {class: 'card form', 'aria-label': work.title.en}, el('h2', {}, two(work.title)),
      el('p', {class: 'notice warn', role: 'status'}, two(work.warning)), ...fields,
      el('div', {class: 'row'}, button(FORM_WORDS.cancel, cancel),
         button(saveText, saving(save), 'primary')));
}

// ---- revocation and rescue file ----

import {openRescue, rescueFileName, rescuePayload, sealRescue, unsentCount, WIPE_WORDS, wipeDecision} from './rescue.js';
import {loadStoredOutbox, wipeEverything} from './store.js';

const RESCUE_URL_LIFE_MS = 60000;

// The removal waits up to the store's blocked-deletion time; a second press meanwhile would
// start a second deletion.
let removing = false;

async function beginWipe() {
  const stored = await loadStoredOutbox();
  const unsent = unsentCount(stored);
  const {exportFirst, notice: told} = wipeDecision('revoked', unsent);
  const now = Date.now();
  let file = null;
  let code = null;
  if (exportFirst) {
    const sealed = await sealRescue(rescuePayload(device, people, stored, now));
    // A file that does not open with its own code is no rescue: no notice goes up.
    await openRescue(sealed.file, sealed.code);
    ({file, code} = sealed);
  }
  wiping = {
    exportFirst,
    unsent,
    notice: told,
    file,
    code,
    fileName: rescueFileName(device?.deviceNo, now),
    saved: false,
  };
  me = null;
  outbox = null;
  copy = null;
  copyExpired = null;
  asking = null;
  await remember();
}

function selectWhole(event) {
  window.getSelection()?.selectAllChildren(event.currentTarget);
}

function wipeScreen() {
  const w = wiping;
  const parts = [
    el('h2', {}, two(WIPE_WORDS.heading)),
    el('p', {class: 'notice bad', role: 'alert'}, two(w.notice)),
  ];
  if (w.exportFirst) {
    parts.push(
        el('div', {class: 'column rescue'}, el('p', {}, el('strong', {}, two(WIPE_WORDS.step1))),
           button(WIPE_WORDS.saveButton(w.fileName), saveRescueFile, 'primary'),
           el('p', {}, el('strong', {}, two(WIPE_WORDS.step2))),
           el('div', {class: 'rescue-code', onclick: selectWhole}, w.code),
           el('p', {class: 'muted'}, two(WIPE_WORDS.fileHolds)), button(WIPE_WORDS.step3, () => {
             wiping.saved = true;
             render();
           })));
  }
  parts.push(
      el('div', {class: 'row'},
         !w.exportFirst || w.saved ? button(WIPE_WORDS.remove, finishWipe, 'primary') :
                                     el('p', {class: 'muted'}, two(WIPE_WORDS.nothingRemovedYet))));
  return el(
      'section', {class: 'card', role: 'alertdialog', 'aria-label': WIPE_WORDS.heading.en},
      ...parts);
}

function saveRescueFile() {
  if (wiping?.file === null || wiping?.file === undefined) return;
  const url = URL.createObjectURL(new Blob([wiping.file], {type: 'application/octet-stream'}));
  const link = el('a', {href: url, download: wiping.fileName, hidden: true});
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RESCUE_URL_LIFE_MS);
}

async function finishWipe() {
  if (wiping === null || (wiping.exportFirst && !wiping.saved) || removing) return;
  removing = true;
  let keysLeft;
  try {
    ({keysLeft} = await wipeEverything());
  } catch {
    // Blocked by another window, or any other failed deletion: nothing was removed.
    removing = false;
    say('bad', WIPE_WORDS.blocked);
    render();
    return;
  }
  removing = false;
  wiping = null;
  device = null;
  people = [];
  me = null;
  outbox = null;
  copy = null;
  copyExpired = null;
  await openStorage();
  say('bad', keysLeft > 0 ? WIPE_WORDS.removedKeysLeft(keysLeft) : WIPE_WORDS.removed);
  render();
}
