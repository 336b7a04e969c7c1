// The AI Search view's pure logic: the request text the agent parses, retargeting, search results.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  composeAgentRequest, contextFiles, conversationSummary, effectiveShownFile, greetingMessage, kGreetingText,
  firstPage, kRestoreText, keptRecord, knownFolders, noResultText, parentFolder, proposalText, recentPaths, refersToFile,
  replyText, resultsLabel, retargetOperations, searchAnswerFiles, squeezeText, toggled, withCappedNote,
} from '../../ui/lib/chat.mjs';

const msg = (role, text, id = `${role}-${text}`) => ({ id, role, text, timestamp: new Date(0) });
const file = (id, path, extra = {}) => ({ id, path, filename: path.split(/[/\\]/).pop(), is_hidden: false, ...extra });
const emptyContext = { messages: [], selectedFiles: [], lastResults: [], folders: [], files: [], shownFile: null };

test('the greeting', () => {
  const g = greetingMessage(new Date(5));
  assert.deepEqual(g, { id: 'welcome', role: 'assistant', text: kGreetingText, timestamp: new Date(5) });
  assert.equal(kGreetingText,
    "Hi! I'm your Quelvora assistant. I can help you search files, organize them, rename, move, or delete. What would you like to do?");
});

test('squeezing a text for the summary', () => {
  const a177 = 'a'.repeat(177);
  const cases = [
    ['  two\n\n  lines\tand   tabs ', 'two lines and tabs'],
    ['x'.repeat(180), 'x'.repeat(180)],
    ['x'.repeat(181), `${'x'.repeat(177)}...`],
    ['y'.repeat(200), `${'y'.repeat(177)}...`],
    // Whitespace is squeezed before counting.
    [`${'z '.repeat(90)}`, `${'z '.repeat(89)}z`],
    // A pair straddling the cut is left out whole, never halved.
    [`${'a'.repeat(176)}😀${'b'.repeat(10)}`, `${'a'.repeat(176)}...`],
    [`${a177}😀${'b'.repeat(10)}`, `${a177}...`],
    [`${'a'.repeat(175)}😀${'b'.repeat(10)}`, `${'a'.repeat(175)}😀...`],
  ];
  for (const [input, expected] of cases) {
    const out = squeezeText(input);
    assert.equal(out, expected, JSON.stringify(input.slice(170)));
    assert.ok(out.isWellFormed(), 'no lone surrogate');
  }
});

test('the conversation summary', () => {
  const users = [1, 2, 3, 4, 5, 6].map((i) => msg('user', `question ${i}`));
  const replies = [1, 2, 3, 4].map((i) => msg('assistant', `reply ${i}`));
  const cases = [
    ['nothing', [], ''],
    ['the greeting alone', [greetingMessage()], ''],
    ['blank texts drop', [msg('user', '   '), msg('assistant', '\n')], ''],
    ['only user', [greetingMessage(), msg('user', 'find invoices')], 'Recent user messages:\n- find invoices'],
    ['only assistant', [msg('assistant', 'hello\nthere')], 'Assistant replies so far:\n- hello there'],
    ['last five users, last three replies', [...users, ...replies, msg('system', 'ignored')],
      'Recent user messages:\n- question 2\n- question 3\n- question 4\n- question 5\n- question 6\n\n'
      + 'Assistant replies so far:\n- reply 2\n- reply 3\n- reply 4'],
    ['a long text is cut', [msg('user', 'q'.repeat(200))], `Recent user messages:\n- ${'q'.repeat(177)}...`],
  ];
  for (const [name, messages, expected] of cases) assert.equal(conversationSummary(messages), expected, name);
});

test('folders and paths of the request', () => {
  assert.deepEqual(
    ['/a/b/c.pdf', 'C:\\Docs\\x.pdf', 'C:\\Docs/y\\z.pdf', 'plain.txt', '/root.txt', ''].map(parentFolder),
    ['/a/b', 'C:\\Docs', 'C:\\Docs/y', '', '', '']);
  const folders = [{ path: '/w/Finance' }, { path: '/w/Work' }];
  const files = [file(1, '/w/Finance/a.pdf'), file(2, '/w/Other/b.pdf'), file(3, 'loose.txt'), file(4, '/w/Other/c.pdf')];
  assert.deepEqual(knownFolders(folders, files), ['/w/Finance', '/w/Work', '/w/Other']);
  const many = Array.from({ length: 150 }, (_, i) => file(i, `/f${i}/x.txt`));
  assert.equal(knownFolders([], many).length, 100);
  assert.equal(knownFolders([], many)[99], '/f99');

  const selected = [file(1, '/s/1.pdf'), file(2, '/s/2.pdf')];
  assert.deepEqual(recentPaths(selected, file(2, '/s/2.pdf'), [{ id: 3, path: '/r/3.pdf' }, { id: 9, path: '' }, { id: 1, path: '/s/1.pdf' }]),
    ['/s/1.pdf', '/s/2.pdf', '/r/3.pdf']);
  const results = Array.from({ length: 30 }, (_, i) => ({ id: i, path: `/r/${i}` }));
  assert.equal(recentPaths([], null, results).length, 20);
});

test('the composed request, section by section (golden texts)', () => {
  assert.equal(composeAgentRequest('  find invoices  ', emptyContext), 'User request: find invoices');
  assert.equal(composeAgentRequest('find invoices', { ...emptyContext, messages: [greetingMessage()] }),
    'User request: find invoices');

  const a = file(11, '/lib/Finance/acme.pdf', { filename: 'acme.pdf' });
  const b = file(12, '/lib/Work/plan.docx', { filename: 'plan.docx' });
  const full = composeAgentRequest('move them to Archive', {
    messages: [greetingMessage(), msg('user', 'show invoices'), msg('assistant', 'Found 2 invoices.')],
    selectedFiles: [a, b],
    lastResults: [{ id: 11, path: '/lib/Finance/acme.pdf' }, { id: 13, path: '/lib/Finance/old.pdf' }],
    folders: [{ path: '/lib/Finance' }],
    files: [a, b],
    shownFile: file(13, '/lib/Finance/old.pdf', { filename: 'old.pdf' }),
  });
  assert.equal(full, [
    'Conversation summary:\nRecent user messages:\n- show invoices\n\nAssistant replies so far:\n- Found 2 invoices.',
    'Selected file context:\n1. ID: 11 | Filename: acme.pdf | Path: /lib/Finance/acme.pdf\n'
      + '2. ID: 12 | Filename: plan.docx | Path: /lib/Work/plan.docx\n'
      + 'If the user refers to selected files, these files, those files, or them, use this selected set as the intended file context.',
    'Previous search returned: [11, /lib/Finance/acme.pdf], [13, /lib/Finance/old.pdf]',
    'Known folders: /lib/Finance, /lib/Work',
    'Recently accessed paths: /lib/Finance/acme.pdf, /lib/Work/plan.docx, /lib/Finance/old.pdf',
    'User request: move them to Archive',
    'Currently shown file (use this if user refers to "this file", "move it", "that file", "it"):\n'
      + 'ID:13 | old.pdf | path:/lib/Finance/old.pdf',
  ].join('\n\n'));

  const one = composeAgentRequest('rename it', { ...emptyContext, selectedFiles: [a] });
  assert.equal(one, 'Selected file context:\n1. ID: 11 | Filename: acme.pdf | Path: /lib/Finance/acme.pdf\n'
    + 'If the user refers to the selected file, this file, that file, or it, use this exact file for file operations.\n\n'
    + 'Recently accessed paths: /lib/Finance/acme.pdf\n\nUser request: rename it');
});

test('the shown file follows the library', () => {
  const found = file(5, '/old/x.pdf');
  assert.equal(effectiveShownFile(null, []), null);
  assert.equal(effectiveShownFile(found, [file(6, '/y')]), found);
  assert.equal(effectiveShownFile(found, [file(5, '/new/x.pdf')]).path, '/new/x.pdf');
});

test('file references in a request', () => {
  const yes = ['Move it to Archive', 'delete THIS FILE', 'rename them please', 'what about the selected files?', 'current file'];
  const no = ['move items', 'find files', 'removeit', 'thisfile', 'delete invoices'];
  for (const text of yes) assert.equal(refersToFile(text), true, text);
  for (const text of no) assert.equal(refersToFile(text), false, text);
});

test('retargeting the proposed operations', () => {
  const op = (extra = {}) => ({ operation: 'move', file_id: 99, file_path: '/wrong/x.pdf', new_path: '/Archive', new_name: null, preview: 'Move x.pdf to /Archive', ...extra });
  const action = (ops, extra = {}) => ({ action_type: 'move', description: 'd', file_operations: ops, context_file_ids: null, ...extra });
  const a = file(1, '/lib/a.pdf');
  const b = file(2, '/lib/b.pdf');
  const shown = file(3, '/lib/shown.pdf');

  const unchanged = action([op()]);
  assert.equal(retargetOperations(unchanged, 'move invoices to Archive', [a, b], shown), unchanged, 'no reference');
  const none = action([]);
  assert.equal(retargetOperations(none, 'move it', [a], shown), none, 'no operation');
  assert.equal(retargetOperations(unchanged, 'move it', [], null), unchanged, 'no target');

  const plural = retargetOperations(action([op({ preview: '' }), op({ operation: 'delete' })]), 'move them to Archive', [a, b], shown);
  assert.deepEqual(plural.context_file_ids, [1, 2]);
  assert.deepEqual(plural.file_operations, [
    { ...op(), file_id: 1, file_path: '/lib/a.pdf', preview: 'move a.pdf' },
    { ...op(), file_id: 2, file_path: '/lib/b.pdf', preview: 'move b.pdf' },
  ]);

  // Several selected but a singular reference: the last selected file is the target.
  const single = retargetOperations(action([op(), op({ preview: '  ' })]), 'move it to Archive', [a, b], shown);
  assert.deepEqual(single.file_operations.map((o) => [o.file_id, o.file_path, o.preview]),
    [[2, '/lib/b.pdf', 'Move x.pdf to /Archive'], [2, '/lib/b.pdf', 'move b.pdf']]);
  assert.equal(single.context_file_ids, null);

  const byShown = retargetOperations(action([op()]), 'delete this file', [], shown);
  assert.deepEqual([byShown.file_operations[0].file_id, byShown.file_operations[0].file_path], [3, '/lib/shown.pdf']);

  // A plural reference with one selected file goes the singular road.
  const oneSelected = retargetOperations(action([op(), op()]), 'move them', [a], shown);
  assert.deepEqual(oneSelected.file_operations.map((o) => o.file_id), [1, 1]);

  // A move back restores one file's own history: it is never aimed at another file.
  const restore = action([op({ file_id: 1, file_path: '/lib/a.pdf', new_path: '/Inbox', preview: 'Restore a.pdf to its original location /Inbox/a.pdf' })],
    { action_type: 'move_files', description: kRestoreText, response_text: kRestoreText });
  for (const [request, selected] of [['move it back', [b]], ['move it back', []], ['move them back', [a, b]]]) {
    assert.equal(retargetOperations(restore, request, selected, shown), restore, `${request} with ${selected.length} selected`);
  }
  // The same operation proposed by the model is retargeted as before.
  const modelMove = retargetOperations({ ...restore, description: 'I will move it back to Inbox' }, 'move it back', [b], shown);
  assert.deepEqual(modelMove.file_operations.map((o) => [o.file_id, o.file_path]), [[2, '/lib/b.pdf']]);
});

test('the context-file road of a search', () => {
  const ent = (vendor) => JSON.stringify({ vendor });
  const all = [
    file(1, '/a/1.pdf', { category: 'Invoice', entities: ent('ACME Office') }),
    file(2, '/a/2.pdf', { category: 'invoice', entities: ent('Northwind') }),
    file(3, '/a/3.pdf', { category: null, entities: 'not json' }),
    file(4, '/a/4.pdf', { category: 'invoice', entities: ent('acme'), is_hidden: true }),
    file(5, '/a/5.pdf', { category: 'invoice', entities: null }),
    file(6, '/a/6.pdf', { category: 'INVOICE', entities: ent('Acme Ltd') }),
  ];
  const ids = (action) => contextFiles(all, { context_file_ids: [6, 5, 4, 3, 2, 1], ...action }).map((f) => f.id);
  const cases = [
    ['library order, hidden left out', {}, [1, 2, 3, 5, 6]],
    ['only the named ids', { context_file_ids: [3, 1, 42] }, [1, 3]],
    ['category ignores case', { filters: { category: 'invoice' } }, [1, 2, 5, 6]],
    ['blank category is no filter', { filters: { category: '' } }, [1, 2, 3, 5, 6]],
    ['vendor contains, ignoring case; unreadable entities drop', { filters: { vendor: 'acme' } }, [1, 6]],
    ['limit keeps the first', { filters: { limit: 2 } }, [1, 2]],
    ['zero limit keeps none', { filters: { limit: 0 } }, []],
    ['negative limit keeps all', { filters: { limit: -1 } }, [1, 2, 3, 5, 6]],
    ['null limit keeps all', { filters: { limit: null } }, [1, 2, 3, 5, 6]],
    ['everything at once', { filters: { category: 'INVOICE', vendor: 'ACME', limit: 1 } }, [1]],
  ];
  for (const [name, action, expected] of cases) assert.deepEqual(ids(action), expected, name);
  const answer = searchAnswerFiles({ results: [{ file: all[0], score: 1 }, { file: all[3], score: 0.5 }], total: 250 });
  assert.deepEqual([answer.files.map((f) => f.id), answer.total], [[1], 250]);
  assert.deepEqual(searchAnswerFiles({ results: [], total: 0 }), { files: [], total: 0 });
});

test('a search keeps a page of slim records and says how many it found', () => {
  // 199 characters, then a pair of UTF-16 units: the preview keeps the pair whole.
  const text = `${'x'.repeat(199)}\u{1F600}${'y'.repeat(5000)}`;
  const full = file(1, '/a/1.pdf', { extracted_text: text, embedding: '[0.1,0.2]', summary: 's' });
  const kept = keptRecord(full);
  assert.equal(kept.extracted_text, `${'x'.repeat(199)}\u{1F600}`);
  assert.equal(kept.embedding, null);
  assert.deepEqual({ ...kept, extracted_text: text, embedding: '[0.1,0.2]' }, full, 'nothing else changes');
  const slim = file(2, '/a/2.pdf', { extracted_text: 'short', embedding: null });
  assert.equal(keptRecord(slim), slim, 'a slim record is kept as it is');

  const many = Array.from({ length: 130 }, (_, i) => file(i + 1, `/a/${i + 1}.pdf`, { embedding: '[1]' }));
  const page = firstPage(many);
  assert.deepEqual([page.files.length, page.total, page.files[99].id, page.files[0].embedding], [100, 130, 100, null]);

  const cases = [
    ['Found them.', 100, 30000, 'Found them.\n\nShowing 100 of 30,000 files. Narrow the search to see the rest.'],
    ['', 100, 101, 'Showing 100 of 101 files. Narrow the search to see the rest.'],
    ['Found them.', 100, 100, 'Found them.'],
    ['Found them.', 5, 5, 'Found them.'],
  ];
  for (const [reply, shown, total, expected] of cases) assert.equal(withCappedNote(reply, shown, total), expected, `${shown} of ${total}`);
});

test('reply texts', () => {
  const cases = [
    [noResultText({ filters: { category: ' invoice ' }, search_query: 'x' }), "I couldn't find any invoice files in your index."],
    [noResultText({ filters: { category: '  ' }, search_query: ' acme ' }), "I couldn't find any files matching 'acme'. Make sure they are indexed."],
    [noResultText({ filters: null, search_query: null }), "I couldn't find any matching files in your index. Make sure they are indexed."],
    // The back end's note of an unreadable date bound outlasts the page's own no-result text.
    [noResultText({ filters: { category: 'invoice', date_from: 'March 2019' }, search_query: '',
      response_text: 'Here are your invoices. The start date "March 2019" could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores it.' }),
    'I couldn\'t find any invoice files in your index. The start date "March 2019" could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores it.'],
    [noResultText({ filters: { date_from: '2019', date_to: '2019/03' }, search_query: 'acme',
      response_text: 'Looking. The end date "2019/03" could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores it.' }),
    'I couldn\'t find any files matching \'acme\'. Make sure they are indexed. The end date "2019/03" could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores it.'],
    [noResultText({ filters: { date_from: 'x', date_to: 'y' }, search_query: '',
      response_text: 'The start date "x" and the end date "y" could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores them.' }),
    'I couldn\'t find any matching files in your index. Make sure they are indexed. The start date "x" and the end date "y" could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search ignores them.'],
    [noResultText({ filters: { date_from: '2019' }, search_query: 'acme', response_text: 'Nothing about dates here.' }),
      "I couldn't find any files matching 'acme'. Make sure they are indexed."],
    [replyText({ response_text: 'Here.', description: 'd' }), 'Here.'],
    [replyText({ response_text: null, description: 'd' }), 'd'],
    [proposalText({ description: 'I will move 2 files.' }), 'Planned action: I will move 2 files. Review the proposed operations below and confirm to apply them.'],
    [proposalText({ description: ' ' }), 'Planned action: I prepared file operations for your review. Review the proposed operations below and confirm to apply them.'],
  ];
  for (const [got, expected] of cases) assert.equal(got, expected);
});

test('the label of a result block', () => {
  const results = ['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf'].map((name, i) => ({ id: i, filename: name }));
  const cases = [
    [results.slice(0, 1), false, 'View 1 file: a.pdf'],
    [results.slice(0, 3), false, 'View 3 files: a.pdf, b.pdf, c.pdf'],
    [results, false, 'View 4 files: a.pdf, b.pdf, c.pdf…'],
    [results, true, 'View 4 files'],
  ];
  for (const [list, expanded, expected] of cases) assert.equal(resultsLabel(list, expanded), expected);
});

test('ticks and open result blocks toggle in a copy, so the view sees a new set', () => {
  const before = new Set([0, 2]);
  assert.deepEqual([...toggled(before, 1)], [0, 2, 1]);
  assert.deepEqual([...toggled(before, 2)], [0]);
  assert.deepEqual([...before], [0, 2], 'the set before is left as it was');
  assert.notEqual(toggled(before, 5), before);
});
