// The desk's five entry forms offline: each field check with its words, the patient picker over
// the person's copy, the sealed entry in the outbox with its provisional number, the slips and
// their print, the real number once applied, and the shift's cash. Pictures of the forms and a
// slip go to /tmp/desk-*.png for a person to look at.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { LIMIT, T0, launchBrowser, until } from './harness.mjs';
import { ASHA, DEVICE_ID, inDesk, startDesk, seedDesk, shows } from './desk-seed.mjs';

let fx;
before(async () => {
  fx = { browser: await launchBrowser() };
});
after(async () => {
  await fx.browser.close();
});

const YEAR = Number(new Date(T0 + 6 * 3600000).toISOString().slice(0, 4));
const COPY = {
  taken_at: new Date(T0 - 3600000).toISOString(),
  valid_until: new Date(T0 + 86400000).toISOString(),
  patients: [
    { id: 'pt-1', name: 'Rahima Begum', tavrin_id: 'QNP1001', sex: 'female', birth_year: 1985, phone_tail: '42' },
    { id: 'pt-2', name: 'Abdul Karim', tavrin_id: 'QNP1002', sex: 'male', birth_year: YEAR - 45, phone_tail: null },
  ],
  doctors: [
    { id: 'dr-1', name: 'Dr. Nasrin', fee: 500 },
    { id: 'dr-2', name: 'Dr. Kamal', fee: 1200 },
  ],
  prices: [
    { id: 'px-1', ref_kind: 'service', name: 'X-ray chest', price: 450 },
    { id: 'px-2', ref_kind: 'lab', name: 'CBC', price: 300 },
    { id: 'px-3', ref_kind: 'lab', name: 'Odd price', price: 12.5 },
  ],
  tests: [
    { id: 'ts-1', name: 'CBC', category: 'Haematology' },
    { id: 'ts-2', name: 'Chest X-ray' },
  ],
  consults: [{ consult_id: 'cs-1', name: 'Rahima Begum', tavrin_id: 'QNP1001' }],
  inpatients: [{ admission_id: 'ad-1', name: 'Jamal Hossain', ward: 'Ward 3', bed: 'B12', tavrin_id: 'QNP2001' }],
};

const WORDS = {
  incomplete: 'Give the name, the address and the date of birth or age.',
  saved: 'Saved on this PC. It will be sent when the connection returns.',
  patientAndDoctor: 'Choose the patient and the doctor.',
  quantity: 'The quantity is a whole number from 1.',
  addItem: 'Add at least one item.',
  cash: 'The cash is a whole number of taka, no more than the total.',
  patientOrName: 'Choose the patient or type a name.',
  patientAndTest: 'Choose the patient and the test.',
  observation: 'Choose the patient and enter at least one observation.',
  notInCopy: 'Not in the copy on this PC.',
};

async function home(page) {
  await shows(page, 'What you can do with no connection');
}

async function openKind(page, title) {
  await page.getByText(title, { exact: true }).first().click();
  await page.waitForSelector('section.form');
}

// The person's entries as they see them, with whether each seal recomputes.
function entries(page, secrets) {
  return inDesk(
    page,
    async (m, { deviceId, userId, secrets: s }) => {
      const box = await m.store.loadOutbox(deviceId, { userId, dataKey: s.dataKey });
      const out = [];
      for (const item of box.items) {
        out.push({
          kind: item.intent.kind, counter: item.intent.counter, state: item.state, label: item.label,
          body: item.intent.body, key: item.intent.key,
          sealed: await m.seal.verifyIntent(item.intent, deviceId, userId, s.userKey),
        });
      }
      return { out, counters: await m.store.loadCounters(), stored: JSON.stringify(await m.store.loadStoredOutbox()) };
    },
    { deviceId: DEVICE_ID, userId: ASHA.userId, secrets },
  );
}

const noticeText = (page) => page.textContent('#desk-notice');
const slipText = (page) => page.textContent('#desk-slip');
const field = (page, label) => page.getByLabel(label, { exact: false }).first();

async function save(page, text) {
  await page.getByRole('button', { name: text }).click();
}

async function closeSlip(page) {
  await page.locator('#desk-slip').getByRole('button', { name: /^Close/ }).click();
}

// The first page of a PDF as pixels (pdftoppm's PPM at 30 dpi): how many are of a colour rather
// than a grey, and how many of its lower half, below a slip, are not white.
function printedPixels(pdf, png) {
  execFileSync('pdftoppm', ['-png', '-r', '60', '-f', '1', '-l', '1', '-singlefile', pdf, png.replace(/\.png$/, '')]);
  const ppm = execFileSync('pdftoppm', ['-r', '30', '-f', '1', '-l', '1', pdf]);
  const [header, w, h] = ppm.subarray(0, 20).toString('latin1').match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  const start = header.length;
  const width = Number(w);
  const at = (x, y) => [...ppm.subarray(start + 3 * (y * width + x), start + 3 * (y * width + x) + 3)];
  let coloured = 0;
  for (let y = 0; y < Number(h); y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = at(x, y);
      if (Math.max(r, g, b) - Math.min(r, g, b) > 12) coloured++;
    }
  }
  let shadedBelow = 0;
  for (let y = Math.floor(Number(h) / 2); y < Number(h); y++) {
    for (let x = 0; x < width; x++) if (Math.min(...at(x, y)) < 250) shadedBelow++;
  }
  return { coloured, shadedBelow };
}

describe('registration', () => {
  test('registration: checks, the duplicate question, a sealed entry and its slip', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    const { secretsOf } = await seedDesk(page, [ASHA], COPY);
    await home(page);
    await openKind(page, 'Register a new patient');
    await page.screenshot({ path: '/tmp/desk-registration.png', fullPage: true });
    const saveButton = 'Save and give a provisional number';

    await save(page, saveButton);
    await until(async () => (await noticeText(page)).includes(WORDS.incomplete));
    await field(page, 'Full name').fill('  Abdul Karim ');
    await field(page, 'or age in years').fill('৪৫');
    await field(page, 'Address').fill('Dhk');
    await save(page, saveButton);
    assert.match(await noticeText(page), /Give the name, the address/);
    await field(page, 'Address').fill('12 Lake Road, Dhaka');

    // Same name, born within a year of the copy's patient: asked first; no takes no number.
    const questions = [];
    page.once('dialog', (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    await save(page, saveButton);
    await until(() => questions.length === 1);
    assert.match(questions[0], /^Abdul Karim QNP1002\n\nThis may be the same person\. /);
    let seen = await entries(page, secretsOf[ASHA.userId]);
    assert.deepEqual(seen.out, []);
    assert.equal(seen.counters.patient, 0);
    assert.equal(await field(page, 'Full name').inputValue(), '  Abdul Karim ');

    page.once('dialog', (d) => void d.accept());
    await save(page, saveButton);
    await shows(page, 'PM-03-000001');
    assert.match(await noticeText(page), new RegExp(WORDS.saved.replace('.', '\\.')));
    const slip = await slipText(page);
    for (const part of ['Patient registration', 'রোগী নিবন্ধন', 'PROVISIONAL — offline', 'অস্থায়ী — অফলাইন',
      'Dhaka General Hospital', 'Abdul Karim', 'PM-03-000001', 'Front desk · Asha Rani', 'Dhaka time',
      'This is not a Tavrin record yet.']) {
      assert.ok(slip.includes(part), `${part} on the slip: ${slip}`);
    }
    // The mark is as large as the title, on the screen and on paper.
    const sizes = () =>
      page.evaluate(() => ['.slip-title .two > span', '.slip-mark'].map((s) => getComputedStyle(document.querySelector(`#desk-slip ${s}`)).fontSize));
    const [title, mark] = await sizes();
    assert.equal(mark, title);
    await page.emulateMedia({ media: 'print' });
    assert.deepEqual(await sizes(), [title, mark]);
    await page.emulateMedia({ media: 'screen' });
    await page.screenshot({ path: '/tmp/desk-slip.png', fullPage: true });

    seen = await entries(page, secretsOf[ASHA.userId]);
    assert.equal(seen.out.length, 1);
    const [entry] = seen.out;
    assert.equal(entry.kind, 'registration');
    assert.equal(entry.counter, 1);
    assert.equal(entry.state, 'waiting');
    assert.equal(entry.sealed, true);
    assert.equal(entry.label, 'Abdul Karim · PM-03-000001');
    assert.equal(entry.body, JSON.stringify({
      mrn: 'PM-03-000001', full_name: 'Abdul Karim', sex: 'female', address: '12 Lake Road, Dhaka',
      consent: { method: 'read_aloud' }, age_years: 45,
    }));
    assert.equal(seen.counters.patient, 1);
    // What was typed is sealed under the person's key in the store.
    assert.doesNotMatch(seen.stored, /Abdul|Lake Road/);

    // A date and an age: only the date; a guardian goes with the body; age 0 is this year.
    await closeSlip(page);
    await openKind(page, 'Register a new patient');
    await field(page, 'Full name').fill('Baby Noor');
    await field(page, 'Sex').selectOption('other');
    await field(page, 'Date of birth').fill('1/1/2026');
    await field(page, 'or age in years').fill('0');
    await field(page, 'Mobile').fill('01711-000111');
    await field(page, 'Address').fill('Mirpur 10, Dhaka');
    await page.locator('details.guardian summary').click();
    await field(page, "Guardian's name").fill('Noor Jahan');
    await field(page, 'Relation').fill('mother');
    await field(page, 'Privacy notice').selectOption('both');
    await save(page, saveButton);
    await shows(page, 'PM-03-000002');
    seen = await entries(page, secretsOf[ASHA.userId]);
    assert.equal(seen.out[1].body, JSON.stringify({
      mrn: 'PM-03-000002', full_name: 'Baby Noor', sex: 'other', address: 'Mirpur 10, Dhaka',
      consent: { method: 'both' }, date_of_birth: '2026-01-01', phone: '01711-000111',
      guardian: { name: 'Noor Jahan', phone: '', relation: 'mother' },
    }));
    assert.equal(seen.out[1].counter, 2);
    await desk.close();
  });

  test('registration: the date of birth is typed day first, and a date that is none is said', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    const { secretsOf } = await seedDesk(page, [ASHA], COPY);
    await home(page);
    const saveButton = 'Save and give a provisional number';
    const problem = [
      'The date of birth is day/month/year, for example 25/03/1990, and not after today.',
      'জন্মতারিখ দিন/মাস/বছর, যেমন 25/03/1990, আজকের পরে নয়।',
    ];
    const register = async (name, typed) => {
      await openKind(page, 'Register a new patient');
      const born = field(page, 'Date of birth');
      assert.deepEqual(await born.evaluate((i) => [i.type, i.placeholder]), ['text', 'dd/mm/yyyy']);
      await field(page, 'Full name').fill(name);
      await born.focus();
      await page.keyboard.type(typed);
      await field(page, 'Address').fill('Road 2, Mohammadpur, Dhaka');
    };
    // A day over 12 and a day under 12: each read day first.
    for (const [name, typed, no] of [['Farzana Yeasmin', '25/03/1990', 'PM-03-000001'], ['Tahmina Akter', '03/04/1990', 'PM-03-000002']]) {
      await register(name, typed);
      await save(page, saveButton);
      await shows(page, no);
      await closeSlip(page);
    }
    let seen = await entries(page, secretsOf[ASHA.userId]);
    assert.deepEqual(seen.out.map((e) => JSON.parse(e.body).date_of_birth), ['1990-03-25', '1990-04-03']);

    // No day of the calendar, the year first, or after today: said, and nothing is taken or kept.
    for (const typed of ['31/04/1990', '29/02/2023', '1990-04-03', '02/01/2026', '3/4/90']) {
      await register('Rokeya Sultana', typed);
      await field(page, 'or age in years').fill('30');
      await save(page, saveButton);
      await until(async () => (await page.locator('#desk-notice .two').count()) === 1, { message: typed });
      const [en, bn] = await page.$$eval('#desk-notice .two > span', (s) => s.map((n) => n.textContent));
      assert.deepEqual([en, bn], problem, typed);
      assert.equal(await field(page, 'Date of birth').inputValue(), typed, 'the form keeps what was typed');
      await page.getByRole('button', { name: /^Cancel/ }).click();
      await home(page);
      // The form's notice went with the form.
      assert.equal(await noticeText(page), '');
    }
    seen = await entries(page, secretsOf[ASHA.userId]);
    assert.equal(seen.out.length, 2);
    assert.equal(seen.counters.patient, 2);
    await desk.close();
  });

  test('the guardian section\'s triangle sits on the line of its label, at both window sizes', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    await seedDesk(page, [ASHA], COPY);
    await home(page);
    await openKind(page, 'Register a new patient');
    for (const viewport of [{ width: 1024, height: 675 }, { width: 1440, height: 875 }]) {
      await page.setViewportSize(viewport);
      const summary = page.locator('details.guardian > summary');
      await summary.scrollIntoViewIfNeeded();
      const [box, label] = await Promise.all([summary.boundingBox(), summary.locator('.two').boundingBox()]);
      assert.ok(label.y - box.y < 2 && label.x - box.x > 8, `${viewport.width}: ${JSON.stringify({ box, label })}`);
      await page.screenshot({ path: `/tmp/desk-registration-${viewport.width}.png` });
    }
    await desk.close();
  });
});

describe('visit, bill, order and vitals', () => {
  test('visit: the picker over the copy and the provisional patients, checks and the slip', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    const { secretsOf } = await seedDesk(page, [ASHA], COPY);
    await home(page);
    // A patient registered here first, to be found by name until the server applies it.
    await openKind(page, 'Register a new patient');
    await field(page, 'Full name').fill('Salma Khatun');
    await field(page, 'or age in years').fill('30');
    await field(page, 'Address').fill('Uttara, Dhaka');
    await save(page, 'Save and give a provisional number');
    await shows(page, 'PM-03-000001');
    await closeSlip(page);

    await openKind(page, 'OPD visit and queue slip');
    const find = page.getByPlaceholder('Name, Tavrin ID, year of birth, last 2 digits of mobile');
    await find.fill('ra');
    assert.equal(await page.locator('.results').innerText(), '');
    await find.fill('01712345642');
    await shows(page, WORDS.notInCopy);
    await find.fill('rahima 42');
    await shows(page, 'Rahima Begum · QNP1001 · female 1985 · …42');
    await page.screenshot({ path: '/tmp/desk-visit.png', fullPage: true });

    await save(page, 'Save and give a provisional slip');
    assert.match(await noticeText(page), /Choose the patient and the doctor\./);

    await find.fill('salma');
    await page.getByRole('button', { name: 'Salma Khatun · PM-03-000001 · PROVISIONAL — offline' }).click();
    assert.equal(await page.textContent('strong.picked'), 'Salma Khatun');
    await field(page, 'Doctor').selectOption({ label: 'Dr. Kamal · ৳1,200' });
    await save(page, 'Save and give a provisional slip');
    await shows(page, 'PQ-03-000001');
    const slip = await slipText(page);
    for (const part of ['OPD visit', 'Salma Khatun', 'Dr. Kamal', 'PQ-03-000001', 'Fee ৳1,200']) {
      assert.ok(slip.includes(part), `${part} on the slip`);
    }
    const seen = await entries(page, secretsOf[ASHA.userId]);
    assert.equal(seen.out[1].body, JSON.stringify({
      patient: { provisional: 'PM-03-000001' }, doctor_id: 'dr-2', fee_shown: 1200, slip_no: 'PQ-03-000001',
    }));
    assert.equal(seen.out[1].label, 'Salma Khatun · Dr. Kamal · PQ-03-000001');
    assert.equal(seen.out[1].sealed, true);

    // Once the server has applied the registration, its form data is gone and so is the pick.
    await inDesk(
      page,
      async (m, { deviceId, userId, secrets, key }) => {
        const who = { userId, dataKey: secrets.dataKey };
        const box = await m.store.loadOutbox(deviceId, who);
        const answer = { key, status: 'applied', result: { provisional_no: 'PM-03-000001', tavrin_id: 'QNP5005' } };
        await m.store.saveOutbox(m.outbox.absorb(box, userId, [answer], new Date().toISOString()), who);
      },
      { deviceId: DEVICE_ID, userId: ASHA.userId, secrets: secretsOf[ASHA.userId], key: seen.out[0].key },
    );
    await page.reload();
    await home(page);
    await page.getByText('See the list', { exact: true }).first().click();
    await shows(page, 'Tavrin ID: QNP5005');
    await page.getByText('Back', { exact: true }).first().click();
    await openKind(page, 'OPD visit and queue slip');
    await page.getByPlaceholder('Name, Tavrin ID').fill('salma');
    await shows(page, WORDS.notInCopy);
    await desk.close();
  });

  test('bill: lines, quantity and cash checks, the wire lines, the slip and the shift cash', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    const { secretsOf } = await seedDesk(page, [ASHA], COPY);
    await home(page);
    await openKind(page, 'Cash bill and receipt');
    const saveButton = 'Save and give a provisional receipt';
    const qty = field(page, 'Quantity');
    const add = page.getByRole('button', { name: /^Add/ });

    await save(page, saveButton);
    assert.match(await noticeText(page), /Add at least one item\./);
    for (const bad of ['0', '1001', '1.5', '', '1e3', '0x64', '+5']) {
      await page.evaluate(() => {
        document.getElementById('desk-notice').textContent = '';
      });
      await qty.fill(bad);
      await add.click();
      await until(async () => (await noticeText(page)).includes(WORDS.quantity), { message: `quantity ${bad}` });
    }
    await field(page, 'Item from the price list').selectOption({ label: 'Odd price · ৳13' });
    await qty.fill('1');
    await add.click();
    assert.match(await noticeText(page), /The quantity is a whole number from 1\./);
    assert.equal(await page.locator('.bill-lines li').count(), 0);

    await field(page, 'Item from the price list').selectOption('px-1');
    await qty.fill('2');
    await add.click();
    await field(page, 'Item from the price list').selectOption('px-2');
    await qty.fill('1');
    await add.click();
    assert.deepEqual(await page.locator('.bill-lines li').allInnerTexts(), ['X-ray chest × 2 = ৳900', 'CBC × 1 = ৳300']);
    assert.match(await page.textContent('.bill-total'), /^Total ৳1,200 · prices copied \d{4}-\d\d-\d\d \d\d:\d\d \(Dhaka time\)$/);

    for (const cash of ['1201', '12.5', 'abc', '1e3', '0x64', '+5']) {
      await field(page, 'Cash taken').fill(cash);
      await page.evaluate(() => {
        document.getElementById('desk-notice').textContent = '';
      });
      await save(page, saveButton);
      await until(async () => (await noticeText(page)).includes(WORDS.cash), { message: `cash ${cash}` });
    }
    await field(page, 'Cash taken').fill('');
    await field(page, 'or a name').fill('A');
    await save(page, saveButton);
    assert.match(await noticeText(page), /Choose the patient or type a name\./);
    let seen = await entries(page, secretsOf[ASHA.userId]);
    assert.deepEqual(seen.out, []);
    assert.deepEqual([seen.counters.bill, seen.counters.receipt], [0, 0]);
    await page.screenshot({ path: '/tmp/desk-bill.png', fullPage: true });

    // A picked patient wins over a typed name; an empty cash field is 0.
    await page.getByPlaceholder('Name, Tavrin ID').fill('QNP1001');
    await page.getByRole('button', { name: /^Rahima Begum · QNP1001/ }).click();
    await field(page, 'or a name').fill('Someone Else');
    await save(page, saveButton);
    await shows(page, 'PR-03-000001');
    const slip = await slipText(page);
    for (const part of ['Money receipt', 'Rahima Begum', 'PB-03-000001 / PR-03-000001', 'X-ray chest × 2 = ৳900',
      'CBC × 1 = ৳300', 'Total ৳1,200', 'Cash ৳0']) {
      assert.ok(slip.includes(part), `${part} on the slip`);
    }
    seen = await entries(page, secretsOf[ASHA.userId]);
    assert.equal(seen.out[0].body, JSON.stringify({
      bill_no: 'PB-03-000001', receipt_no: 'PR-03-000001', cash: 0, method: 'cash', price_copy_at: COPY.taken_at,
      lines: [
        { ref_kind: 'service', ref_id: 'px-1', qty: 2, unit_price: 450 },
        { ref_kind: 'lab', ref_id: 'px-2', qty: 1, unit_price: 300 },
      ],
      patient: { id: 'pt-1' },
    }));
    assert.equal(seen.out[0].label, 'Rahima Begum · PR-03-000001 · ৳0');
    await closeSlip(page);

    // Two more bills with cash: the home screen's cash card adds them up.
    for (const [name, count, cash, receipt] of [
      ['Walk In One', '2', '900', 'PR-03-000002'], ['Walk In Two', '1', '250', 'PR-03-000003'],
    ]) {
      await openKind(page, 'Cash bill and receipt');
      await field(page, 'Item from the price list').selectOption('px-1');
      await field(page, 'Quantity').fill(count);
      await page.getByRole('button', { name: /^Add/ }).click();
      await field(page, 'or a name').fill(name);
      await field(page, 'Cash taken').fill(cash);
      await save(page, saveButton);
      await shows(page, receipt);
      await closeSlip(page);
    }
    seen = await entries(page, secretsOf[ASHA.userId]);
    assert.equal(JSON.parse(seen.out[1].body).patient_name, 'Walk In One');
    assert.equal('patient' in JSON.parse(seen.out[1].body), false);
    assert.deepEqual([seen.counters.bill, seen.counters.receipt], [3, 3]);
    await shows(page, 'Provisional receipts not sent yet: 3 · ৳1,150');
    await desk.close();
  });

  test('order and vitals: choices, checks and bodies', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    const { secretsOf } = await seedDesk(page, [ASHA], COPY);
    await home(page);
    await openKind(page, 'Lab or radiology order');
    await save(page, 'Save the order (not sent yet)');
    assert.match(await noticeText(page), /Choose the patient and the test\./);
    await field(page, 'Patient').selectOption({ label: 'Jamal Hossain · Ward 3 B12 · inpatient (imaging)' });
    await save(page, 'Save the order (not sent yet)');
    assert.match(await noticeText(page), /Choose the patient and the test\./);
    await field(page, 'Test or exam').selectOption({ label: 'Chest X-ray' });
    await field(page, 'Priority').selectOption('stat');
    await field(page, 'Clinical question').fill('  Consolidation?  ');
    await page.screenshot({ path: '/tmp/desk-order.png', fullPage: true });
    await save(page, 'Save the order (not sent yet)');
    await shows(page, WORDS.saved);
    assert.equal(await page.locator('#desk-slip').count(), 0);

    await openKind(page, 'Lab or radiology order');
    await field(page, 'Patient').selectOption({ label: 'Rahima Begum · QNP1001 · consultation' });
    await field(page, 'Test or exam').selectOption({ label: 'CBC · Haematology' });
    await save(page, 'Save the order (not sent yet)');
    await shows(page, WORDS.saved);

    const vitals = async (values, ok) => {
      await openKind(page, 'Observations');
      await field(page, 'Patient').selectOption({ label: 'Ward 3 B12 · Jamal Hossain · QNP2001' });
      for (const [label, text] of values) {
        const input = field(page, label);
        if ((await input.evaluate((e) => e.tagName)) === 'SELECT') await input.selectOption(text);
        else await input.fill(text);
      }
      await page.evaluate(() => {
        document.getElementById('desk-notice').textContent = '';
      });
      await save(page, 'Save these observations');
      await shows(page, ok ? WORDS.saved : WORDS.observation);
      if (!ok) await page.getByRole('button', { name: /^Cancel/ }).click();
    };
    await vitals([['Breaths', '1,5'], ['Pulse', '-3'], ['Temperature', '1e2'], ['Oxygen', 'true']], false);
    await page.screenshot({ path: '/tmp/desk-vitals.png', fullPage: true });
    await vitals([['Note', 'Sleeping']], true);
    await vitals([['Alertness', 'V']], true);
    await vitals([['SpO₂', '94'], ['Oxygen', 'true'], ['Temperature', '37.5'], ['Breaths', '18'], ['Pulse', '7,5']], true);
    await vitals([['Systolic', '120'], ['Diastolic', '80'], ['Oxygen', 'true']], true);
    // A Bengali keyboard's digits are the same readings.
    await vitals([['Breaths', '১৮'], ['Blood sugar', '৫.৫'], ['Pulse', '1e2']], true);

    const seen = await entries(page, secretsOf[ASHA.userId]);
    assert.deepEqual(seen.out.map((e) => e.body), [
      JSON.stringify({ type: 'radiology', catalog_id: 'ts-2', priority: 'stat', admission_id: 'ad-1', clinical_question: 'Consolidation?' }),
      JSON.stringify({ type: 'consult', catalog_id: 'ts-1', priority: 'routine', consult_id: 'cs-1' }),
      JSON.stringify({ admission_id: 'ad-1', note: 'Sleeping' }),
      JSON.stringify({ admission_id: 'ad-1', avpu: 'V' }),
      JSON.stringify({ admission_id: 'ad-1', rr: 18, spo2: 94, temp: 37.5, on_oxygen: true }),
      JSON.stringify({ admission_id: 'ad-1', sbp: 120, dbp: 80 }),
      JSON.stringify({ admission_id: 'ad-1', rr: 18, glucose: 5.5 }),
    ]);
    assert.equal(seen.out[0].label, 'Jamal Hossain · Ward 3 B12 · inpatient (imaging) · Chest X-ray');
    assert.equal(seen.out[2].label, 'Ward 3 B12 · Jamal Hossain · QNP2001');
    assert.deepEqual(seen.out.map((e) => [e.counter, e.sealed]), [1, 2, 3, 4, 5, 6, 7].map((n) => [n, true]));
    await desk.close();
  });
});

describe('the keyboard and printing', () => {
  test('keyboard first: each form starts on its first field, Enter saves, a slip starts on Print', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    const { secretsOf } = await seedDesk(page, [ASHA], COPY);
    await home(page);
    const activeLabel = () =>
      page.evaluate(() => {
        const a = document.activeElement;
        return a?.closest('label')?.querySelector('.two > span')?.textContent ?? a?.textContent ?? '';
      });
    const firsts = {
      'Register a new patient': 'Full name',
      'OPD visit and queue slip': 'Find the patient',
      'Cash bill and receipt': 'Find the patient',
      'Lab or radiology order': 'Patient',
      Observations: 'Patient',
    };
    for (const [title, first] of Object.entries(firsts)) {
      await openKind(page, title);
      assert.equal(await activeLabel(), first, title);
      await page.getByRole('button', { name: /^Cancel/ }).click();
      await home(page);
    }

    await openKind(page, 'Register a new patient');
    await page.keyboard.type('Amina Sultana');
    await field(page, 'or age in years').fill('34');
    await field(page, 'Address').focus();
    await page.keyboard.type('Mirpur 10, Dhaka');
    await page.keyboard.press('Enter');
    await shows(page, 'PM-03-000001');
    assert.match(await activeLabel(), /^Print \(or File/);
    // Other keys leave the slip up; Escape closes it as Close does, also once a press on its text
    // took the cursor from its buttons.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    await page.click('#desk-slip .slip-line');
    assert.equal(await page.locator('#desk-slip').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#desk-slip').count(), 0, 'Close by Escape');
    assert.equal(await page.evaluate(() => document.activeElement?.closest('#desk') !== null), true, 'the screen has the cursor');

    // Enter in the quantity adds the line; Enter in the cash saves the bill.
    await openKind(page, 'Cash bill and receipt');
    await field(page, 'or a name').fill('Walk-in Rahman');
    await field(page, 'Quantity').press('Enter');
    await shows(page, 'X-ray chest × 1 = ৳450');
    await field(page, 'Cash taken').fill('450');
    await field(page, 'Cash taken').press('Enter');
    await shows(page, 'PR-03-000001');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#desk-slip').count(), 0, 'Close by the keyboard');
    // With no slip up, Escape changes nothing.
    await page.keyboard.press('Escape');
    await shows(page, 'What you can do with no connection');

    await openKind(page, 'Observations');
    await field(page, 'Patient').selectOption({ label: 'Ward 3 B12 · Jamal Hossain · QNP2001' });
    await field(page, 'Pulse').fill('88');
    await field(page, 'Pulse').press('Enter');
    await shows(page, WORDS.saved);
    const seen = await entries(page, secretsOf[ASHA.userId]);
    assert.deepEqual(seen.out.map((e) => e.kind), ['registration', 'bill', 'vitals']);
    await desk.close();
  });

  test('a printed slip is black on white, also when the screen is dark', LIMIT, async () => {
    for (const scheme of ['light', 'dark']) {
      const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
      const { page } = desk;
      await page.emulateMedia({ colorScheme: scheme });
      await seedDesk(page, [ASHA], COPY);
      await home(page);
      await openKind(page, 'Register a new patient');
      await field(page, 'Full name').fill('Shirin Akter');
      await field(page, 'or age in years').fill('41');
      await field(page, 'Address').fill('Road 5, Banani, Dhaka');
      await save(page, 'Save and give a provisional number');
      await shows(page, 'PM-03-000001');
      const folder = mkdtempSync(join(tmpdir(), 'desk-print-'));
      try {
        // The web view of the program prints backgrounds.
        const pdf = join(folder, 'slip.pdf');
        writeFileSync(pdf, await page.pdf({ printBackground: true }));
        const seen = printedPixels(pdf, `/tmp/desk-slip-printed-${scheme}.png`);
        assert.deepEqual(seen, { coloured: 0, shadedBelow: 0 }, scheme);
        const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
        for (const part of ['Patient registration', 'PROVISIONAL — offline', 'Shirin Akter', 'PM-03-000001']) {
          assert.ok(text.includes(part), `${part} printed: ${text}`);
        }
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
      await desk.close();
    }
  });

  test('a printed slip holds the slip alone', LIMIT, async () => {
    const desk = await startDesk(fx.browser, { ready: 'Set this PC up for offline work' });
    const { page } = desk;
    await seedDesk(page, [ASHA], COPY);
    await home(page);
    await openKind(page, 'OPD visit and queue slip');
    await page.getByPlaceholder('Name, Tavrin ID').fill('QNP1002');
    await page.getByRole('button', { name: /^Abdul Karim · QNP1002/ }).click();
    await save(page, 'Save and give a provisional slip');
    await shows(page, 'PQ-03-000001');
    // The connection comes back and the screen is redrawn: the slip stays until it is closed, with
    // the cursor on Print.
    desk.heads = 'answer';
    await desk.advance(20_000);
    await shows(page, 'Connected to Tavrin.');
    assert.equal(await page.locator('#desk-slip').count(), 1);
    assert.match(await page.evaluate(() => document.activeElement?.textContent ?? ''), /^Print/);
    const folder = mkdtempSync(join(tmpdir(), 'desk-print-'));
    try {
      const pdf = join(folder, 'slip.pdf');
      writeFileSync(pdf, await page.pdf());
      const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
      for (const part of ['OPD visit', 'PROVISIONAL — offline', 'Dhaka General Hospital', 'Abdul Karim', 'Dr. Nasrin',
        'PQ-03-000001', 'Fee ৳500']) {
        assert.ok(text.includes(part), `${part} printed: ${text}`);
      }
      for (const absent of ['What you can do with no connection', 'Print (or File', 'Never done offline', 'Connected to Tavrin']) {
        assert.ok(!text.includes(absent), `${absent} not printed`);
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
    await closeSlip(page);
    assert.equal(await page.locator('#desk-slip').count(), 0);
    // The idle lock takes the slip away with everything else of the person.
    await openKind(page, 'OPD visit and queue slip');
    await page.getByPlaceholder('Name, Tavrin ID').fill('QNP1002');
    await page.getByRole('button', { name: /^Abdul Karim · QNP1002/ }).click();
    await save(page, 'Save and give a provisional slip');
    await shows(page, 'PQ-03-000002');
    await desk.advance(15 * 60_000 + 5000, 20_000);
    await shows(page, 'Who is working?');
    assert.equal(await page.locator('#desk-slip').count(), 0);
    await desk.close();
  });
});
