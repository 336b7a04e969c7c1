// Outside texts (file names, paths, AI texts, titles, category names) must not steer how the page
// lays out the text around them: a U+202E in a name would show "photo\u202Egpj.txt" as
// "phototxt.jpg". Direction controls are taken out of every such text: in names and paths each one
// becomes a visible mark, so the name shows in its real order; in prose they are dropped. Where a
// name is rendered it is also isolated from its neighbours (components/outside-text.mjs), so its
// own right-to-left letters cannot pull the text beside it. No DOM access.

// Embeddings and overrides (U+202A-U+202E), isolates (U+2066-U+2069), and the marks LRM, RLM, ALM.
const kDirectionControls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/g;

function textOf(value) {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

export function hasDirectionControls(value) {
  kDirectionControls.lastIndex = 0;
  return kDirectionControls.test(textOf(value));
}

const codePoint = (c) => c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');

// A name or path as shown: each direction control becomes a visible "⟨U+202E⟩".
export function shownName(value) {
  return textOf(value).replace(kDirectionControls, (c) => `\u27E8U+${codePoint(c)}\u27E9`);
}

// Prose as shown (AI replies, summaries, titles, error texts): direction controls dropped.
export function shownText(value) {
  return textOf(value).replace(kDirectionControls, '');
}

// A phrase of the program's own words with names in it: a list of parts, each a text or a name.
export const name = (value) => ({ name: textOf(value) });
export const isName = (part) => part !== null && typeof part === 'object' && typeof part.name === 'string';

// The phrase as one plain text, for places that take no markup (titles, labels, dialogs).
export function phraseText(parts) {
  return (parts ?? []).map((part) => (isName(part) ? shownName(part.name) : shownText(part))).join('');
}
