// Texts and widths of the progress shown by the banners and the rail. No DOM access.
import { name, phraseText } from './bidi.mjs';
import { fileCountText, numberText } from './format.mjs';

// {current, total, file} or null before the first event of a run; as phrase parts (lib/bidi.mjs).
// An event reports a file that has been stored, while the next ones may still be read: the banner
// says how many are done and names the last one as such.
export function indexingParts(progress) {
  if (!progress) return ['Indexing files...'];
  const counter = `Indexing files... ${numberText(progress.current)} of ${numberText(progress.total)} done`;
  return progress.file ? [`${counter} — last: `, name(progress.file)] : [counter];
}

// Per cent of the run's files done, 0 before its first event.
export function indexingBarWidth(progress) {
  if (!progress || !(progress.total > 0)) return 0;
  return Math.min(100, (progress.current / progress.total) * 100);
}

export const indexingText = (progress) => phraseText(indexingParts(progress));

// Without a counter until the run's first event: a run starts from 0 of 0.
export function classifyingText(progress) {
  if (!progress || !(progress.total > 0)) return 'AI is classifying files...';
  return `AI is classifying files... ${numberText(progress.current)}/${numberText(progress.total)}`;
}

// The rail's counter, empty while the total is still 0.
export function railClassifyText(progress) {
  return progress.total > 0 ? `Classifying ${numberText(progress.current)}/${numberText(progress.total)}` : '';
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

// What a screen reader hears of a run: its start, about every tenth of the way and its end, never
// every file. `said` is the key of the last announcement; answers {key, text} when something new
// is to be said (text null: nothing to say, only the key moves on), or null.
export function runAnnouncement(words, running, progress, said) {
  const total = progress?.total ?? 0;
  let key;
  let text;
  if (progress && total > 0 && progress.current >= total) {
    key = 'end';
    text = words.end(total);
  } else if (running) {
    const step = Math.max(1, Math.ceil(total / 10));
    const tenth = total > 0 ? Math.floor(progress.current / step) : 0;
    key = tenth === 0 ? 'start' : `step-${tenth}`;
    text = tenth === 0 ? words.start : words.step(progress.current, total);
  } else {
    // A run that stopped without its last event (a failure, an empty folder) still ends.
    key = 'idle';
    text = said === null || said === 'idle' || said === 'end' ? null : words.stopped;
  }
  return key === said ? null : { key, text };
}

export const kIndexingWords = {
  start: 'Indexing started.',
  step: (current, total) => `Indexing: ${numberText(current)} of ${fileCountText(total)} done.`,
  end: (total) => `Indexing finished: ${fileCountText(total)} indexed.`,
  stopped: 'Indexing finished.',
};

export const kClassifyWords = {
  start: 'Classification started.',
  step: (current, total) => `Classifying: ${numberText(current)} of ${fileCountText(total)} done.`,
  end: (total) => `Classification finished: ${fileCountText(total)}.`,
  stopped: 'Classification finished.',
};
