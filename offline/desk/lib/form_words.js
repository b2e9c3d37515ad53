// The entry forms' words and choices, and the real line an applied entry was given.

export const FORM_WORDS = Object.freeze({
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
  dateOfBirthProblem: {
    en: 'The date of birth is day/month/year, for example 25/03/1990, and not after today.',
    bn: 'জন্মতারিখ দিন/মাস/বছর, যেমন 25/03/1990, আজকের পরে নয়।'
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

export const DUPLICATE_QUESTION =
    'This may be the same person. Use the existing record if it is. Register as new anyway? ' +
    'A second person will check it when the connection returns.';
export const FIND_PLACEHOLDER = 'Name, Tavrin ID, year of birth, last 2 digits of mobile';
export const WALK_IN_PLACEHOLDER = 'Name for someone with no record';
export const SEXES = [['female', 'Female · নারী'], ['male', 'Male · পুরুষ'], ['other', 'Other · অন্যান্য']];
export const CONSENTS = [
  ['read_aloud', 'Read aloud · পড়ে শোনানো হয়েছে'],
  ['handed', 'Handed over · হাতে দেওয়া হয়েছে'],
  ['both', 'Both · দুটোই'],
];
export const PRIORITIES = [['routine', 'Routine'], ['urgent', 'Urgent'], ['stat', 'STAT']];
export const OXYGEN = [['false', 'Room air · বাতাসে'], ['true', 'On oxygen · অক্সিজেনে']];
export const ACVPU = [['', '—'], ['A', 'A'], ['C', 'C'], ['V', 'V'], ['P', 'P'], ['U', 'U']];
// Body key, label and longest text of each number of the vitals grid, in body order.
export const VITAL_NUMBERS = [
  ['rr', 'breaths', 3],
  ['spo2', 'spo2', 3],
  ['sbp', 'systolic', 3],
  ['dbp', 'diastolic', 3],
  ['hr', 'pulse', 3],
  ['temp', 'temperature', 5],
  ['glucose', 'bloodSugar', 5],
];
export const AGE_DIGITS = 3;
// Day first, as the desk's people write a date; never the web view's own date field, whose order
// follows the system's language.
export const DATE_PLACEHOLDER = 'dd/mm/yyyy';

export function realLine(item) {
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

export function given(v) {
  return v !== undefined && v !== null && v !== '';
}
