// The desk's own words outside its screens and forms: the bar, the start and the unlocking.

export const W = (en, bn) => ({en, bn});

export const SHELL = {
  notDesk:
      W('This page was not opened by the Tavrin Hospital app. Nothing is done here.',
        'এই পাতাটি তাভরিন হসপিটাল অ্যাপ থেকে খোলা হয়নি। এখানে কিছুই করা হয় না।'),
  couldNotStart:
      W('The offline desk could not start on this PC.', 'এই পিসিতে অফলাইন ডেস্ক চালু করা যায়নি।'),
  leaving: W('Opening Tavrin Hospital…', 'তাভরিন হসপিটাল খোলা হচ্ছে…'),
  connected: W(
      'Connected to Tavrin. Use Tavrin Hospital itself for your work; this page is for when the connection is down.',
      'তাভরিনের সঙ্গে সংযোগ আছে। কাজের জন্য তাভরিন হসপিটালই ব্যবহার করুন; এই পাতা সংযোগ না থাকার সময়ের জন্য।'),
  checking: W('Checking the connection…', 'সংযোগ যাচাই করা হচ্ছে…'),
  openPortal: W('Open Tavrin Hospital', 'তাভরিন হসপিটাল খুলুন'),
  tryAgain: W('Try again', 'আবার চেষ্টা করুন'),
  locked: W(
      'Ten wrong PINs: this offline unlock is locked on this PC. Nothing was removed. While online, sign in to Tavrin Hospital and turn offline work on again below with a new PIN; what you had entered is then sent for a second person to settle.',
      'দশবার ভুল পিন: এই পিসিতে এই অফলাইন আনলক লক হয়ে গেছে। কিছুই মোছা হয়নি। অনলাইন থাকা অবস্থায় তাভরিন হসপিটালে সাইন ইন করে নিচে নতুন পিন দিয়ে অফলাইন কাজ আবার চালু করুন; আপনি যা তুলেছিলেন তা তখন দ্বিতীয় একজনের মীমাংসার জন্য পাঠানো হবে।'),
  runOutOffline: W(
      'Your offline unlock on this PC has run out, and there is no connection to renew it: nothing can be opened or entered here for you until then. Use the paper forms. When the connection is back, sign in to Tavrin Hospital on this PC, unlock here and press Renew.',
      'এই পিসিতে আপনার অফলাইন আনলকের মেয়াদ শেষ, আর নবায়নের জন্য সংযোগ নেই: ততক্ষণ এখানে আপনার জন্য কিছুই খোলা বা তোলা যাবে না। কাগজের ফর্ম ব্যবহার করুন। সংযোগ ফিরলে এই পিসিতে তাভরিন হসপিটালে সাইন ইন করুন, এখানে আনলক করে নবায়ন চাপুন।'),
  wrongPin: W('That PIN is not right.', 'পিনটি সঠিক নয়।'),
  keychain: W(
      'Your PIN is right, but this computer\'s credential store did not answer, so nothing was opened. Unlock the keychain if the computer asks, and try again.',
      'আপনার পিন ঠিক আছে, কিন্তু এই কম্পিউটারের ক্রেডেনশিয়াল স্টোর সাড়া দেয়নি, তাই কিছুই খোলা হয়নি। কম্পিউটার চাইলে কিচেইন খুলে দিন, তারপর আবার চেষ্টা করুন।'),
  sendFirst: W(
      'Send your waiting entries first. Only you can send them, and signing out would leave them unreadable.',
      'আগে আপনার অপেক্ষায় থাকা এন্ট্রিগুলো পাঠান। শুধু আপনিই পাঠাতে পারেন, আর সাইন আউট করলে সেগুলো আর পড়া যাবে না।'),
  signedOutKeyLeft: W(
      'You are signed out of offline work on this PC and your copy of patients and prices was removed, but your key could not be removed from this computer\'s credential store. Tell the owner: the key alone opens nothing that is still here.',
      'আপনি এই পিসিতে অফলাইন কাজ থেকে সাইন আউট হয়েছেন এবং রোগী ও দামের কপি মুছে ফেলা হয়েছে, কিন্তু আপনার চাবি এই কম্পিউটারের ক্রেডেনশিয়াল স্টোর থেকে মোছা যায়নি। মালিককে জানান: শুধু চাবি দিয়ে এখানে থাকা কিছুই খোলে না।'),
  signedOut: W(
      'You are signed out of offline work on this PC. Your copy of patients and prices was removed.',
      'আপনি এই পিসিতে অফলাইন কাজ থেকে সাইন আউট হয়েছেন। রোগী ও দামের কপি মুছে ফেলা হয়েছে।'),
};

export const lockButtonText = (name) => W(`Lock (${name})`, `লক করুন (${name})`);
export const waitText = (time) =>
    W(`Too many wrong PINs. Try again at ${time}.`, `অনেকবার ভুল পিন। ${time}-এ আবার চেষ্টা করুন।`);

export const PIN_PROBLEMS = {
  mismatch: W('The two PINs are not the same.', 'দুটি পিন এক নয়।'),
  too_short:
      W('Use at least 6 digits, or a password of 8 or more characters.',
        'কমপক্ষে ৬ সংখ্যা, অথবা ৮ বা তার বেশি অক্ষরের পাসওয়ার্ড দিন।'),
  too_simple: W('That PIN is too easy to guess.', 'এই পিন অনুমান করা খুব সহজ।'),
};

export function pcName(d) {
  return `${d.name} (${String(d.deviceNo).padStart(2, '0')})`;
}
