// The AI Search view on a library whose searches find far more files than a page: a search shows
// its first hundred and says how many it found, and the conversation that keeps them stays small
// however large the library; a conversation saved with every found record whole still opens.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { TestHost, launchBrowser, missingPrerequisite, openPage, seededDataHome, tempDir } from './support/host.mjs';
import { FakeAi, fakeAiMissing } from './support/fake_ai.mjs';
import { IpcSpy } from './support/ipc.mjs';
import { largeLibrarySql } from './support/large_library.mjs';
import { agentContent, ask, openChat } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();
const kFiles = 3000;
// What a conversation of one big search may take, at any size of library: a page of records.
const kTranscriptBound = 400 * 1024;

const statusIs = (page, text) => page.waitForFunction(
  (t) => document.querySelector('[data-testid=chat-status]')?.textContent === t, text);

describe('searches that find more than a page', { skip }, () => {
  let fake;
  let host;
  let browser;
  let page;
  let spy;
  let invoices = []; // every visible invoice, whole, as the library holds it

  before(async () => {
    fake = await FakeAi.start();
    const folder = path.join(tempDir('chat-scale'), 'docs');
    fs.mkdirSync(folder, { recursive: true });
    const sql = largeLibrarySql({ folder, files: kFiles, hiddenEvery: 50, textChars: 2000, embeddingDims: 256 });
    host = await TestHost.start(await seededDataHome(sql), { aiBaseUrl: fake.baseUrl });
    assert.ok((await host.ipc('cmd_set_api_key', { key: 'sk-test-key' })).ok);
    invoices = (await host.ipc('cmd_get_all_files', {})).value.filter((f) => f.category === 'invoice' && !f.is_hidden);
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
    spy = await IpcSpy.attach(page);
    await openChat(page);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await fake?.stop();
  });

  const transcriptOf = (summary) => summary.file_path.replace(/\.md$/, '.json');
  const savedSummary = async (id) => (await host.ipc('cmd_list_conversations', {})).value.find((c) => c.id === id);
  const note = (n) => `Showing 100 of ${n.toLocaleString('en-US')} files. Narrow the search to see the rest.`;
  const assertSlim = (transcript) => {
    const results = transcript.messages.flatMap((m) => m.searchResults ?? []);
    assert.ok(results.length > 0 && results.length <= 100, `${results.length} records kept`);
    for (const f of results) {
      assert.equal(f.embedding, null);
      assert.ok(f.extracted_text === null || [...f.extracted_text].length <= 200);
    }
  };

  test('"show all invoices" shows the first hundred, says how many it found, and saves a small transcript', async () => {
    const whole = invoices.reduce((n, f) => n + JSON.stringify(f).length, 0);
    assert.ok(invoices.length > 1000 && whole > 10 * kTranscriptBound, `${invoices.length} invoices, ${whole} bytes whole`);
    await fake.script({ content: agentContent({
      action_type: 'search', description: 'Show all invoices', response_text: 'Here are your invoices.',
      search_query: '', filters: { category: 'invoice' }, apply_keyword_filter: false,
    }) });
    const saved = spy.next('cmd_save_conversation');
    assert.equal(await ask(page, 'show all invoices'), `Here are your invoices.\n\n${note(invoices.length)}`);
    assert.match(await page.locator('.result-toggle').last().innerText(), /^View 100 files: /);
    await page.locator('.result-toggle').last().click();
    assert.equal(await page.locator('.result-cards').last().locator('.file-card').count(), 100);

    const { payload } = (await saved).args;
    assert.ok(JSON.stringify(payload).length < kTranscriptBound, 'the page sends a page of slim records');
    await statusIs(page, 'Conversation saved.');
    const summary = (await host.ipc('cmd_list_conversations', {})).value[0];
    const file = transcriptOf(summary);
    assert.ok(fs.statSync(file).size < kTranscriptBound, `transcript of ${fs.statSync(file).size} bytes`);
    assertSlim(JSON.parse(fs.readFileSync(file, 'utf8')));
    assert.deepEqual(page.errors, []);
  });

  test('a conversation saved with every found record whole opens with its first page; its next save is small', async () => {
    const search = { action_type: 'search', description: 'Show all invoices', search_query: '', apply_keyword_filter: false,
      file_operations: [], filters: { category: 'invoice' }, response_text: 'Here are your invoices.', context_file_ids: null };
    const answer = await host.ipc('cmd_save_conversation', { payload: { title: 'Old invoices', messages: [
      { role: 'user', text: 'show all invoices', timestamp: '2024-03-14T09:30:00.000Z' },
      { role: 'assistant', text: 'Here are your invoices.', timestamp: '2024-03-14T09:30:02.000Z', action: search, searchResults: invoices },
    ] } });
    assert.ok(answer.ok, answer.error);
    const old = answer.value;
    const file = transcriptOf(old);
    assert.ok(fs.statSync(file).size > 10 * kTranscriptBound, 'written as before: every record whole');

    await page.click('.chat-header .btn');
    await page.waitForSelector(`.conversation-row[data-conversation-id="${old.id}"]`);
    const accept = (dialog) => dialog.accept();
    page.on('dialog', accept);
    await page.click(`.conversation-row[data-conversation-id="${old.id}"] .conversation-open`);
    await page.waitForFunction(() => document.querySelector('.chat-title')?.value === 'Old invoices');
    page.off('dialog', accept);
    const bubbles = await page.locator('[data-testid=messages] .message .bubble').allInnerTexts();
    assert.deepEqual(bubbles, ['show all invoices', `Here are your invoices.\n\n${note(invoices.length)}`]);
    assert.match(await page.locator('.result-toggle').last().innerText(), /^View 100 files: /);

    await page.fill('.chat-title', 'Old invoices, trimmed');
    await statusIs(page, 'Conversation saved.');
    assert.equal((await savedSummary(old.id)).title, 'Old invoices, trimmed');
    assert.ok(fs.statSync(file).size < kTranscriptBound, `saved again in ${fs.statSync(file).size} bytes`);
    assertSlim(JSON.parse(fs.readFileSync(file, 'utf8')));
    assert.deepEqual(page.errors, []);
  });
});
