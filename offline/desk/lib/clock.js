// Time when the only clock is the PC's. The server bounds every offline time itself; these checks
// let a wrong clock be noticed while the person is still at the desk. Times shown to people are
// Dhaka time, a fixed UTC+6 with no daylight saving.

const TOLERANCE_MS = 2 * 60000;
const DHAKA_OFFSET_MS = 6 * 3600000;
const BENGALI_DIGITS = '০১২৩৪৫৬৭৮৯';

function timeOf(text) {
  if (typeof text !== 'string') return NaN;
  return Date.parse(text);
}

export function skewSeconds(pcMs, serverMs) {
  return Math.round((pcMs - serverMs) / 1000);
}

export function clockOk(skew, limit) {
  return typeof skew === 'number' && Number.isFinite(skew) && Math.abs(skew) <= limit;
}

export function clockJumped(earlier, later, tolerance = TOLERANCE_MS) {
  const mono = later.monoMs - earlier.monoMs;
  if (mono < 0) return true;
  return Math.abs(later.wallMs - earlier.wallMs - mono) > tolerance;
}

export function trustedNow(wallMs, highMs, tolerance = TOLERANCE_MS) {
  const high = typeof highMs === 'number' && Number.isFinite(highMs) ? highMs : 0;
  return {nowMs: Math.max(wallMs, high), wentBack: wallMs < high - tolerance};
}

export function unlockOpen(nowMs, end) {
  const until = timeOf(end);
  return Number.isFinite(until) && nowMs <= until;
}

export function copyOpen(nowMs, validUntil) {
  return unlockOpen(nowMs, validUntil);
}

export function insideWindow(nowMs, enteredAt, maxOfflineHours) {
  const at = timeOf(enteredAt);
  if (!Number.isFinite(at)) return false;
  return nowMs - at <= maxOfflineHours * 3600000 && at - nowMs <= TOLERANCE_MS;
}

export function ageMinutes(nowMs, text) {
  const at = timeOf(text);
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.floor((nowMs - at) / 60000));
}

// yyyy-mm-ddTHH:MM of the moment in Dhaka, or null when it is not a time.
function dhakaIso(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
  const shifted = new Date(ms + DHAKA_OFFSET_MS);
  if (!Number.isFinite(shifted.getTime())) return null;
  const two = (n) => String(n).padStart(2, '0');
  const year = String(shifted.getUTCFullYear()).padStart(4, '0');
  return {
    day: `${year}-${two(shifted.getUTCMonth() + 1)}-${two(shifted.getUTCDate())}`,
    clock: `${two(shifted.getUTCHours())}:${two(shifted.getUTCMinutes())}`,
  };
}

export function dhakaDay(ms) {
  return dhakaIso(ms)?.day ?? '';
}

export function sameDhakaDay(a, b) {
  const first = dhakaIso(a);
  const second = dhakaIso(b);
  return first !== null && second !== null && first.day === second.day;
}

export function dhakaClock(ms) {
  return dhakaIso(ms)?.clock ?? '';
}

export function dhakaStamp(value) {
  const parts = dhakaIso(typeof value === 'string' ? timeOf(value) : value);
  return parts === null ? '' : `${parts.day} ${parts.clock}`;
}

function bengaliDigits(text) {
  return text.replace(/[0-9]/g, (digit) => BENGALI_DIGITS[Number(digit)]);
}

export function banner(sinceMs, waiting) {
  const time = dhakaClock(sinceMs);
  const count = waiting > 0 ? String(waiting) : '';
  return {
    en: 'Working offline since ' + time + ' — entries will be sent when the connection returns' +
        (count ? ' (' + count + ' waiting)' : ''),
    bn: bengaliDigits(time) + ' থেকে অফলাইনে কাজ চলছে — সংযোগ ফিরলে এন্ট্রিগুলো পাঠানো হবে' +
        (count ? ' (' + bengaliDigits(count) + 'টি অপেক্ষায়)' : ''),
  };
}
