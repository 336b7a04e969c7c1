// One click classifies every unclassified file. The back end takes at most a batch of them per call,
// so a run calls it again until a batch comes back short, and the banner shows one progress over
// the whole run rather than one per batch. No DOM access.
import { classifyFailureText } from './errors.mjs';

// The number of files the back end takes per call.
export const kClassifyBatchLimit = 50;

// A run over `expected` files; `done` counts the files the finished batches took, `handled` the
// files the run has classified or seen fail, each once.
export function classifyRun(expected) {
  const n = Number(expected);
  return { expected: Number.isFinite(n) && n > 0 ? Math.floor(n) : 0, done: 0, handled: new Set() };
}

// A file the run classified or saw fail. A file that failed is taken again by the next batch: it
// is still the same file.
export function noteHandled(run, fileId) {
  if (run && fileId !== undefined && fileId !== null) run.handled.add(fileId);
}

// A batch's progress event as the progress of the run: the files handled so far, of the files the
// run set out to classify. A batch that takes a failed file again does not count it twice.
export function runProgress(run, batch) {
  if (!run) return { current: Math.min(batch.current, batch.total), total: batch.total };
  const counted = run.handled.size > 0 ? run.handled.size : run.done + batch.current;
  const total = Math.max(run.expected, counted);
  return { current: Math.min(counted, total), total };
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

// The files that a failure left unclassified: `pending` collects a running run's failures (file
// id → error text), `reported` those the notice speaks of since the last run ended, `total` that
// run's size. A file classified later leaves both.
export const failureTally = () => ({ pending: new Map(), reported: new Map(), total: 0, unnamed: 0 });

export function countFailure(tally, payload) {
  // A failure without a file id is a file of its own.
  const id = payload?.file_id ?? `unknown-${(tally.unnamed += 1)}`;
  const error = typeof payload?.error === 'string' ? payload.error : null;
  if (!tally.pending.has(id) || tally.pending.get(id) === null) tally.pending.set(id, error);
}

export function countSuccess(tally, payload) {
  tally.pending.delete(payload?.file_id);
  tally.reported.delete(payload?.file_id);
}

// A run ended: its failures join those the notice reports; `total` is the run's size.
export function endRun(tally, total) {
  for (const [id, error] of tally.pending) tally.reported.set(id, error);
  tally.pending.clear();
  tally.total = total;
}

// The user dismissed the notice: it speaks of later failures only.
export function dismissFailures(tally) {
  tally.reported.clear();
}

// The notice of the files still unclassified because of a failure, or null when none is left:
// a file that a later run, or a re-index, classified, or that left the library, is not counted.
export function failureNotice(tally, files) {
  const byId = new Map((files ?? []).filter((f) => f).map((f) => [f.id, f]));
  const left = [...tally.reported].filter(([id]) => {
    if (typeof id === 'string' && id.startsWith('unknown-')) return true;
    const file = byId.get(id);
    return file !== undefined && !file.is_hidden && !file.category;
  });
  if (left.length === 0) return null;
  const firstError = left.map(([, error]) => error).find((error) => error !== null) ?? null;
  return {
    text: classifyFailureText(left.length, Math.max(tally.total, left.length), firstError),
    raw: firstError ?? '',
  };
}
