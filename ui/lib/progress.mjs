// Texts and widths of the progress shown by the banners and the rail. No DOM access.

// {current, total, file} or null before the first event of a run.
export function indexingText(progress) {
  if (!progress) return 'Indexing files...';
  const counter = `Indexing files... ${progress.current}/${progress.total}`;
  return progress.file ? `${counter} — ${progress.file}` : counter;
}

export function classifyingText(progress) {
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
