// Progress texts of the banners and the rail, and a scan of the page's sources for HTML sinks.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { classifyBarWidth, classifyingText, indexingText, progressOf, railClassifyText } from '../../ui/lib/progress.mjs';

test('indexing and classification texts', () => {
  assert.equal(indexingText(null), 'Indexing files...');
  assert.equal(indexingText({ current: 1, total: 3, file: '/a/b.pdf' }), 'Indexing files... 1/3 — /a/b.pdf');
  assert.equal(indexingText({ current: 3, total: 3, file: '' }), 'Indexing files... 3/3');
  assert.equal(classifyingText({ current: 2, total: 5 }), 'AI is classifying files... 2/5');
  assert.equal(railClassifyText({ current: 0, total: 0 }), '');
  assert.equal(railClassifyText({ current: 4, total: 9 }), 'Classifying 4/9');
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
