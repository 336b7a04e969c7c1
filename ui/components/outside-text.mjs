// Outside texts as the page renders them: direction controls neutralised (lib/bidi.mjs) and every
// name in its own <bdi>, so it is laid out apart from the words around it.
import { html } from '../html.mjs';
import { isName, shownName, shownText } from '../lib/bidi.mjs';
import { nameParts } from '../lib/format.mjs';

// A file name, path, category or cluster name.
export function Name({ text, className }) {
  return html`<bdi class=${className}>${shownName(text)}</bdi>`;
}

// Where a long name wraps best: after _ - . and between a small letter and a capital.
const kNaturalBreak = /(?<=[_\-.])|(?<=\p{Ll})(?=\p{Lu})/u;

// A file name that may wrap inside its stem, at its natural breaks first, but never inside its
// extension.
export function FileName({ text, className }) {
  const [stem, ext] = nameParts(shownName(text));
  const pieces = stem.split(kNaturalBreak).flatMap((piece, i) => (i === 0 ? [piece] : [html`<wbr />`, piece]));
  return html`<bdi class=${className}>${pieces}${ext && html`<span class="name-ext">${ext}</span>`}</bdi>`;
}

// The program's own words with names in them (parts from lib/bidi.mjs `name`).
export function Phrase({ parts }) {
  return (parts ?? []).map((part) => (isName(part) ? html`<bdi>${shownName(part.name)}</bdi>` : shownText(part)));
}
