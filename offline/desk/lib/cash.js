// Cash rules of offline bills. Money is whole taka. The server is sent item references,
// quantities and the prices of the copy, never a name typed or seen on the PC; it decides the
// real bill when the entry arrives.

const MAX_QTY = 1000;
const MAX_LINES = 40;
const MAX_CASH = 100000000;

function fail(code) {
  throw new Error(code);
}

function isWholeTaka(value) {
  return Number.isSafeInteger(value) && value >= 0;
}

export function lineFrom(item, qty) {
  if (!Number.isInteger(qty) || qty < 1 || qty > MAX_QTY) fail('QTY_INVALID');
  if (!isWholeTaka(item?.price)) fail('PRICE_INVALID');
  return {ref_kind: item.ref_kind, ref_id: item.id, qty, unit_price: item.price, name: item.name};
}

export function billTotal(lines) {
  let total = 0;
  for (const line of lines ?? []) total += line.qty * line.unit_price;
  return total;
}

export function billProblem(lines, cash) {
  if (!Array.isArray(lines) || lines.length === 0) return 'NO_LINES';
  if (lines.length > MAX_LINES) return 'TOO_MANY_LINES';
  if (!isWholeTaka(cash) || cash > MAX_CASH) return 'CASH_INVALID';
  if (cash > billTotal(lines)) return 'CASH_MORE_THAN_TOTAL';
  return '';
}

export function wireLines(lines) {
  return lines.map(({ref_kind, ref_id, qty, unit_price}) => ({ref_kind, ref_id, qty, unit_price}));
}

function cashOf(value) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

function bodyCash(item) {
  try {
    return cashOf(JSON.parse(item.intent.body)?.cash);
  } catch {
    return 0;
  }
}

// Where each offline bill of the person stands: in the drawer and not sent, sent and not
// accepted, or on a real receipt at the cash the server recorded.
export function shiftTally(outbox, userId) {
  const tally = {
    waiting: {count: 0, cash: 0},
    attention: {count: 0, cash: 0},
    recorded: {count: 0, cash: 0},
  };
  for (const item of outbox?.items ?? []) {
    if (item.userId !== userId || item.intent?.kind !== 'bill') continue;
    let row;
    let cash;
    if (item.state === 'applied') {
      row = tally.recorded;
      cash = cashOf(item.answer?.result?.cash);
    } else {
      row = item.state === 'waiting' ? tally.waiting : tally.attention;
      cash = bodyCash(item);
    }
    row.count += 1;
    row.cash += cash;
  }
  return tally;
}

// The Indian grouping as English writes it: the last three digits, then pairs.
function grouped(digits) {
  if (digits.length <= 3) return digits;
  const head = digits.slice(0, -3);
  const pairs = head.replace(/\B(?=(\d{2})+$)/g, ',');
  return `${pairs},${digits.slice(-3)}`;
}

export function taka(amount) {
  const whole = Number.isFinite(amount) ? Math.round(amount) : 0;
  const sign = whole < 0 ? '-' : '';
  return `৳${sign}${grouped(String(Math.abs(whole)))}`;
}
