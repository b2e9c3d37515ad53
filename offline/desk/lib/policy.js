// What may be done at the desk with no connection. The server holds the same five kinds and
// applies no other; everything in REFUSED needs Tavrin itself and is never offered here.

export const OFFLINE_KINDS = Object.freeze(['registration', 'visit', 'bill', 'order', 'vitals']);

export function isOfflineKind(text) {
  return OFFLINE_KINDS.includes(text);
}

// The kinds both the PC and the person may enter, in OFFLINE_KINDS order whatever order the
// server gave.
export function allowedKinds(pcKinds, personKinds) {
  const pc = Array.isArray(pcKinds) ? pcKinds : [];
  const person = Array.isArray(personKinds) ? personKinds : [];
  return OFFLINE_KINDS.filter((kind) => pc.includes(kind) && person.includes(kind));
}

const W = (en, bn) => Object.freeze({en, bn});

export const WORKS = Object.freeze({
  registration: Object.freeze({
    title: W('Register a new patient', 'নতুন রোগী নিবন্ধন'),
    warning: W(
        'The patient gets a provisional number now and a Tavrin ID when the connection returns. If they already have a Tavrin record, a second person will match it.',
        'রোগী এখন একটি অস্থায়ী নম্বর পাবেন, সংযোগ ফিরলে তাভরিন আইডি। আগে থেকে তাভরিন রেকর্ড থাকলে দ্বিতীয় একজন মিলিয়ে দেবেন।'),
  }),
  visit: Object.freeze({
    title: W('OPD visit and queue slip', 'বহির্বিভাগ ভিজিট ও সিরিয়াল স্লিপ'),
    warning: W(
        'The slip is provisional. The real queue number is given when the connection returns, today only.',
        'স্লিপটি অস্থায়ী। আসল সিরিয়াল নম্বর সংযোগ ফিরলে দেওয়া হবে, শুধু আজকের জন্য।'),
  }),
  bill: Object.freeze({
    title: W('Cash bill and receipt', 'নগদ বিল ও রসিদ'),
    warning: W(
        'Cash only. Prices are from the copy kept on this PC. If a price has changed, the billing supervisor will see the difference.',
        'শুধু নগদ। দাম এই পিসিতে রাখা তালিকা থেকে। দাম বদলে থাকলে বিলিং সুপারভাইজার পার্থক্যটি দেখবেন।'),
  }),
  order: Object.freeze({
    title: W('Lab or radiology order', 'ল্যাব বা রেডিওলজি অর্ডার'),
    warning: W(
        'NOT sent to the lab yet. It is placed when the connection returns. If it cannot wait, send a paper request with the patient.',
        'এখনো ল্যাবে পাঠানো হয়নি। সংযোগ ফিরলে অর্ডার দেওয়া হবে। অপেক্ষা করা না গেলে রোগীর সঙ্গে কাগজের অনুরোধ পাঠান।'),
  }),
  vitals: Object.freeze({
    title: W('Observations', 'পর্যবেক্ষণ'),
    warning: W(
        'Sent when the connection returns. No alarm is raised from this PC: if the patient is unwell, call the doctor now. After 6 hours offline, use the paper chart.',
        'সংযোগ ফিরলে পাঠানো হবে। এই পিসি থেকে কোনো সতর্কসংকেত যায় না: রোগী অসুস্থ হলে এখনই ডাক্তারকে ডাকুন। ৬ ঘণ্টার বেশি অফলাইনে থাকলে কাগজের চার্ট ব্যবহার করুন।'),
  }),
});

const refused = (key, title, reason) => Object.freeze({key, title, reason});

export const REFUSED = Object.freeze([
  refused(
      'mar', W('Giving medicines', 'ওষুধ দেওয়া'),
      W('The allergy, pharmacy, high-alert and controlled-drug checks need Tavrin. Use the paper medicine chart of the Downtime kit and enter it afterwards.',
        'অ্যালার্জি, ফার্মেসি, উচ্চ-ঝুঁকি ও নিয়ন্ত্রিত ওষুধের যাচাইয়ের জন্য তাভরিন দরকার। ডাউনটাইম কিটের কাগজের ওষুধের চার্ট ব্যবহার করুন, পরে তুলে নিন।')),
  refused(
      'prescription', W('Prescribing and signing', 'প্রেসক্রিপশন লেখা ও স্বাক্ষর'),
      W('A prescription is signed against the patient\'s current record.',
        'প্রেসক্রিপশনে স্বাক্ষর হয় রোগীর বর্তমান রেকর্ড দেখে।')),
  refused(
      'controlled_drug', W('Controlled drugs', 'নিয়ন্ত্রিত ওষুধ'),
      W('Two people and the register\'s balance are checked by Tavrin.',
        'দুজন ব্যক্তি ও রেজিস্টারের হিসাব তাভরিন যাচাই করে।')),
  refused(
      'blood_issue', W('Issuing blood', 'রক্ত দেওয়া'),
      W('The cross-match and the unit are checked by Tavrin.',
        'ক্রস-ম্যাচ ও ইউনিট তাভরিন যাচাই করে।')),
  refused(
      'discharge', W('Discharge', 'ছাড়পত্র'),
      W('Clearance and the final bill need Tavrin.',
        'ছাড়পত্রের অনুমোদন ও চূড়ান্ত বিলের জন্য তাভরিন দরকার।')),
  refused(
      'refund', W('Refunds and discounts', 'টাকা ফেরত ও ছাড়'),
      W('A second person approves these online.', 'এগুলো দ্বিতীয় একজন অনলাইনে অনুমোদন করেন।')),
  refused(
      'result_release', W('Releasing results', 'রিপোর্ট প্রকাশ'),
      W('A result is checked and released on Tavrin.', 'রিপোর্ট তাভরিনেই যাচাই করে প্রকাশ করা হয়।')),
  refused(
      'admission', W('Admitting to a bed', 'শয্যায় ভর্তি'),
      W('Someone else may have taken the bed. Use the paper forms.',
        'শয্যাটি অন্য কেউ নিয়ে থাকতে পারে। কাগজের ফর্ম ব্যবহার করুন।')),
  refused(
      'record_access', W('Opening a patient\'s Tavrin record', 'রোগীর তাভরিন রেকর্ড খোলা'),
      W('The patient\'s consent is checked live.', 'রোগীর সম্মতি সরাসরি যাচাই করা হয়।')),
]);
