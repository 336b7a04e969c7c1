// The review in the program's own words: each operation's effect, the rows and batches that
// delete, the Trash count of the report, and which failures the Activity Log holds.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  batchHoldsDelete, isDelete, knownRecords, lexicalPath, moveDestination, operationEffectText, operationRefusal, operationSource,
  outsideWatchedNote, targetFolderNote, trashedCount, trashedFileIds, trashText,
} from '../../ui/lib/review.mjs';
import { failureReport, isLoggedFailure, successReport } from '../../ui/lib/conversations.mjs';

const op = (fields) => ({ operation: 'move', file_id: 0, file_path: '', new_path: null, new_name: null, preview: '', ...fields });

test('the effect of each operation, whatever its preview says', () => {
  const files = [{ id: 7, path: '/lib/Inbox/known.pdf' }];
  const cases = [
    [op({ operation: 'delete', file_path: '/lib/report.pdf', preview: 'Move the report to Archive' }), 'Moves report.pdf to the Trash'],
    [op({ operation: 'delete', file_path: '  /lib/a b.txt  ' }), 'Moves a b.txt to the Trash'],
    [op({ operation: 'delete', file_path: '/lib/Old/' }), 'Moves Old to the Trash'],
    [op({ operation: 'delete', file_id: 7 }), 'Moves known.pdf to the Trash'],
    [op({ operation: 'delete', file_id: 8 }), 'Nothing changes: no file is named'],
    [op({ file_path: '/lib/Inbox/x.pdf', new_path: '/lib/Finance' }), 'Moves x.pdf to /lib/Finance'],
    [op({ file_path: '/lib/Inbox/x.pdf', new_path: 'Finance' }), 'Moves x.pdf to /lib/Inbox/Finance'],
    [op({ file_path: '/lib/Inbox/x.pdf', new_path: '../Finance/./2024/' }), 'Moves x.pdf to /lib/Finance/2024'],
    [op({ file_path: '/lib/Inbox/x.pdf', new_path: null }), 'Nothing changes: no target folder is given'],
    [op({ operation: 'rename', file_path: '/lib/scan1.pdf', new_name: 'receipt.pdf' }), 'Renames scan1.pdf to receipt.pdf'],
    [op({ operation: 'rename', file_path: '/lib/scan1.pdf' }), 'Nothing changes: no new name is given'],
    // The back end knows only the exact lower-case words.
    [op({ operation: 'Delete', file_path: '/lib/c.txt' }), 'Nothing changes: Delete is not an operation Quelvora carries out'],
    [op({ operation: 'copy', file_path: '/lib/c.txt' }), 'Nothing changes: copy is not an operation Quelvora carries out'],
    // Names keep their real order.
    [op({ operation: 'delete', file_path: '/lib/photo\u202Egpj.txt' }), 'Moves photo\u27E8U+202E\u27E9gpj.txt to the Trash'],
  ];
  for (const [operation, expected] of cases) assert.equal(operationEffectText(operation, files), expected, JSON.stringify(operation));
});

test('paths read as the back end reads them', () => {
  const cases = [
    ['/a/b/../c/./d/', '/a/c/d'], ['/../x', '/x'], ['a/../../b', '../b'], ['a/..', '.'], ['', '.'], ['//a//b', '/a/b'],
  ];
  for (const [input, expected] of cases) assert.equal(lexicalPath(input), expected, input);
  assert.equal(moveDestination('/lib/x.pdf', '/abs/Here'), '/abs/Here');
  assert.equal(moveDestination('x.pdf', 'Here'), 'Here');
});

test('rows and batches that delete', () => {
  assert.equal(isDelete(op({ operation: 'delete' })), true);
  assert.equal(isDelete(op({ operation: 'Delete' })), false);
  assert.equal(isDelete(null), false);
  const ops = [op({ operation: 'move' }), op({ operation: 'delete' }), op({ operation: 'DELETE' })];
  assert.equal(batchHoldsDelete(ops, new Set([0, 1, 2])), true);
  assert.equal(batchHoldsDelete(ops, new Set([0, 2])), false, 'the unticked delete does not run');
  assert.equal(batchHoldsDelete(ops, new Set()), false);
});

test('the files that went to the Trash', () => {
  const ops = [
    op({ operation: 'delete', file_id: 3, file_path: '/lib/a.pdf' }),
    op({ operation: 'delete', file_id: 0, file_path: ' /lib/b.pdf ' }),
    op({ operation: 'move', file_id: 5, file_path: '/lib/c.pdf', new_path: '/lib/X' }),
    op({ operation: 'delete', file_id: 6, file_path: '/lib/d.pdf' }),
    op({ operation: 'delete', file_id: 9, file_path: '/lib/e.pdf' }),
  ];
  // Index 3 failed; index 4 was answered with something other than a delete's answer.
  const answers = new Map([[0, 'deleted'], [1, 'deleted'], [2, '/lib/X/c.pdf'], [4, 'Skipped delete: file path is unknown or does not exist.']]);
  assert.equal(trashedCount(ops, answers), 2);
  const files = [{ id: 3, path: '/lib/a.pdf' }, { id: 4, path: '/lib/b.pdf' }, { id: 5, path: '/lib/c.pdf' }];
  assert.deepEqual([...trashedFileIds(ops, answers, files)].sort(), [3, 4]);
  assert.deepEqual([trashText(1), trashText(2)], ['1 file moved to the Trash.', '2 files moved to the Trash.']);
});

test('reports name the Trash and promise the Activity Log only for logged failures', () => {
  assert.equal(successReport(3), 'All 3 operations completed successfully! Files have been updated.');
  assert.equal(successReport(3, 2), 'All 3 operations completed successfully! Files have been updated. 2 files moved to the Trash.');

  const ops = [
    op({ operation: 'delete', file_path: '/lib/a.pdf', preview: 'Delete a' }),
    op({ operation: 'delete', file_path: '', preview: 'Delete the gone one' }),
    op({ operation: 'move', file_path: '/lib/c.pdf', new_path: '/etc', preview: 'Move c' }),
  ];
  const skipped = 'Skipped delete: file path is unknown or does not exist.';
  const refused = 'Refused: /etc is outside the watched folders';
  const blockSkipped = `- DELETE: Delete the gone one\n  Source: \n  Error: ${skipped}`;
  const blockRefused = `- MOVE: Move c\n  Source: /lib/c.pdf\n  Target folder: /etc\n  Error: ${refused}`;
  assert.equal(failureReport(ops, new Map([[1, skipped]]), 1, 1),
    `Completed 1 operation, but 1 failed. 1 file moved to the Trash.\n\nFailure details:\n${blockSkipped}`);
  assert.equal(failureReport(ops, new Map([[2, refused], [1, skipped]]), 1, 1),
    `Completed 1 operation, but 2 failed. 1 file moved to the Trash.\n\nFailure details:\n${blockSkipped}\n\n${blockRefused}`
    + '\n\nThe details of the 1 failed operation that were attempted are saved in Activity Log.');
  assert.equal(failureReport(ops, new Map([[2, refused]]), 0),
    `No operations were completed. 1 failed.\n\nFailure details:\n${blockRefused}\n\nThe same details are saved in Activity Log.`);

  const cases = [
    [skipped, false], ['Skipped move: file path is unknown or does not exist.', false],
    ['new_path required for move', false], ['new_name required for rename', false],
    [refused, true], ['Unknown operation: Delete', true], ['Permission denied (os error 13)', true],
    ['The file was Skipped ', true],
  ];
  for (const [message, logged] of cases) assert.equal(isLoggedFailure(message), logged, message);
});

// The back end acts on the path when it exists, else on the id's row, and refuses the two naming
// different files; the review names that file, and the page never sends a pair it knows differ.
test('the file an operation acts on, and a path and id that name different files', () => {
  const contract = { id: 12, path: '/lib/important_contract.txt' };
  const known = knownRecords([contract], [{ id: 13, path: '/lib/sel.txt' }], { id: 14, path: '/lib/shown.txt' },
    [{ id: 15, path: '/lib/result.txt' }, { id: 12, path: '/lib/stale/important_contract.txt' }]);
  const missing = '/lib/old_copy_of_notes.txt';
  const cases = [
    ['a path and no id', op({ operation: 'delete', file_path: missing }), missing, 'Moves old_copy_of_notes.txt to the Trash', null],
    ['the id alone', op({ operation: 'delete', file_id: 12 }), contract.path, 'Moves important_contract.txt to the Trash', null],
    ['a placeholder path gives way to the id', op({ operation: 'delete', file_id: 12, file_path: ' NULL ' }), contract.path,
      'Moves important_contract.txt to the Trash', null],
    ['the same file both ways', op({ operation: 'delete', file_id: 12, file_path: '/lib/./important_contract.txt ' }),
      '/lib/./important_contract.txt', 'Moves important_contract.txt to the Trash', null],
    ['an id the page does not know', op({ operation: 'delete', file_id: 99, file_path: missing }), missing,
      'Moves old_copy_of_notes.txt to the Trash', null],
    ['a missing path with the id of another file', op({ operation: 'delete', file_id: 12, file_path: missing }), missing,
      `Nothing changes: its path is ${missing} but its file id is ${contract.path}`,
      `Not carried out: the path ${missing} and the file id 12 (${contract.path}) name different files.`],
    ['an existing path with the id of another file', op({ file_id: 13, file_path: contract.path, new_path: '/lib/Old' }),
      contract.path, `Nothing changes: its path is ${contract.path} but its file id is /lib/sel.txt`,
      `Not carried out: the path ${contract.path} and the file id 13 (/lib/sel.txt) name different files.`],
    ['the id of the shown file', op({ operation: 'rename', file_id: 14, file_path: missing, new_name: 'a.txt' }), missing,
      `Nothing changes: its path is ${missing} but its file id is /lib/shown.txt`,
      `Not carried out: the path ${missing} and the file id 14 (/lib/shown.txt) name different files.`],
    ['the id of a last result', op({ operation: 'delete', file_id: 15, file_path: missing }), missing,
      `Nothing changes: its path is ${missing} but its file id is /lib/result.txt`,
      `Not carried out: the path ${missing} and the file id 15 (/lib/result.txt) name different files.`],
  ];
  for (const [name, operation, source, effect, refusal] of cases) {
    assert.equal(operationSource(operation, known), source, name);
    assert.equal(operationEffectText(operation, known), effect, name);
    assert.equal(operationRefusal(operation, known), refusal, name);
  }
  const refused = operationRefusal(cases[5][1], known);
  assert.equal(isLoggedFailure(refused), false, 'never sent, so the Activity Log has no row of it');
});

test('a target outside every watched folder is named before the user confirms', () => {
  const files = [{ id: 2, path: '/lib/b.pdf' }];
  const folders = [{ id: 1, path: '/lib' }, { id: 2, path: '/home/u/Docs/' }];
  const outside = 'This target lies outside the watched folders: Quelvora will not carry this operation out.';
  const cases = [
    [op({ file_path: '/lib/b.pdf', new_path: '/lib/Finance' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: 'Finance' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: '/home/u/Docs' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: '/library' }), outside], // a prefix is not the folder
    [op({ file_path: '/lib/b.pdf', new_path: '../../tmp' }), outside],
    [op({ file_path: '/lib/b.pdf', new_path: '/home/u' }), outside],
    [op({ file_id: 2, new_path: '/etc' }), outside],
    [op({ operation: 'rename', file_path: '/lib/b.pdf', new_name: 'c.pdf' }), null],
    [op({ operation: 'rename', file_path: '/lib/b.pdf', new_name: '../../x.pdf' }), outside],
    [op({ operation: 'delete', file_path: '/lib/b.pdf' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: null }), null],
  ];
  for (const [operation, expected] of cases) {
    assert.equal(outsideWatchedNote(operation, files, folders), expected, JSON.stringify(operation));
  }
  // Without the watched folders the page cannot tell, and says nothing.
  assert.equal(outsideWatchedNote(op({ file_path: '/lib/b.pdf', new_path: '/etc' }), files, []), null);
});

test('a move into a folder no library file lies in says the folder is created', () => {
  const files = [{ id: 1, path: '/lib/Finance/a.pdf' }, { id: 2, path: '/lib/b.pdf' }];
  const note = 'The folder is created if it does not exist yet.';
  const cases = [
    [op({ file_path: '/lib/b.pdf', new_path: '/lib/Finance' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: '/lib/Finance/' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: '/lib' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: 'Finance' }), null], // relative: beside the file
    [op({ file_path: '/lib/b.pdf', new_path: '/lib/Fin' }), note], // a prefix is not the folder
    [op({ file_path: '/lib/b.pdf', new_path: '/lib/Archive/2024' }), note],
    [op({ file_id: 2, new_path: 'Archive' }), note],
    [op({ operation: 'delete', file_path: '/lib/b.pdf' }), null],
    [op({ file_path: '/lib/b.pdf', new_path: ' ' }), null],
  ];
  for (const [operation, expected] of cases) assert.equal(targetFolderNote(operation, files), expected, JSON.stringify(operation));
});
