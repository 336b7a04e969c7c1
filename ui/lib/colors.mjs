// Category colours and tints. No DOM access.

export const kNoCategoryColor = '#8a8a8a';

const kFixedColors = new Map([
  ['invoice', '#22c55e'],
  ['bill', '#ef4444'],
  ['contract', '#3b82f6'],
  ['tax_document', '#f59e0b'],
  ['bank_statement', '#14b8a6'],
  ['payroll', '#a855f7'],
  ['report', '#0ea5e9'],
  ['proposal', '#ec4899'],
  ['employee_record', '#eab308'],
  ['presentation', '#f97316'],
  ['other', '#94a3b8'],
]);

export const kPalette = [
  '#22c55e', '#ef4444', '#3b82f6', '#f59e0b', '#14b8a6', '#a855f7', '#0ea5e9', '#ec4899',
  '#eab308', '#f97316', '#8b5cf6', '#06b6d4', '#84cc16', '#f43f5e', '#10b981',
];

const kHexColor = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

// [r, g, b] of a six-digit hex colour (with or without "#"), else null.
export function hexChannels(color) {
  const m = kHexColor.exec(String(color ?? '').trim());
  return m ? [1, 2, 3].map((i) => parseInt(m[i], 16)) : null;
}

export function isGreyish(color) {
  const rgb = hexChannels(color);
  return rgb === null || Math.max(...rgb) - Math.min(...rgb) < 16;
}

// Unsigned 32-bit hash over UTF-16 code units (h * 31 + c).
export function nameHash(text) {
  let h = 0;
  for (let i = 0; i < text.length; i += 1) {
    h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  }
  return h;
}

// A stored colour may lack its "#"; CSS needs it.
function withHash(color) {
  const text = String(color).trim();
  return text.startsWith('#') ? text : `#${text}`;
}

export function categoryColor(name, categories) {
  if (!name) return kNoCategoryColor;
  const lower = String(name).toLowerCase();
  const fixed = kFixedColors.get(lower);
  if (fixed) return fixed;
  const stored = (categories ?? []).find((c) => c && c.name === name);
  if (stored && !isGreyish(stored.color)) return withHash(stored.color);
  return kPalette[nameHash(lower) % kPalette.length];
}

// rgba() of a six-digit hex colour at the given alpha; any other colour text as it is.
export function tint(color, alpha) {
  const rgb = hexChannels(color);
  return rgb ? `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})` : String(color);
}
