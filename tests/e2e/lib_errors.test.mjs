// Failures in plain words: the texts the back end and the bridge really give, and what the user reads.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  classifyFailureText, isUnreachable, kUnreachableText, libraryRepairedText, operationErrorText, plainError, reportedError,
} from '../../ui/lib/errors.mjs';

test('raw failures become plain words with what to do next; the raw text stays for the details', () => {
  const cases = [
    ['Cannot reach Quelvora (TypeError: Failed to fetch)', kUnreachableText],
    ['TypeError: Failed to fetch', kUnreachableText],
    ['API key not set', 'No AI key is set. Enter your key in Settings, then try again.'],
    ['OpenAI API error: status=401 Unauthorized body={"error":{"message":"Incorrect API key provided"}}',
      'The AI service refused the API key. Check it in Settings.'],
    ['OpenAI API error: status=429 Too Many Requests body=slow down',
      'The AI service is busy right now. Wait a minute, then try again.'],
    ['OpenAI API error: status=503 Service Unavailable body=down', 'The AI service failed to answer. Try again later.'],
    ["syntax error while parsing value - invalid literal; last read: '<'",
      'The AI service sent an answer Quelvora could not read. Try again; if it keeps happening, check the service\'s address.'],
    ['error sending request for url (http://127.0.0.1:9/v1/chat/completions): Couldn\'t connect to server',
      'Cannot reach the AI service. Check your network connection, then try again.'],
    ['Error: File exists (os error 17)', 'A file with that name is already there. Choose another name or folder.'],
    ['Permission denied (os error 13)', 'Quelvora may not change this file or folder. Check its permissions, or choose another place.'],
    ['Operation not permitted (os error 1)', 'Quelvora may not change this file or folder. Check its permissions, or choose another place.'],
    ['forbidden', 'This page belongs to an earlier start of Quelvora. Reload the page to connect again.'],
    ['database is locked', 'The library is busy. Wait a moment, then try again.'],
  ];
  for (const [raw, text] of cases) assert.deepEqual(plainError(raw), { text, raw }, raw);
});

test('a text nothing recognises is shown as it is, without a second copy', () => {
  for (const raw of ['Unknown operation: Delete', 'Skipped delete: file path is unknown or does not exist.']) {
    assert.deepEqual(plainError(raw), { text: raw, raw: '' });
  }
  assert.deepEqual(plainError(new Error('Category already exists')), { text: 'Category already exists', raw: '' });
  assert.deepEqual(plainError(''), { text: 'Something went wrong.', raw: '' });
  assert.equal(isUnreachable('Cannot reach Quelvora (TypeError: Failed to fetch)'), true);
  assert.equal(isUnreachable('API key not set'), false);
  assert.equal(reportedError('Error: File exists (os error 17)'),
    'A file with that name is already there. Choose another name or folder. (Error: File exists (os error 17))');
  assert.equal(reportedError('Unknown operation: Delete'), 'Unknown operation: Delete');
});

test('a classification run says how many failed and the first reason', () => {
  const refused = 'OpenAI API error: status=401 Unauthorized body={}';
  const cases = [
    [5, 5, refused, '5 of 5 files could not be classified. The AI service refused the API key. Check it in Settings.'],
    [1, 3, null, '1 of 3 files could not be classified.'],
    [1, 1, 'API key not set', '1 of 1 file could not be classified. No AI key is set. Enter your key in Settings, then try again.'],
    [2, 0, null, 'Classification failed.'],
  ];
  for (const [failed, total, first, text] of cases) assert.equal(classifyFailureText(failed, total, first), text);
});

test('a replaced library is told in words, with where the damaged file was kept when the back end says', () => {
  const head = 'The library file was damaged and has been replaced by a new, empty one.';
  const tail = 'Add your folders again to index your files.';
  const kept = '/home/u/.local/share/app.quelvora/ostrevane.db-corrupt-20240314093000.db';
  const cases = [
    [{ backup: kept, reason: 'malformed' }, `${head} The damaged file was kept as ${kept}. ${tail}`],
    [{ reason: 'malformed' }, `${head} ${tail}`],
    [{ backup: 7 }, `${head} ${tail}`],
    [null, `${head} ${tail}`],
    [undefined, `${head} ${tail}`],
  ];
  for (const [payload, text] of cases) assert.equal(libraryRepairedText(payload), text, JSON.stringify(payload));
});

test('a batch report says in words that a file was moved or changed meanwhile, and keeps every other text', () => {
  const moved = 'This file was already moved, renamed or changed since this was proposed. Ask again to act on it where it is now.';
  const cases = [
    ['Refused: file_id 62 names /lib/Finance/a.pdf, not /lib/a.pdf', moved],
    ['Refused: /lib/a.pdf changed on disk during the operation', 'This file changed on disk while Quelvora worked on it. Nothing was changed; try again.'],
    ['Permission denied (os error 13)', 'Permission denied (os error 13)'],
    ['Refused: /etc is a system path', 'Refused: /etc is a system path'],
  ];
  for (const [raw, text] of cases) assert.equal(operationErrorText(raw), text, raw);
});
