// Progress texts of the banners and the rail, and a scan of the page's sources for HTML sinks.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  classifyBarWidth, classifyingText, indexingBarWidth, indexingText, kIndexingWords, progressOf, railClassifyText, runAnnouncement,
} from '../../ui/lib/progress.mjs';
import {
  classifyInBatches, classifyRun, countFailure, countSuccess, dismissFailures, endRun, failureNotice, failureTally,
  kClassifyBatchLimit, noteHandled, runProgress,
} from '../../ui/lib/classify.mjs';

test('indexing and classification texts', () => {
  assert.equal(indexingText(null), 'Indexing files...');
  // An event names a file that is done, so the banner says so rather than "working on".
  assert.equal(indexingText({ current: 1, total: 3, file: '/a/b.pdf' }), 'Indexing files... 1 of 3 done — last: /a/b.pdf');
  assert.equal(indexingText({ current: 3, total: 3, file: '' }), 'Indexing files... 3 of 3 done');
  assert.equal(indexingText({ current: 1234, total: 5007, file: '' }), 'Indexing files... 1,234 of 5,007 done');
  assert.equal(classifyingText({ current: 2, total: 5 }), 'AI is classifying files... 2/5');
  assert.equal(classifyingText({ current: 1000, total: 5007 }), 'AI is classifying files... 1,000/5,007');
  assert.equal(railClassifyText({ current: 0, total: 0 }), '');
  assert.equal(railClassifyText({ current: 4, total: 9 }), 'Classifying 4/9');
  const widths = [[null, 0], [{ current: 0, total: 0 }, 0], [{ current: 1, total: 4 }, 25], [{ current: 4, total: 4 }, 100]];
  for (const [progress, width] of widths) assert.equal(indexingBarWidth(progress), width, JSON.stringify(progress));
});

// A fake back end of `unclassified` files, of which the ids in `failing` always fail: each call
// takes the oldest unclassified up to the limit and reports a progress event per file.
function fakeBatches(unclassified, failing = new Set()) {
  let left = [...Array(unclassified).keys()];
  const calls = [];
  const events = [];
  const classifyBatch = async () => {
    const batch = left.slice(0, kClassifyBatchLimit);
    calls.push(batch.length);
    batch.forEach((_, i) => events.push({ current: i + 1, total: batch.length }));
    left = left.filter((id) => !batch.includes(id) || failing.has(id));
    return batch.length;
  };
  return { classifyBatch, calls, events, left: () => left };
}

test('one click classifies every file, in batches, with one progress', async () => {
  const back = fakeBatches(62);
  const run = classifyRun(62);
  const shown = [];
  const batch = async () => {
    const from = back.events.length;
    const taken = await back.classifyBatch();
    shown.push(...back.events.slice(from).map((e) => runProgress(run, e)));
    return taken;
  };
  assert.equal(await classifyInBatches(batch, run), 62);
  assert.deepEqual(back.calls, [50, 12]);
  assert.equal(back.left().length, 0);
  assert.deepEqual(shown.map((p) => `${p.current}/${p.total}`),
    Array.from({ length: 62 }, (_, i) => `${i + 1}/62`), 'one counter over both batches');
});

test('a run ends: on a short batch, an empty library, and when failures keep coming back', async () => {
  const cases = [
    { files: 50, expected: 50, calls: [50] },
    { files: 50, expected: 80, calls: [50, 0] }, // fewer than the page counted: a full batch is not the last
    { files: 12, expected: 12, calls: [12] },
    { files: 0, expected: 0, calls: [0] },
    { files: 62, expected: 62, failing: new Set([...Array(62).keys()]), calls: [50, 50] },
  ];
  for (const c of cases) {
    const back = fakeBatches(c.files, c.failing);
    await classifyInBatches(back.classifyBatch, classifyRun(c.expected));
    assert.deepEqual(back.calls, c.calls, JSON.stringify(c));
  }
  assert.deepEqual(runProgress(null, { current: 3, total: 5 }), { current: 3, total: 5 });
  assert.deepEqual(classifyRun('x'), { expected: 0, done: 0, handled: new Set() });
});

test('a file that failed and is taken again by the next batch is counted once: the count never passes the library', () => {
  // 84 files, of which 8 fail in the first batch and are taken again, first, by the second.
  const run = classifyRun(84);
  const shown = [];
  const batches = [[...Array(50).keys()], [...Array(8).keys(), ...Array.from({ length: 34 }, (_, i) => 50 + i)]];
  for (const ids of batches) {
    ids.forEach((id, i) => {
      noteHandled(run, id);
      shown.push(runProgress(run, { current: i + 1, total: ids.length }));
    });
    run.done += ids.length;
  }
  assert.ok(shown.every((p) => p.total === 84 && p.current <= 84), JSON.stringify(shown.at(-1)));
  assert.deepEqual(shown.at(-1), { current: 84, total: 84 });
  const currents = shown.map((p) => p.current);
  assert.deepEqual(currents, [...currents].sort((a, b) => a - b), 'the counter never goes back');
});

test('the failure notice counts the files a failure still leaves unclassified', () => {
  const library = (classified) => [1, 2, 3, 4, 5, 6, 7].map((id) => ({ id, category: classified.includes(id) ? 'Notes' : null }));
  const tally = failureTally();
  assert.equal(failureNotice(tally, library([])), null, 'no failure, no notice');
  for (const id of [1, 2, 3, 4, 5, 6, 7]) countFailure(tally, { file_id: id, error: 'HTTP 500: down' });
  countFailure(tally, { file_id: 7, error: 'HTTP 429: slow down' }); // taken again by the next batch
  assert.equal(failureNotice(tally, library([])), null, 'nothing is reported before the run ends');
  endRun(tally, 7);
  const notice = failureNotice(tally, library([]));
  assert.equal(notice.raw, 'HTTP 500: down');
  assert.match(notice.text, /^7 of 7 files could not be classified\. /);

  // A retry classifies three (a later batch, or the list shows them classified): four are left.
  countSuccess(tally, { file_id: 1 });
  countSuccess(tally, { file_id: 2 });
  assert.match(failureNotice(tally, library([3])).text, /^4 of 7 files /);
  // A new run of the four: two fail again, of four.
  for (const id of [4, 5]) countFailure(tally, { file_id: id, error: 'HTTP 401: bad key' });
  endRun(tally, 4);
  assert.match(failureNotice(tally, library([1, 2, 3, 6, 7])).text, /^2 of 4 files /);
  // Every one classified: the notice goes.
  assert.equal(failureNotice(tally, library([1, 2, 3, 4, 5, 6, 7])), null);
  // Hidden (deleted) or gone files are not counted either.
  const gone = failureTally();
  countFailure(gone, { file_id: 1 });
  countFailure(gone, { file_id: 9 });
  endRun(gone, 2);
  assert.equal(failureNotice(gone, [{ id: 1, category: null, is_hidden: 1 }]), null);

  // A failure without a file id is a file of its own, until dismissed.
  const anonymous = failureTally();
  countFailure(anonymous, {});
  countFailure(anonymous, undefined);
  endRun(anonymous, 0);
  assert.deepEqual(failureNotice(anonymous, []), { text: '2 of 2 files could not be classified.', raw: '' });
  dismissFailures(anonymous);
  assert.equal(failureNotice(anonymous, []), null);
});

test('a run is announced at its start, about every tenth of the way and at its end, not at every file', () => {
  const heard = [];
  let said = null;
  const step = (running, progress) => {
    const next = runAnnouncement(kIndexingWords, running, progress, said);
    if (!next) return;
    said = next.key;
    if (next.text !== null) heard.push(next.text);
  };
  step(true, null);
  for (let current = 1; current <= 94; current += 1) step(true, { current, total: 94, file: `/f/${current}.pdf` });
  step(false, null);
  assert.equal(heard[0], 'Indexing started.');
  assert.equal(heard.at(-1), 'Indexing finished: 94 files indexed.');
  assert.ok(heard.length >= 10 && heard.length <= 12, heard.join(' | '));
  assert.ok(heard.every((t) => !t.includes('/f/')), 'no file paths');
  assert.ok(heard.includes('Indexing: 10 of 94 files done.'), heard.join(' | '));
  // A run that stops without its last event still ends; a run of one file is started and finished.
  heard.length = 0;
  step(true, null);
  step(true, { current: 1, total: 3, file: '' });
  step(false, null);
  assert.deepEqual(heard, ['Indexing started.', 'Indexing: 1 of 3 files done.', 'Indexing finished.']);
  heard.length = 0;
  step(true, null);
  step(true, { current: 1, total: 1, file: '' });
  step(false, null);
  assert.deepEqual(heard, ['Indexing started.', 'Indexing finished: 1 file indexed.']);
});

test('the rail bar never drops below 8 per cent', () => {
  const cases = [[0, 50, 8], [50, 50, 100], [0, 0, 8], [2, 50, 8], [25, 50, 50], [1, 1, 100]];
  for (const [current, total, width] of cases) assert.equal(classifyBarWidth({ current, total }), width, `${current}/${total}`);
});

test('progress payloads without numbers are ignored', () => {
  const cases = [
    [{ current: 1, total: 2, file: '/x' }, { current: 1, total: 2, file: '/x' }],
    [{ current: 1, total: 2 }, { current: 1, total: 2, file: '' }],
    [{ current: '1', total: 2 }, null], [{ current: 1 }, null], [{ current: NaN, total: 1 }, null], [null, null], [undefined, null],
  ];
  for (const [payload, expected] of cases) assert.deepEqual(progressOf(payload), expected, JSON.stringify(payload));
});

// Every text reaches the page as a text node or attribute value; no module may build markup.
test('the page has no HTML sinks and no inline styles', () => {
  const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
  const sources = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.name === 'node_modules' || entry.name.startsWith('.')) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(m?js|html)$/.test(entry.name)) sources.push(full);
    }
  };
  walk(ui);
  assert.ok(sources.length > 10);
  const sinks = /innerHTML|outerHTML|dangerouslySetInnerHTML|insertAdjacentHTML|document\.write|createContextualFragment|\beval\(|new Function\(|style=["'`]|\.cssText/;
  for (const file of sources) {
    const text = fs.readFileSync(file, 'utf8');
    assert.doesNotMatch(text, sinks, path.relative(ui, file));
  }
});
