// Saved conversations and batches: the save payload, reading transcripts back, the list's search,
// batch titles and the reports after a batch.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  batchTitle, confirmLabel, conversationDate, conversationMatches, conversationTitle, deleteButtonTitle, deletedText,
  deleteQuestion, failureReport, filterConversations, hasUserText, loadedConversation, loadFailureText, newestFirst,
  noMatchText, operationDestination, reviewHeader, savedMessage, savePayload, statusLine, successReport, wantsAutosave,
  withSaved,
} from '../../ui/lib/conversations.mjs';
import { greetingMessage } from '../../ui/lib/chat.mjs';

test('batch titles', () => {
  const cases = [
    ['I will move 3 invoices to Finance', 'Move 3 invoices to Finance'],
    ["  i'll rename the report ", 'Rename the report'],
    ['I am going to  delete two drafts', 'Delete two drafts'],
    ['Let me tidy up', 'Tidy up'],
    ['I CAN archive these', 'Archive these'],
    ['I willmove', 'I willmove'],
    ['Sort receipts', 'Sort receipts'],
    ['move once; I will not repeat', 'Move once; I will not repeat'],
    ['', null],
    ['   ', null],
    [null, null],
    ['I will ', 'I will'],
  ];
  for (const [description, expected] of cases) assert.equal(batchTitle(description), expected, JSON.stringify(description));
});

test('the failure report (golden texts)', () => {
  const ops = [
    { operation: 'move', file_path: '/lib/a.pdf', new_path: '/lib/Finance', new_name: null, preview: 'Move a.pdf to Finance' },
    { operation: 'rename', file_path: '/lib/b.pdf', new_path: null, new_name: 'b-2024.pdf', preview: 'Rename b.pdf' },
    { operation: 'delete', file_path: '/lib/c.txt', preview: 'Delete c.txt' },
  ];
  assert.equal(failureReport(ops, new Map([[0, 'Permission denied (os error 13)']]), 1),
    'Completed 1 operation, but 1 failed.\n\nFailure details:\n'
    + '- MOVE: Move a.pdf to Finance\n  Source: /lib/a.pdf\n  Target folder: /lib/Finance\n  Error: Permission denied (os error 13)'
    + '\n\nThe same details are saved in Activity Log.');
  assert.equal(failureReport(ops, new Map([[2, 'File not found'], [1, 'exists'], [7, 'odd']]), 0),
    'No operations were completed. 3 failed.\n\nFailure details:\n'
    + '- RENAME: Rename b.pdf\n  Source: /lib/b.pdf\n  New name: b-2024.pdf\n  Error: exists\n\n'
    + '- DELETE: Delete c.txt\n  Source: /lib/c.txt\n  Error: File not found\n\n'
    + '- Unknown operation\n  Error: odd'
    + '\n\nThe same details are saved in Activity Log.');
  assert.equal(successReport(2), 'All 2 operations completed successfully! Files have been updated.');
  assert.equal(successReport(1), 'The operation completed successfully! The file has been updated.');
});

test('review texts and destinations', () => {
  assert.equal(reviewHeader(3), 'Preview — 3 operations pending your confirmation');
  assert.equal(confirmLabel(2, false), 'Confirm 2 Operations');
  assert.equal(reviewHeader(1), 'Preview — 1 operation pending your confirmation');
  assert.equal(confirmLabel(1, false), 'Confirm 1 Operation');
  assert.equal(confirmLabel(2, true), 'Executing...');
  assert.deepEqual(operationDestination({ operation: 'move', new_path: '/x/Finance', new_name: null }), ['Target folder: /x/Finance']);
  assert.deepEqual(operationDestination({ operation: 'rename', new_path: '', new_name: 'n.pdf' }), ['New name: n.pdf']);
  assert.deepEqual(operationDestination({ operation: 'delete' }), []);
});

test('the save payload', () => {
  const t = new Date(Date.UTC(2024, 2, 14, 9, 30, 1, 5));
  const action = { action_type: 'answer', description: 'd', file_operations: [] };
  const messages = [
    greetingMessage(t),
    { id: 'u1', role: 'user', text: 'hello', timestamp: t },
    { id: 'a1', role: 'assistant', text: '  ', timestamp: t },
    { id: 'a2', role: 'assistant', text: 'Hi', timestamp: t, action, searchResults: [], operationDone: false },
  ];
  assert.deepEqual(savePayload(null, '  ', messages), {
    messages: [
      { role: 'assistant', text: greetingMessage().text, timestamp: '2024-03-14T09:30:01.005Z' },
      { role: 'user', text: 'hello', timestamp: '2024-03-14T09:30:01.005Z' },
      { role: 'assistant', text: 'Hi', timestamp: '2024-03-14T09:30:01.005Z', action, searchResults: [], operationDone: false },
    ],
  });
  const named = savePayload('abc', ' Invoices ', messages.slice(0, 2));
  assert.deepEqual(Object.keys(named), ['conversation_id', 'title', 'messages']);
  assert.equal(named.conversation_id, 'abc');
  assert.equal(named.title, 'Invoices');

  assert.equal(hasUserText([greetingMessage()]), false);
  assert.equal(hasUserText([greetingMessage(), { role: 'assistant', text: 'Show or select a file first' }]), false);
  assert.equal(hasUserText([{ role: 'user', text: ' \n' }]), false);
  assert.equal(hasUserText([{ role: 'user', text: 'x' }]), true);
});

test('a transcript read back', () => {
  const search = (results) => ({ action_type: 'search', description: 's', file_operations: [] });
  const r1 = { id: 1, path: '/a/1.pdf', filename: '1.pdf' };
  const r2 = { id: 2, path: '/a/2.pdf', filename: '2.pdf' };
  const r3 = { id: 3, path: '/a/3.pdf', filename: '3.pdf' };
  const loaded = loadedConversation({
    metadata: { id: 'c-1', title: 'Find invoices', file_path: '/x.md', created_at: '', updated_at: '', preview: '' },
    messages: [
      { role: 'user', text: 'find', timestamp: '2024-03-14T09:30:01.000Z', action: null, searchResults: null, operationDone: null },
      { role: 'assistant', text: 'found', timestamp: 'not a time', action: search(), searchResults: [r1, r2], operationDone: null },
      { role: 'assistant', text: 'more', timestamp: '2024-03-14T09:31:00Z', action: search(), searchResults: [r3, r1] },
      { role: 'assistant', text: 'none', timestamp: '2024-03-14T09:32:00Z', action: search(), searchResults: [] },
      { role: 'system', text: 'odd', timestamp: '2024-03-14T09:33:00Z', operationDone: true },
    ],
  });
  assert.equal(loaded.id, 'c-1');
  assert.equal(loaded.title, 'Find invoices');
  assert.deepEqual(loaded.messages.map((m) => m.role), ['user', 'assistant', 'assistant', 'assistant', 'user']);
  assert.match(loaded.messages[0].id, /^loaded-0-[0-9a-z]+$/);
  assert.equal(new Set(loaded.messages.map((m) => m.id)).size, 5);
  assert.equal(loaded.messages[0].timestamp.toISOString(), '2024-03-14T09:30:01.000Z');
  assert.ok(Math.abs(loaded.messages[1].timestamp.getTime() - Date.now()) < 5000, 'an unreadable time is now');
  assert.equal('action' in loaded.messages[0], false);
  assert.equal(loaded.messages[4].operationDone, true);
  assert.equal(loaded.shownFile, r3);
  assert.deepEqual(loaded.lastResults, [{ id: 3, path: '/a/3.pdf' }, { id: 1, path: '/a/1.pdf' }]);

  // Saved before searches were cut to a page: every record whole, as many as were found.
  const whole = (id) => ({ id, path: `/a/${id}.pdf`, filename: `${id}.pdf`, extracted_text: 'z'.repeat(3000), embedding: '[0.5]' });
  const old = loadedConversation({
    metadata: { id: 'c-3', title: 'All invoices' },
    messages: [{ role: 'assistant', text: 'Here they are.', timestamp: '2024-03-14T09:30:01.000Z', action: search(),
      searchResults: Array.from({ length: 3000 }, (_, i) => whole(i + 1)) }],
  });
  const [kept] = old.messages;
  assert.equal(kept.text, 'Here they are.\n\nShowing 100 of 3,000 files. Narrow the search to see the rest.');
  assert.deepEqual([kept.searchResults.length, kept.searchResults[99].id], [100, 100]);
  assert.ok(kept.searchResults.every((f) => f.embedding === null && f.extracted_text.length === 200));
  assert.equal(old.lastResults.length, 100);
  const saved = savedMessage({ ...kept, searchResults: [whole(7)] });
  assert.deepEqual([saved.searchResults[0].embedding, saved.searchResults[0].extracted_text.length], [null, 200]);

  const bare = loadedConversation({ metadata: { id: 'c-2', title: 't' }, messages: [] });
  assert.deepEqual([bare.shownFile, bare.lastResults], [null, []]);
  assert.equal(loadFailureText(new Error('gone')), 'Failed to load conversation: gone');
  assert.equal(loadFailureText('Conversation not found'), 'Failed to load conversation');
});

test('the conversation search', () => {
  const list = [
    { id: 'a1', title: 'Find Invoices', preview: 'Show me the invoices from March' },
    { id: 'b2', title: 'Invoices', preview: 'april only' },
    { id: 'c3', title: 'March plans', preview: 'moving receipts' },
    { id: 'march-42', title: '', preview: 'inv list' },
  ];
  const ids = (search) => filterConversations(list, search).map((c) => c.id);
  const cases = [
    ['', ['a1', 'b2', 'c3', 'march-42']],
    ['   ', ['a1', 'b2', 'c3', 'march-42']],
    ['inv march', ['a1', 'march-42']],
    ['  INV   MARCH ', ['a1', 'march-42']],
    ['invoices', ['a1', 'b2']],
    ['b2', ['b2']],
    ['es f', ['a1']],
    ['nothing', []],
  ];
  for (const [search, expected] of cases) assert.deepEqual(ids(search), expected, JSON.stringify(search));
  assert.equal(conversationMatches({ id: 'x', title: null, preview: null }, 'x'), true);
});

test('list texts', () => {
  assert.equal(conversationTitle({ title: '' }), 'Untitled chat');
  assert.equal(conversationTitle({ title: 'Plans' }), 'Plans');
  assert.equal(deleteButtonTitle({ title: 'Plans' }), 'Delete Plans');
  assert.equal(deleteButtonTitle({ title: ' ' }), 'Delete conversation');
  assert.equal(deleteQuestion({ title: 'Plans' }), 'Delete "Plans" from conversation history?');
  assert.equal(deleteQuestion({ title: '' }), 'Delete "this conversation" from conversation history?');
  assert.equal(deletedText({ title: 'Plans' }), 'Deleted "Plans".');
  assert.equal(noMatchText('inv x'), 'No conversations match "inv x".');
  assert.equal(conversationDate('2024-03-14T09:30:01Z', 'en-US'), 'Mar 14');
  assert.equal(conversationDate('yesterday', 'en-US'), 'yesterday');
  assert.equal(conversationDate(null, 'en-US'), '');
});

test('the status line: a save or load under way first, a waiting autosave last', () => {
  const saved = { kind: 'success', message: 'Conversation saved.' };
  const cases = [
    [{}, '', ''],
    [{ pendingSave: true }, 'Auto-saving to history…', ''],
    [{ status: saved, pendingSave: true }, 'Conversation saved.', 'success'],
    [{ loading: true, status: saved }, 'Loading conversation…', ''],
    [{ saving: true, loading: true, status: saved }, 'Saving to history…', ''],
  ];
  for (const [state, text, kind] of cases) assert.deepEqual(statusLine(state), { text, kind }, JSON.stringify(state));
});

test('autosave waits for a change with user text, and not again at a failed change', () => {
  const typed = [greetingMessage(), { role: 'user', text: 'hello' }];
  const base = { dirty: true, saving: false, loading: false, messages: typed, changes: 3, failedAt: -1 };
  const cases = [
    [{}, true],
    [{ dirty: false }, false],
    [{ saving: true }, false],
    [{ loading: true }, false],
    [{ messages: [greetingMessage(), { role: 'user', text: '  ' }] }, false],
    [{ messages: [greetingMessage()] }, false],
    [{ failedAt: 3 }, false],
    [{ failedAt: 2 }, true],
  ];
  for (const [change, expected] of cases) {
    assert.equal(wantsAutosave({ ...base, ...change }), expected, JSON.stringify(change));
  }
});

test('the conversation list: the last changed first; a saved one replaces its row', () => {
  const row = (id, updated_at) => ({ id, updated_at });
  const list = newestFirst([row('a', '2024-05-01T09:00:00Z'), row('b', 'not a date'), row('c', '2024-06-01T09:00:00+02:00')]);
  assert.deepEqual(list.map((c) => c.id), ['c', 'a', 'b']);
  assert.deepEqual(newestFirst(null), []);
  const after = withSaved(list, row('a', '2024-07-01T00:00:00Z'));
  assert.deepEqual(after.map((c) => [c.id, c.updated_at]),
    [['a', '2024-07-01T00:00:00Z'], ['c', '2024-06-01T09:00:00+02:00'], ['b', 'not a date']]);
  assert.equal(list.length, 3, 'the list before is left as it was');
  assert.deepEqual(withSaved([], row('n', '2024-01-01T00:00:00Z')).map((c) => c.id), ['n']);
});
