// Amount of an invoice read from its summary when classification found none. No DOM access.

const kNumber = '([0-9]{1,3}(?:[.,\\s][0-9]{3})*(?:[.,][0-9]{2}))';
const kTotalPattern = new RegExp(
  '\\b(?:amount\\s+due|grand\\s+total|total\\s+amount|invoice\\s+total|total\\s+due|balance\\s+due|total)\\b' +
    `[^0-9€$£]*([€$£]?)\\s*${kNumber}\\s*(EUR|USD|GBP)?`,
  'i',
);
const kSymbolPattern = new RegExp(`([€$£])\\s*${kNumber}`, 'i');
const kCodePattern = new RegExp(`${kNumber}\\s*(EUR|USD|GBP)`, 'i');

const kSymbolCurrency = { '€': 'EUR', $: 'USD', '£': 'GBP' };
const kTotalWords = ['total', 'amount due', 'grand total', 'total due', 'balance due'];
const kSkipWords = ['subtotal', 'sub-total', 'vat', 'tax'];

// "1.234,50" -> "1234.50"; the separator that comes last is the decimal one.
export function normalizeNumber(text) {
  let s = String(text ?? '').trim().replace(/\u00a0/g, ' ').replace(/\s+/g, '');
  const hasComma = s.includes(',');
  const hasDot = s.includes('.');
  if (hasComma && hasDot) {
    if (s.lastIndexOf(',') > s.lastIndexOf('.')) s = s.replace(/\./g, '').replace(',', '.');
    else s = s.replace(/,/g, '');
  } else if (hasComma) {
    s = s.replace(/\./g, '').replace(/,/g, '.');
  } else if (hasDot && s.indexOf('.') !== s.lastIndexOf('.')) {
    const last = s.lastIndexOf('.');
    s = s.slice(0, last).replace(/\./g, '') + s.slice(last);
  }
  return s;
}

function linePriority(lower) {
  if (['grand total', 'balance due', 'total due'].some((w) => lower.includes(w))) return 3;
  if (['amount due', 'invoice total'].some((w) => lower.includes(w))) return 2;
  return 1;
}

function candidateOf(line, lower) {
  const total = kTotalPattern.exec(line);
  if (total) {
    const currency = kSymbolCurrency[total[1]] ?? (total[3] ? total[3].toUpperCase() : null);
    return { amount: normalizeNumber(total[2]), currency, priority: linePriority(lower), total: true };
  }
  const symbol = kSymbolPattern.exec(line);
  if (symbol) {
    return { amount: normalizeNumber(symbol[2]), currency: kSymbolCurrency[symbol[1]], priority: 1 };
  }
  const code = kCodePattern.exec(line);
  if (code) return { amount: normalizeNumber(code[1]), currency: code[2].toUpperCase(), priority: 1 };
  return null;
}

// {amount, currency} (currency may be null), or null when the text names no amount.
export function parseInvoiceAmount(text) {
  if (!text) return null;
  let best = null;
  for (const line of String(text).split(/\n+/)) {
    const lower = line.toLowerCase();
    if (!kTotalWords.some((w) => lower.includes(w))) continue;
    if (kSkipWords.some((w) => lower.includes(w))) continue;
    const c = candidateOf(line, lower);
    if (!c) continue;
    const replaces = c.total ? best === null || best.priority < c.priority : best === null;
    if (c.amount !== '' && replaces) best = c;
  }
  if (best) return { amount: best.amount, currency: best.currency };
  const code = kCodePattern.exec(String(text));
  if (code) {
    const amount = normalizeNumber(code[1]);
    if (amount !== '') return { amount, currency: code[2].toUpperCase() };
  }
  return null;
}
