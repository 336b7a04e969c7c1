// Texts of numbers shown in the page: sizes, counts, confidence. No DOM access.

const kKiB = 1024;
const kMiB = 1024 * 1024;
const kStorageUnits = ['B', 'KB', 'MB', 'GB', 'TB'];

// A count with the digit grouping of the user's locale: 5007 reads "5,007" in English.
export function numberText(value, locale) {
  const n = Number(value);
  if (!Number.isFinite(n)) return String(value ?? '');
  return new Intl.NumberFormat(locale, { maximumFractionDigits: 0 }).format(n);
}

// "s" unless the count is exactly 1.
export function plural(count) {
  return count === 1 ? '' : 's';
}

// Size as the file card shows it: B, then KB and MB with one decimal.
export function cardSizeText(bytes) {
  const n = Number(bytes) || 0;
  if (n < kKiB) return `${n} B`;
  if (n < kMiB) return `${(n / kKiB).toFixed(1)} KB`;
  return `${(n / kMiB).toFixed(1)} MB`;
}

// Size as the dashboard and storage figures show it: up to TB, no decimal at 100 or more.
export function storageSizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  // Counting powers exactly; a floating logarithm may land just below a whole unit.
  let unit = 0;
  while (unit < kStorageUnits.length - 1 && n >= kKiB ** (unit + 1)) unit += 1;
  const value = n / kKiB ** unit;
  const digits = value >= 100 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${kStorageUnits[unit]}`;
}

export function confidenceText(confidence) {
  const c = Number(confidence) || 0;
  return c > 0 ? `${(c * 100).toFixed(0)}% confident` : 'Unclassified';
}

// A file name as [stem, extension with its dot], so the page can keep the extension on one line;
// a name without an extension, a dot file or an overlong "extension" is all stem.
export function nameParts(filename) {
  const text = String(filename ?? '');
  const dot = text.lastIndexOf('.');
  if (dot <= 0 || text.length - dot > 12) return [text, ''];
  return [text.slice(0, dot), text.slice(dot)];
}

// tax_document -> "Tax Document".
export function displayCategoryName(name) {
  return String(name ?? '')
    .split('_')
    .filter((piece) => piece.length > 0)
    .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
    .join(' ');
}

export function fileCountText(count) {
  return `${numberText(count)} ${count === 1 ? 'file' : 'files'}`;
}
