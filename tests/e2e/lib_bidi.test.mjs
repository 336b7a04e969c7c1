// Outside texts lose their direction controls: names and paths show a visible mark for each,
// prose drops them, and phrases keep the program's words apart from the names in them.
import test from 'node:test';
import assert from 'node:assert/strict';

import { hasDirectionControls, isName, name, phraseText, shownName, shownText } from '../../ui/lib/bidi.mjs';
import { entryTitle, entryTitleParts, groupActivity } from '../../ui/lib/activity.mjs';
import { resultsLabel, resultsLabelParts } from '../../ui/lib/chat.mjs';
import { indexingText } from '../../ui/lib/progress.mjs';

// Every character the page must neutralise, and its visible mark.
const kControls = [
  ['\u202A', 'U+202A'], ['\u202B', 'U+202B'], ['\u202C', 'U+202C'], ['\u202D', 'U+202D'], ['\u202E', 'U+202E'],
  ['\u2066', 'U+2066'], ['\u2067', 'U+2067'], ['\u2068', 'U+2068'], ['\u2069', 'U+2069'],
  ['\u200E', 'U+200E'], ['\u200F', 'U+200F'], ['\u061C', 'U+061C'],
];

test('each direction control is a visible mark in a name and gone from prose', () => {
  for (const [control, code] of kControls) {
    const text = `photo${control}gpj.txt`;
    assert.equal(hasDirectionControls(text), true, code);
    assert.equal(shownName(text), `photo\u27E8${code}\u27E9gpj.txt`, code);
    assert.equal(shownText(text), 'photogpj.txt', code);
    assert.equal(hasDirectionControls(shownName(text)), false, code);
  }
});

test('texts without controls, other invisible characters and non-texts', () => {
  const cases = [
    // [input, shownName, shownText]
    ['invoice.pdf', 'invoice.pdf', 'invoice.pdf'],
    ['\u05E9\u05DC\u05D5\u05DD.txt', '\u05E9\u05DC\u05D5\u05DD.txt', '\u05E9\u05DC\u05D5\u05DD.txt'], // right-to-left letters stay
    ['a\u200Bb\u2028c', 'a\u200Bb\u2028c', 'a\u200Bb\u2028c'], // not direction controls
    ['\u202E\u202E', '\u27E8U+202E\u27E9\u27E8U+202E\u27E9', ''],
    ['', '', ''],
    [null, '', ''],
    [undefined, '', ''],
    [42, '42', '42'],
  ];
  for (const [input, asName, asText] of cases) {
    assert.equal(shownName(input), asName, JSON.stringify(input));
    assert.equal(shownText(input), asText, JSON.stringify(input));
  }
  // The global pattern keeps no position between calls.
  assert.equal(hasDirectionControls('x\u202E'), true);
  assert.equal(hasDirectionControls('x\u202E'), true);
  assert.equal(hasDirectionControls('plain'), false);
});

test('phrases: names marked, the words around them cleaned', () => {
  assert.deepEqual(name('a\u202Eb'), { name: 'a\u202Eb' });
  assert.equal(isName(name('x')), true);
  assert.equal(isName('x'), false);
  assert.equal(isName(null), false);
  assert.equal(phraseText(['Moves ', name('photo\u202Egpj.txt'), ' to ', name('/lib/\u2067Archive')]),
    'Moves photo\u27E8U+202E\u27E9gpj.txt to /lib/\u27E8U+2067\u27E9Archive');
  assert.equal(phraseText(['AI says \u202Eolleh']), 'AI says olleh');
  assert.equal(phraseText([]), '');
  assert.equal(phraseText(undefined), '');
});

test('the page phrases that carry names keep each name apart', () => {
  const evil = 'photo\u202Egpj.txt';
  const marked = 'photo\u27E8U+202E\u27E9gpj.txt';
  assert.deepEqual(entryTitleParts({ operation: 'move', old_path: `/a/${evil}`, new_path: `/b/In\u202Ebox/${evil}` }),
    ['Moved ', name(evil), ' → ', name('In\u202Ebox')]);
  assert.equal(entryTitle({ operation: 'delete', old_path: `/a/${evil}` }), `Deleted ${marked}`);
  assert.equal(entryTitle({ operation: 'rename', old_name: evil, new_name: 'b.txt' }), `Renamed ${marked} → b.txt`);
  const [group] = groupActivity([{ id: 1, operation: 'delete', old_path: `/a/${evil}`, created_at: '2024-01-01 00:00:00' }]);
  assert.equal(group.title, `Deleted ${marked}`);
  const [titled] = groupActivity([{ id: 2, operation: 'delete', batch_id: 'b', batch_title: 'Tidy \u202Eup', created_at: '' }]);
  assert.deepEqual([titled.title, titled.titleParts], ['Tidy up', ['Tidy \u202Eup']]);

  const results = [{ filename: evil }, { filename: 'b.pdf' }, { filename: 'c.pdf' }, { filename: 'd.pdf' }];
  assert.deepEqual(resultsLabelParts(results, false), ['View 4 files: ', name(evil), ', ', name('b.pdf'), ', ', name('c.pdf'), '…']);
  assert.equal(resultsLabel(results, false), `View 4 files: ${marked}, b.pdf, c.pdf…`);
  assert.equal(resultsLabel(results, true), 'View 4 files');
  assert.equal(indexingText({ current: 1, total: 2, file: `/lib/${evil}` }), `Indexing files... 1 of 2 done — last: /lib/${marked}`);
});
