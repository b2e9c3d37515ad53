// What the whole-program desk tests and the desk bench set up in the page before they start it.
#pragma once

#include <string>

namespace tavrin::test {

inline const std::string kDeskPage = "tavrin-app://localhost/desk/index.html";

// A script that answers with the date of birth the store holds in `item` (say "items.at(0)") of the
// unlocked person's outbox.
inline std::string stored_date_of_birth(const std::string& item) {
  return "const s = await import('/desk/lib/store.js');"
         "const session = await s.openSession("
         " sessionStorage.getItem('tavrin-offline-desk-session'));"
         "const box = await s.loadOutbox((await s.loadDevice()).deviceId,"
         " {userId: session.userId, dataKey: session.secrets.dataKey});"
         "return JSON.parse(box." +
         item + ".intent.body).date_of_birth;";
}

// The start of a script run in the desk page: loads the desk's modules as `m` and registers the
// PC as number 3 (`device`), open to every kind of job (`kinds`).
inline constexpr char kRegisterThePc[] = R"(
    const m = {};
    for (const n of ['store', 'pin', 'seal', 'outbox'])
      m[n] = await import(`/desk/lib/${n}.js`);
    const kinds = ['registration', 'visit', 'bill', 'order', 'vitals'];
    const device = {
      deviceId: '0b6f6f3e-1111-4222-8333-444455556666', deviceNo: 3, name: 'Front desk',
      desk: 'OPD', kinds, hospitalId: '9a9a9a9a-1111-4222-8333-444455556666',
      hospitalName: 'Dhaka General Hospital', portal: 'https://hospital.tavrin.net',
      deviceKey: m.seal.newKeyHex(), settings: {max_skew_seconds: 300, max_offline_hours: 72},
    };
    await m.store.saveDevice(device);
)";

}  // namespace tavrin::test
