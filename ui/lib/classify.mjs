// One click classifies every unclassified file. The back end takes at most a batch of them per call,
// so a run calls it again until a batch comes back short, and the banner shows one progress over
// the whole run rather than one per batch. No DOM access.
import { classifyFailureText } from './errors.mjs';

// The number of files the back end takes per call.
export const kClassifyBatchLimit = 50;

// A run over `expected` files; `done` counts the files of the batches that have finished.
export function classifyRun(expected) {
  const n = Number(expected);
  return { expected: Number.isFinite(n) && n > 0 ? Math.floor(n) : 0, done: 0 };
}

// A batch's progress event as the progress of the run. A file that failed is taken again by the
// next batch and counted again, so the total grows rather than the counter passing it.
export function runProgress(run, batch) {
  if (!run) return { current: batch.current, total: batch.total };
  const current = run.done + batch.current;
  return { current, total: Math.max(run.expected, run.done + batch.total) };
}

// Calls classifyBatch (which answers the number of files it took) until a batch takes fewer than
// the limit or the run has taken as many as it expected; answers the number taken.
export async function classifyInBatches(classifyBatch, run) {
  for (;;) {
    const taken = Math.max(0, Math.floor(Number(await classifyBatch()) || 0));
    run.done += taken;
    if (taken < kClassifyBatchLimit || run.done >= run.expected) return run.done;
  }
}

// The failures a run's events report: the files that failed, each once (a file that failed is
// taken again by the run's next batch), and the first error's text.
export const failureTally = () => ({ failed: new Set(), firstError: null });

export function countFailure(tally, payload) {
  tally.failed.add(payload?.file_id ?? tally.failed.size);
  if (tally.firstError === null && typeof payload?.error === 'string') tally.firstError = payload.error;
}

// The notice at the end of a run that left files unclassified, or null; `total` is the run's
// last progress total, the count when the run did not say how many files it expected.
export function failureNotice(tally, run, total) {
  if (tally.failed.size === 0) return null;
  const files = run?.expected || total;
  return {
    text: classifyFailureText(tally.failed.size, Math.max(files, tally.failed.size), tally.firstError),
    raw: tally.firstError ?? '',
  };
}
