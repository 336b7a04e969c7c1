// Tables for the library views' figures, the activity log's grouping, titles and times, the
// selection, and the texts of category and classification failures and progress.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  categoryErrorText, dashboardFigures, filesViewModel, folderFileCount, folderFigures, lookAlikeCategory, lookAlikeText,
  selectedRecords, withoutHidden,
} from '../../ui/lib/library.mjs';
import {
  groupActivity, entryTitle, isFailed, isUndoable, entryError, activityFigures, localTime, entryNote, groupNote,
} from '../../ui/lib/activity.mjs';
import { effectiveShownFile } from '../../ui/lib/chat.mjs';
import { classifyingText } from '../../ui/lib/progress.mjs';

const file = (id, fields = {}) => ({ id, path: `/lib/f${id}`, extension: 'pdf', size_bytes: 0, is_hidden: false, ...fields });

test('dashboard figures count only files that are not hidden', () => {
  const files = [
    file(1, { category: 'invoice', size_bytes: 1000 }),
    file(2, { category: ' other ', extension: '', size_bytes: 24 }),
    file(3, { category: null, extension: 'TXT' }),
    file(4, { category: 'invoice', is_hidden: true, size_bytes: 5000 }),
  ];
  const f = dashboardFigures(files, [{ name: 'a', is_hidden: false }, { name: 'b', is_hidden: true }]);
  assert.deepEqual(
    [f.total, f.classified, f.meaningful, f.unclassified, f.totalSize, f.coverage, f.visibleCategories],
    [3, 2, 1, 1, 1024, 67, 1],
  );
  assert.deepEqual(f.categoryCounts, [{ name: 'invoice', count: 1 }, { name: 'other', count: 1 }, { name: 'unclassified', count: 1 }]);
  assert.deepEqual(f.typeCounts.map((t) => t.name), ['pdf', '—', 'txt']);
  assert.equal(dashboardFigures([], []).coverage, 0);
});

test('type counts: largest first, first appearance on ties, at most six', () => {
  const exts = ['a', 'b', 'b', 'c', 'd', 'e', 'f', 'g', 'g', 'g'];
  const f = dashboardFigures(exts.map((extension, i) => file(i, { extension })), []);
  assert.deepEqual(f.typeCounts.map((t) => `${t.name}${t.count}`), ['g3', 'b2', 'a1', 'c1', 'd1', 'e1']);
});

test('files view: visible files, filter options and exact filter match', () => {
  const categories = [
    { name: 'invoice', is_hidden: false }, { name: 'contract', is_hidden: false },
    { name: 'secret', is_hidden: true }, { name: 'empty', is_hidden: false }, { name: 'bill', is_hidden: false },
  ];
  const files = [
    file(1, { category: 'invoice' }), file(2, { category: ' invoice ' }), file(3, { category: 'contract' }),
    file(4, { category: 'secret' }), file(5, { category: '' }), file(6, { category: 'invoice', is_hidden: true }),
    file(7, { category: 'bill' }),
  ];
  const all = filesViewModel(files, categories, null);
  assert.deepEqual(all.visible.map((f) => f.id), [1, 2, 3, 4, 5, 7]);
  assert.deepEqual(all.options, [{ name: 'invoice', count: 2 }, { name: 'bill', count: 1 }, { name: 'contract', count: 1 }]);
  assert.equal(all.unclassified, 1);
  assert.deepEqual(filesViewModel(files, categories, 'invoice').shown.map((f) => f.id), [1]);
  assert.deepEqual(filesViewModel(files, categories, 'secret').shown.map((f) => f.id), [4]);
});

test('folder counts compare paths exactly and skip hidden files', () => {
  const files = [
    file(1, { path: '/home/u/Docs/a.pdf' }), file(2, { path: '/home/u/Docs' }), file(3, { path: '/home/u/Docs2/b.pdf' }),
    file(4, { path: '/home/u/docs/c.pdf' }), file(5, { path: '/home/u/Docs/sub/d.pdf' }),
    file(6, { path: '/home/u/Docs/gone.pdf', is_hidden: true }),
  ];
  const cases = [['/home/u/Docs', 3], ['/home/u/Docs/', 3], ['/home/u/docs', 1], ['/home/u/Docs/sub', 1], ['/elsewhere', 0]];
  for (const [folder, expected] of cases) assert.equal(folderFileCount(folder, files), expected, folder);
  assert.deepEqual(folderFigures([{ path: '/home/u/Docs' }, { path: '/home/u/Docs/sub' }], files), { counts: [3, 1], total: 4 });
});

const entry = (id, fields = {}) => ({ id, operation: 'move', old_path: null, new_path: null, old_name: null, new_name: null,
  extra_data: null, undone: false, created_at: `2024-01-0${id} 10:00:00`, batch_id: null, batch_title: null, ...fields });

test('entry titles', () => {
  const cases = [
    [{ operation: 'move', old_path: '/a/x.pdf', new_path: '/b/Invoices/x.pdf' }, 'Moved x.pdf → Invoices'],
    [{ operation: 'move', old_path: 'C:\\a\\y.pdf', new_path: 'y.pdf' }, 'Moved y.pdf'],
    [{ operation: 'move_failed', old_path: '/a/z.pdf', new_path: null }, 'Could not move z.pdf'],
    // A refused move's new_path is the folder it was meant for, not the file's new path.
    [{ operation: 'move_failed', old_path: '/src/mammoth_utf8-bom.docx', new_path: '/etc/quelvora-test',
      extra_data: '{"status":"failed","error":"forbidden"}' }, 'Could not move mammoth_utf8-bom.docx → quelvora-test'],
    [{ operation: 'move', old_path: '/a/w.pdf', new_path: '/etc/', extra_data: '{"status":"failed"}' }, 'Could not move w.pdf → etc'],
    [{ operation: 'rename_failed', old_name: 'a.txt', new_name: 'b.txt' }, 'Could not rename a.txt → b.txt'],
    [{ operation: 'delete_failed', old_path: '/a/q.txt' }, 'Could not delete q.txt'],
    [{ operation: 'move' }, 'Moved file'],
    [{ operation: 'rename', old_name: 'a.txt', new_name: 'b.txt' }, 'Renamed a.txt → b.txt'],
    [{ operation: 'rename', old_name: '', new_name: '' }, 'Renamed file →'],
    [{ operation: 'delete', old_path: '/a//q.txt/' }, 'Deleted q.txt'],
    [{ operation: 'delete' }, 'Deleted file'],
    [{ operation: 'copy_failed' }, 'Copy'],
  ];
  for (const [fields, expected] of cases) assert.equal(entryTitle(entry(1, fields)), expected, JSON.stringify(fields));
});

test('failed and undoable entries', () => {
  const cases = [
    [{}, false, true], [{ undone: true }, false, false], [{ operation: 'delete' }, false, false],
    [{ operation: 'move_failed' }, true, false], [{ extra_data: '{"status":"failed","error":"disk full"}' }, true, false],
    [{ extra_data: 'oops not json' }, false, true], [{ extra_data: '[1]' }, false, true], [{ operation: 'rename' }, false, true],
  ];
  for (const [fields, failed, undoable] of cases) {
    const e = entry(1, fields);
    assert.equal(isFailed(e), failed, JSON.stringify(fields));
    assert.equal(isUndoable(e), undoable, JSON.stringify(fields));
  }
  assert.equal(entryError(entry(1, { extra_data: '{"status":"failed","error":"disk full"}' })), 'disk full');
  assert.equal(entryError(entry(1, { extra_data: 'oops not json' })), 'oops not json');
  assert.equal(entryError(entry(1)), null);
});

test('grouping by consecutive batch ids, with derived titles', () => {
  const entries = [
    entry(1, { batch_id: 'b1', new_path: '/x/A/1.pdf' }), entry(2, { batch_id: 'b1', new_path: '/x/A/2.pdf' }),
    entry(3, { operation: 'delete', old_path: '/x/3.pdf' }),
    entry(4, { batch_id: 'b1', new_path: '/x/A/4.pdf' }),
    entry(5, { batch_id: 'b2', batch_title: 'Tidy invoices', operation: 'rename' }),
    entry(6, { batch_id: 'b3', operation: 'delete' }), entry(7, { batch_id: 'b3', operation: 'move' }),
    entry(8, { batch_id: 'b4', operation: 'copy' }), entry(9, { batch_id: 'b4', operation: 'copy' }),
    entry(10, { batch_id: 'b5', operation: 'move_failed' }), entry(11, { batch_id: 'b5', operation: 'move_failed' }),
    entry(12, { batch_id: 'b6', operation: 'move_failed' }), entry(13, { batch_id: 'b6', operation: 'delete' }),
  ];
  const groups = groupActivity(entries);
  assert.deepEqual(groups.map((g) => [g.key, g.title, g.logs.map((l) => l.id), g.createdAt]), [
    ['batch:b1', 'Moved 2 files', [1, 2], '2024-01-01 10:00:00'],
    ['single:3', 'Deleted 3.pdf', [3], '2024-01-03 10:00:00'],
    ['batch:b1', 'Moved 4.pdf → A', [4], '2024-01-04 10:00:00'],
    ['batch:b2', 'Tidy invoices', [5], '2024-01-05 10:00:00'],
    ['batch:b3', 'Deleted 2 files', [6, 7], '2024-01-06 10:00:00'],
    ['batch:b4', 'Updated 2 files', [8, 9], '2024-01-08 10:00:00'],
    ['batch:b5', 'Could not move 2 files', [10, 11], '2024-01-010 10:00:00'],
    ['batch:b6', 'Moved 2 files', [12, 13], '2024-01-012 10:00:00'],
  ]);
});

test('activity figures: a move, a failed move and a delete give one undoable', () => {
  const groups = groupActivity([
    entry(1, { batch_id: 'b' }), entry(2, { batch_id: 'b', operation: 'move_failed' }), entry(3, { batch_id: 'b', operation: 'delete' }),
  ]);
  assert.deepEqual(activityFigures(groups), { commands: 1, operations: 3, failed: 1, undoable: 1 });
});

test('a deleted file is in the Trash, and its entry says how to get it back', () => {
  const note = entryNote(entry(1, { operation: 'delete', old_path: '/a/q.txt' }));
  assert.match(note, /Trash/);
  assert.match(note, /Restore/);
  for (const fields of [{ operation: 'delete_failed' }, { operation: 'delete', undone: true }, { operation: 'move' }]) {
    assert.equal(entryNote(entry(1, fields)), null, JSON.stringify(fields));
  }
  const [one, two, none] = groupActivity([
    entry(1, { batch_id: 'a', operation: 'delete' }),
    entry(2, { batch_id: 'b', operation: 'delete' }), entry(3, { batch_id: 'b', operation: 'delete' }),
    entry(4, { batch_id: 'b', operation: 'delete_failed' }),
    entry(5, { batch_id: 'c' }),
  ]);
  assert.equal(groupNote(one), 'The deleted file is in the Trash, where your file manager can restore it.');
  assert.equal(groupNote(two), 'The 2 deleted files are in the Trash, where your file manager can restore them.');
  assert.equal(groupNote(none), null);
});

test('activity times: the log stamps UTC, the page shows local time like the conversation list', () => {
  const zone = process.env.TZ;
  try {
    // Years other than this one are named; the current year's dates read like "Dec 17".
    const year = new Date().getFullYear();
    const cases = [
      ['Asia/Kolkata', '2024-03-14 09:30:01', 'Mar 14, 2024, 3:00 PM'],
      ['Asia/Kolkata', '2024-12-31 20:00:00', 'Jan 1, 2025, 1:30 AM'],
      ['America/New_York', '2024-03-14 09:30:01', 'Mar 14, 2024, 5:30 AM'], // summer time
      ['America/New_York', '2024-01-01 03:00:00', 'Dec 31, 2023, 10:00 PM'],
      ['UTC', `${year}-03-14 09:30:01`, 'Mar 14, 9:30 AM'],
      ['Asia/Kolkata', '2024-03-14T09:30:01Z', '2024-03-14T09:30:01Z'], // any other form stays as it is
      ['Asia/Kolkata', '', ''],
    ];
    for (const [tz, stored, shown] of cases) {
      process.env.TZ = tz;
      assert.equal(localTime(stored, 'en-US').replace(/\u202F/g, ' '), shown, `${stored} in ${tz}`);
    }
    process.env.TZ = 'UTC';
    assert.equal(localTime(`${year}-03-14 21:05:00`, 'en-GB'), '14 Mar, 21:05');
    assert.equal(localTime(null), '');
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});

test('a deleted file leaves the selection and the shown file', () => {
  const files = [file(1), file(2, { is_hidden: true }), file(3)];
  assert.deepEqual(selectedRecords([3, 2, 9, 1], files).map((f) => f.id), [3, 1], 'hidden and unknown ids are not selected files');
  assert.deepEqual(withoutHidden([3, 2, 9, 1], files), [3, 9, 1]);
  assert.equal(effectiveShownFile(file(2), files), null, 'the library hid it');
  assert.equal(effectiveShownFile(file(1, { path: '/old' }), files).path, '/lib/f1', 'the library knows it now');
  assert.equal(effectiveShownFile(file(9), files).id, 9, 'a file the list does not hold yet stays as found');
  assert.equal(effectiveShownFile(null, files), null);
});

test('a duplicate category reads as what it means; other failures keep their text', () => {
  assert.equal(categoryErrorText('UNIQUE constraint failed: categories.name', 'medical_bills'),
    'A category named medical_bills already exists');
  assert.equal(categoryErrorText('UNIQUE constraint failed: categories.name', 'x\u202Ey'), 'A category named x\u27E8U+202E\u27E9y already exists');
  assert.equal(categoryErrorText('database is locked', 'a'), 'database is locked');
});

test('the classify banner shows no counter before a run reports its first file', () => {
  assert.equal(classifyingText({ current: 0, total: 0 }), 'AI is classifying files...');
  assert.equal(classifyingText(null), 'AI is classifying files...');
  assert.equal(classifyingText({ current: 0, total: 4 }), 'AI is classifying files... 0/4');
});

test('a category name that shows like one that exists is refused, with the name as shown', () => {
  const categories = [{ id: 1, name: 'Medical Bills' }, { id: 2, name: 'invoice' }];
  const cases = [
    ['medical_bills', 1], ['MEDICAL BILLS', 1], [' medical__bills_ ', 1], ['Medical  Bills', 1], ['Invoice', 2],
    ['invoices', null], ['medicalbills', null], ['Medical-Bills', null],
  ];
  for (const [name, id] of cases) assert.equal(lookAlikeCategory(name, categories)?.id ?? null, id, name);
  assert.equal(lookAlikeText(categories[1]), 'A category named Invoice already exists');
  assert.equal(lookAlikeText({ name: 'medical_bills' }), 'A category named Medical Bills already exists');
});
