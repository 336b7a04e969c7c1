// Texts and widths of the progress shown by the banners and the rail. No DOM access.
import { name, phraseText } from './bidi.mjs';

// {current, total, file} or null before the first event of a run; as phrase parts (lib/bidi.mjs).
export function indexingParts(progress) {
  if (!progress) return ['Indexing files...'];
  const counter = `Indexing files... ${progress.current}/${progress.total}`;
  return progress.file ? [`${counter} — `, name(progress.file)] : [counter];
}

export const indexingText = (progress) => phraseText(indexingParts(progress));

// Without a counter until the run's first event: a run starts from 0 of 0.
export function classifyingText(progress) {
  if (!progress || !(progress.total > 0)) return 'AI is classifying files...';
  return `AI is classifying files... ${progress.current}/${progress.total}`;
}

// The rail's counter, empty while the total is still 0.
export function railClassifyText(progress) {
  return progress.total > 0 ? `Classifying ${progress.current}/${progress.total}` : '';
}

// Per cent, never below 8 so the bar stays visible.
export function classifyBarWidth(progress) {
  return Math.max(8, (progress.current / Math.max(progress.total, 1)) * 100);
}

// A progress payload with numeric current and total, or null for one to ignore.
export function progressOf(payload) {
  const ok = (v) => typeof v === 'number' && Number.isFinite(v);
  if (!payload || !ok(payload.current) || !ok(payload.total)) return null;
  return { current: payload.current, total: payload.total, file: payload.file == null ? '' : String(payload.file) };
}
