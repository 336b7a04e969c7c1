// The AI Search view against the real agent, search and file operations, with the fake AI service
// standing in for the model: searches over real documents, answers, proposals confirmed on disk,
// a failing batch, stopping, and hostile AI-written texts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, missingPrerequisite, openPage, screenshot } from './support/host.mjs';
import { IpcSpy, roundTrip } from './support/ipc.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { reportedError } from '../../ui/lib/errors.mjs';
import { agentContent, ask, bubbleTexts, kGreeting, lastAgentQuery, lastBubble, openChat, send } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();

const kHostileName = '<img src=x onerror=window.__xss=1>.txt';

describe('AI Search with the agent', { skip }, () => {
  let world;
  let browser;
  let page;
  let spy;
  let missing = [];

  before(async () => {
    world = await startAiWorld({ extraFiles: { [kHostileName]: 'Hostile invoice sample with a dangerous name.' } });
    missing = await world.missing(['agent', 'search', 'execute', 'classify']);
    await prepareLibrary(world);
    browser = await launchBrowser();
    page = await openPage(browser.context, world.host);
    spy = await IpcSpy.attach(page);
    await openChat(page);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  // Skips a case whose commands the back end does not serve yet, naming them.
  const lacks = (t, ...names) => {
    const cmds = {
      agent: 'cmd_run_agent', search: 'cmd_search_files', execute: 'cmd_execute_file_operation',
      classify: 'cmd_classify_all_unclassified',
    };
    const absent = names.map((n) => cmds[n]).filter((c) => missing.includes(c));
    if (absent.length > 0) t.skip(`not served yet: ${absent.join(', ')}`);
    return absent.length > 0;
  };
  const log = async () => (await world.host.ipc('cmd_get_activity_log', { limit: 100 })).value ?? [];
  // A new chat; a dirty conversation asks first, and the answer is yes.
  const fresh = async () => {
    const accept = (dialog) => dialog.accept();
    page.once('dialog', accept);
    await page.click('.conversation-pane > .btn');
    page.off('dialog', accept);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=messages] .message').length === 1);
  };
  const bothThemes = async (name) => {
    await screenshot(page, `${name}-dark`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await screenshot(page, `${name}-light`);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  };
  const nothingRan = async (where) => {
    const state = await page.evaluate(() => ({
      flag: window.__xss ?? null,
      markup: document.querySelectorAll('#root img[src=x], #root img[src=y], #root script, #root iframe, #root svg[onload], #root b, #root marquee').length,
    }));
    assert.deepEqual(state, { flag: null, markup: 0 }, where);
    assert.deepEqual(page.errors, [], where);
  };

  // The semantic road (a key is set) ranks files by their stored embeddings, which classification writes.
  test('a search finds real documents, shows them as cards and becomes the shown file', async (t) => {
    if (lacks(t, 'agent', 'search', 'classify')) return;
    await world.fake.script({ content: agentContent({
      action_type: 'search', description: 'Find invoices', response_text: 'Found invoices matching your query.',
      search_query: 'invoice', apply_keyword_filter: true,
    }) });
    const reply = await ask(page, 'find invoices');
    assert.equal(lastAgentQuery(spy), `Known folders: ${world.library}\n\nUser request: find invoices`);
    const [chat] = (await world.fake.requests()).filter((r) => r.path.endsWith('/chat/completions'));
    assert.ok(JSON.parse(chat.body).messages[1].content.startsWith(`User query: Known folders: ${world.library}\n\nUser request: find invoices\n\n`));

    // The page shows what the search command itself finds for the action.
    const searched = spy.of('cmd_search_files').pop();
    assert.deepEqual(searched.args, { query: 'invoice', filters: null, applyKeywordFilter: true });
    const direct = await world.host.ipc('cmd_search_files', searched.args);
    const names = direct.value.results.map((r) => r.file.filename);
    assert.ok(names.some((n) => n.startsWith('invoice2data_')), `real invoices found: ${names}`);
    assert.equal(reply, 'Found invoices matching your query.');
    const label = `View ${names.length} file${names.length === 1 ? '' : 's'}: ${names.slice(0, 3).join(', ')}${names.length > 3 ? '…' : ''}`;
    assert.equal(await page.locator('.result-toggle').last().innerText(), label);
    await page.locator('.result-toggle').last().click();
    assert.deepEqual(await page.locator('.result-cards').last().locator('.file-card-name').allInnerTexts(), names);
    assert.equal(await page.locator('.result-toggle').last().innerText(), `View ${names.length} file${names.length === 1 ? '' : 's'}`);
    await bothThemes('chat-results');
    world.firstResult = direct.value.results[0].file;
    world.results = direct.value.results.map((r) => r.file);
  });

  test('an answer is shown, and the next request carries the conversation and the shown file', async (t) => {
    if (lacks(t, 'agent')) return;
    await world.fake.script({ content: agentContent({
      action_type: 'answer', description: 'Total of the invoices', response_text: 'Your invoices add up to 1,234.50 EUR.\nMost of it is hosting.',
    }) });
    assert.equal(await ask(page, 'what is the total amount of my invoices?'), 'Your invoices add up to 1,234.50 EUR.\nMost of it is hosting.');
    const request = 'User request: what is the total amount of my invoices?';
    if (!world.firstResult) {
      // Without the search case before it, the conversation holds only the greeting.
      assert.equal(lastAgentQuery(spy), `Known folders: ${world.library}\n\n${request}`);
      return;
    }
    const first = world.firstResult;
    const previous = world.results.map((f) => `[${f.id}, ${f.path}]`).join(', ');
    const recent = [...new Set(world.results.map((f) => f.path))].slice(0, 20).join(', ');
    assert.equal(lastAgentQuery(spy), [
      'Conversation summary:\nRecent user messages:\n- find invoices\n\nAssistant replies so far:\n- Found invoices matching your query.',
      `Previous search returned: ${previous}`,
      `Known folders: ${world.library}`,
      `Recently accessed paths: ${recent}`,
      request,
      'Currently shown file (use this if user refers to "this file", "move it", "that file", "it"):\n'
        + `ID:${first.id} | ${first.filename} | path:${first.path}`,
    ].join('\n\n'));
  });

  test('a proposal is reviewed with its real destination and confirmed: the file moves, one batch is logged', async (t) => {
    if (lacks(t, 'agent', 'execute')) return;
    await fresh();
    const orlen = world.fileNamed('invoice2data_Orlen.txt');
    const archive = path.join(world.library, 'Archive');
    await world.fake.script({ content: agentContent({
      action_type: 'move_files', description: 'I will move the fuel invoice to Archive',
      file_operations: [{ operation: 'move', file_id: orlen.id, file_path: orlen.path, new_path: archive, new_name: null,
        preview: 'Move the Orlen fuel invoice into Archive' }],
    }) });
    const reply = await ask(page, 'move the fuel invoice to Archive');
    assert.equal(reply, 'Planned action: I will move the fuel invoice to Archive Review the proposed operations below and confirm to apply them.');
    const panel = page.locator('[data-testid=review-panel]');
    assert.equal(await panel.locator('h2').innerText(), 'Preview — 1 operation pending your confirmation');
    assert.equal(await panel.locator('.review-op-kind').innerText(), 'MOVE');
    assert.equal(await panel.locator('.review-op-preview').innerText(), 'Move the Orlen fuel invoice into Archive');
    assert.equal(await panel.locator('.review-op-source').innerText(), orlen.path);
    assert.deepEqual(await panel.locator('.review-op-target').allInnerTexts(), [`Target folder: ${archive}`]);
    await bothThemes('chat-proposal');
    await panel.getByRole('button', { name: 'Confirm 1 Operation' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=review-panel]'));
    await page.waitForFunction(() => /completed successfully/.test(document.querySelector('[data-testid=messages]').innerText));
    assert.equal(await lastBubble(page), 'The operation completed successfully! The file has been updated.');
    assert.equal(fs.existsSync(path.join(archive, 'invoice2data_Orlen.txt')), true, 'moved on disk');
    assert.equal(fs.existsSync(orlen.path), false, 'gone from where it was');
    const calls = spy.of('cmd_execute_file_operation');
    assert.equal(calls.length, 1);
    const { batchId, batchTitle } = calls[0].args;
    assert.match(batchId, /^[0-9a-z]+$/);
    assert.equal(batchTitle, 'Move the fuel invoice to Archive');
    const logged = (await log()).filter((e) => e.batch_id === batchId);
    assert.equal(logged.length, 1);
    assert.deepEqual([logged[0].operation, logged[0].batch_title, logged[0].new_path],
      ['move', 'Move the fuel invoice to Archive', path.join(archive, 'invoice2data_Orlen.txt')]);
  });

  test('only the ticked operations run, under one batch id; cancelling changes nothing', async (t) => {
    if (lacks(t, 'agent', 'execute')) return;
    const files = (await world.host.ipc('cmd_get_all_files', {})).value;
    const byName = (n) => files.find((f) => f.filename === n);
    const azure = byName('invoice2data_AzureInterior.pdf');
    const oyo = byName('invoice2data_oyo.pdf');
    const notes = byName('djhove_notepad_pc.txt');
    const rename = (f, name) => ({ operation: 'rename', file_id: f.id, file_path: f.path, new_path: null, new_name: name, preview: `Rename ${f.filename} to ${name}` });
    const content = agentContent({
      action_type: 'rename_file', description: "I'll give three files clearer names",
      file_operations: [rename(azure, 'azure-interior-2023.pdf'), rename(oyo, 'oyo-hotel-2017.pdf'), rename(notes, 'notes.txt')],
    });

    await world.fake.script({ content });
    await ask(page, 'rename the invoices by vendor and year');
    const panel = page.locator('[data-testid=review-panel]');
    await panel.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await lastBubble(page), 'Operation cancelled. No files were changed.');
    assert.equal(await page.locator('[data-testid=review-panel]').count(), 0);

    await world.fake.script({ content });
    await ask(page, 'rename the invoices by vendor and year');
    assert.equal(await panel.getByRole('button', { name: 'Confirm 3 Operations' }).isEnabled(), true);
    await panel.locator('.review-op[data-index="2"] input').uncheck();
    const before = spy.count('cmd_execute_file_operation');
    await panel.getByRole('button', { name: 'Confirm 2 Operations' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=review-panel]'));
    assert.equal(await lastBubble(page), 'All 2 operations completed successfully! Files have been updated.');
    const calls = spy.of('cmd_execute_file_operation').slice(before);
    assert.deepEqual(calls.map((c) => c.args.operation.new_name), ['azure-interior-2023.pdf', 'oyo-hotel-2017.pdf']);
    assert.equal(new Set(calls.map((c) => c.args.batchId)).size, 1);
    assert.deepEqual(calls.map((c) => c.args.batchTitle), ['Give three files clearer names', 'Give three files clearer names']);
    assert.equal(fs.existsSync(path.join(world.library, 'azure-interior-2023.pdf')), true);
    assert.equal(fs.existsSync(path.join(world.library, 'oyo-hotel-2017.pdf')), true);
    assert.equal(fs.existsSync(notes.path), true, 'the unticked one is untouched');
  });

  test('a failure inside a batch is reported with its details; the rest of the batch is done', async (t) => {
    if (lacks(t, 'agent', 'execute')) return;
    await fresh();
    const files = (await world.host.ipc('cmd_get_all_files', {})).value;
    const docx = files.find((f) => f.filename === 'docx2python_invalid_tag_name.docx');
    const notes = files.find((f) => f.filename === 'djhove_notepad_pc.txt');
    const elsewhere = path.join(world.library, 'Elsewhere');
    await world.fake.script({ content: agentContent({
      action_type: 'organize', description: 'Let me tidy the work documents',
      file_operations: [
        { operation: 'rename', file_id: docx.id, file_path: docx.path, new_path: null, new_name: 'contract-notice.docx', preview: 'Rename the contract notice' },
        { operation: 'Move', file_id: notes.id, file_path: notes.path, new_path: elsewhere, new_name: null, preview: 'Move the notes elsewhere' },
      ],
    }) });
    await ask(page, 'organize the work documents');
    await page.locator('[data-testid=review-panel]').getByRole('button', { name: 'Confirm 2 Operations' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=review-panel]'));
    const failed = (await log()).find((e) => e.operation === 'Move_failed');
    assert.ok(failed, 'the failure is in the activity log');
    const error = JSON.parse(failed.extra_data).error;
    // The report puts the error in plain words, followed by the text the log keeps.
    const reported = reportedError(error);
    assert.equal(await lastBubble(page), 'Completed 1 operation, but 1 failed.\n\nFailure details:\n'
      + `- MOVE: Move the notes elsewhere\n  Source: ${notes.path}\n  Target folder: ${elsewhere}\n  Error: ${reported}`
      + '\n\nThe same details are saved in Activity Log.');
    assert.equal(failed.batch_id, spy.of('cmd_execute_file_operation').pop().args.batchId);
    assert.equal(failed.batch_title, 'Tidy the work documents');
    assert.equal(fs.existsSync(path.join(world.library, 'contract-notice.docx')), true, 'the success stays done');
    assert.equal(fs.existsSync(notes.path), true);
  });

  test('Stop during a slow agent call cancels it and drops its late answer', async (t) => {
    if (lacks(t, 'agent')) return;
    await fresh();
    await world.fake.script({ content: agentContent({ response_text: 'This answer came too late.' }), delay_ms: 4000 });
    const agentAnswered = page.waitForResponse((r) => r.url().endsWith('/ipc') && /cmd_run_agent/.test(r.request().postData() ?? ''), { timeout: 20000 });
    await send(page, 'what is the total amount of my invoices?');
    await page.locator('[data-testid=thinking]').waitFor();
    assert.equal(await page.locator('[data-testid=thinking]').innerText(), 'Thinking...');
    assert.equal(await page.locator('.composer-input').isDisabled(), true);
    await page.getByRole('button', { name: 'Stop' }).click();
    assert.deepEqual(await bubbleTexts(page), [kGreeting, 'what is the total amount of my invoices?', 'Stopped the current AI response.']);
    assert.equal(spy.count('cmd_cancel_ai_request'), 1);
    assert.equal(await page.locator('[data-testid=thinking]').count(), 0);
    assert.equal(await page.locator('.composer-input').isDisabled(), false);
    const answer = await (await agentAnswered).json();
    await roundTrip(page);
    assert.deepEqual(await bubbleTexts(page), [kGreeting, 'what is the total amount of my invoices?', 'Stopped the current AI response.'],
      `the late answer (${JSON.stringify(answer)}) is not shown`);
  });

  test('a service error of 50 MB reaches the page as its first 64 KiB and a mark', async (t) => {
    if (lacks(t, 'agent')) return;
    const size = 50 * 1024 * 1024;
    await world.fake.script({ status: 503, body: 'e'.repeat(size), content_type: 'text/plain' });
    assert.equal(await ask(page, 'show my invoices'),
      'Sorry, I encountered an error: The AI service failed to answer. Try again later.');
    // The raw text, one click away, is the bounded one.
    const details = page.locator('[data-testid=messages] .error-details').last();
    await details.locator('summary').click();
    const shown = await details.locator('pre').innerText();
    const message = `OpenAI API error: status=503 Service Unavailable body=${'e'.repeat(64 * 1024)}`
      + ` [... ${size - 64 * 1024} more bytes left out]`;
    assert.ok(shown.includes(message), shown.slice(0, 200));
    assert.ok(shown.length < message.length + 200, `${shown.length} characters shown`);
  });

  test('AI-written texts stay text: replies, descriptions, previews, paths, names and reports', async (t) => {
    if (lacks(t, 'agent', 'search')) return;
    await fresh();
    await world.fake.script({ content: agentContent({
      action_type: 'answer', description: '<b>d</b>', response_text: '<img src=x onerror=window.__xss=2> found\n<script>window.__xss=3</script>',
    }) });
    assert.equal(await ask(page, 'tell me about the hostile sample'), '<img src=x onerror=window.__xss=2> found\n<script>window.__xss=3</script>');
    await world.fake.script({ content: agentContent({
      action_type: 'search', description: '<b>d</b>', response_text: '<marquee>found</marquee>', search_query: 'hostile dangerous',
    }) });
    const reply = await ask(page, 'find the hostile sample');
    if (await page.locator('.message').last().locator('.result-toggle').count() > 0) {
      assert.equal(reply, '<marquee>found</marquee>');
      await page.locator('.result-toggle').last().click();
      assert.ok((await page.locator('.result-cards').last().locator('.file-card-name').allInnerTexts()).includes(kHostileName));
    } else {
      t.diagnostic('no search result to show the hostile file name with (no stored embeddings yet)');
    }
    await nothingRan('search reply');

    const hostile = (await world.host.ipc('cmd_get_all_files', {})).value.find((f) => f.filename === kHostileName);
    await world.fake.script({ content: agentContent({
      action_type: 'delete_file', description: '<script>window.__xss=4</script>',
      file_operations: [{ operation: 'Delete', file_id: hostile.id, file_path: hostile.path, new_path: '<svg onload=window.__xss=5>',
        new_name: '<iframe srcdoc=x>', preview: '<img src=y onerror=window.__xss=6>' }],
    }) });
    await ask(page, 'remove the hostile sample');
    assert.equal(await lastBubble(page),
      'Planned action: <script>window.__xss=4</script> Review the proposed operations below and confirm to apply them.');
    const panel = page.locator('[data-testid=review-panel]');
    assert.equal(await panel.locator('.review-op-preview').innerText(), '<img src=y onerror=window.__xss=6>');
    assert.equal(await panel.locator('.review-op-source').innerText(), hostile.path);
    assert.deepEqual(await panel.locator('.review-op-target').allInnerTexts(),
      ['Target folder: <svg onload=window.__xss=5>', 'New name: <iframe srcdoc=x>']);
    await nothingRan('review panel');
    if (missing.includes('cmd_execute_file_operation')) {
      await panel.getByRole('button', { name: 'Close' }).click();
      return t.diagnostic('the failure report is not checked: cmd_execute_file_operation is not served yet');
    }
    await panel.getByRole('button', { name: 'Confirm 1 Operation' }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=review-panel]'));
    const report = await lastBubble(page);
    assert.ok(report.startsWith('No operations were completed. 1 failed.\n\nFailure details:\n- DELETE: <img src=y onerror=window.__xss=6>\n'
      + `  Source: ${hostile.path}\n  Target folder: <svg onload=window.__xss=5>\n  New name: <iframe srcdoc=x>\n  Error: `), report);
    assert.equal(fs.existsSync(hostile.path), true, 'an unknown operation touches nothing');
    await nothingRan('failure report');
  });

  test('screenshots: a long conversation in both themes', async (t) => {
    if (lacks(t, 'agent')) return;
    await fresh();
    const questions = ['what is the total amount of my invoices?', 'which vendor billed the most?', 'summarize the hotel invoice',
      'what does the contract notice cover?', 'summarize the fuel invoice'];
    for (const [i, q] of questions.entries()) {
      await world.fake.script({ content: agentContent({ response_text: `Answer ${i + 1}: ${'The documents say so. '.repeat(6 + i * 3)}` }) });
      await ask(page, q);
    }
    await bothThemes('chat-long');
  });
});
