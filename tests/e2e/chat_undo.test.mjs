// Moving a file back through the AI Search view: the move history of the file the user selected
// is the one restored, also while another moved file is the shown one, and the view keeps the
// proposal on that file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, missingPrerequisite, openPage } from './support/host.mjs';
import { IpcSpy } from './support/ipc.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { agentContent, ask, lastAgentQuery, lastBubble, openChat } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();

const kRestoreText = 'I will move the file back to its original location recorded in transaction history.';

describe('moving a selected file back', { skip }, () => {
  let world;
  let browser;
  let page;
  let spy;
  let missing = [];

  before(async () => {
    world = await startAiWorld();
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

  const panel = () => page.locator('[data-testid=review-panel]');
  const confirm = async (n) => {
    await panel().getByRole('button', { name: `Confirm ${n} Operation${n === 1 ? '' : 's'}` }).click();
    await page.waitForFunction(() => !document.querySelector('[data-testid=review-panel]'));
  };

  test('"move it back" restores the selected file, not the shown one, and the file is back', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);

    // A search leaves its first result as the shown file.
    await world.fake.script({ content: agentContent({
      action_type: 'search', description: 'Find the invoices', response_text: 'Found the invoices.',
      search_query: 'invoice2data', apply_keyword_filter: true,
    }) });
    assert.equal(await ask(page, 'find the invoice2data files'), 'Found the invoices.');
    const found = (await world.host.ipc('cmd_search_files', spy.of('cmd_search_files').pop().args)).value.results.map((r) => r.file);
    assert.ok(found.length >= 2, `two results at least: ${found.map((f) => f.filename)}`);
    const [shown, chosen] = found;

    // Both files are moved, so each has a history of its own.
    const placeOf = (f) => path.join(world.library, `Place-${f.id}`);
    await world.fake.script({ content: agentContent({
      action_type: 'move_files', description: 'I will file the two invoices away',
      file_operations: [shown, chosen].map((f) => ({
        operation: 'move', file_id: f.id, file_path: f.path, new_path: placeOf(f), new_name: null, preview: `File ${f.filename} away`,
      })),
    }) });
    await ask(page, 'file the two invoices away');
    await confirm(2);
    assert.equal(await lastBubble(page), 'All 2 operations completed successfully! Files have been updated.');
    const movedPath = (f) => path.join(placeOf(f), f.filename);
    for (const f of [shown, chosen]) assert.equal(fs.existsSync(movedPath(f)), true, `${f.filename} moved`);

    // The second result is selected from the result cards; the first stays the shown file.
    await page.locator('.result-toggle').first().click();
    await page.locator(`.result-cards .file-card[data-file-id="${chosen.id}"] .file-card-name`).click();
    assert.deepEqual(await page.locator('.selected-chip').allInnerTexts(), [`Selected file\n${chosen.filename}`]);

    await world.fake.clear();
    const reply = await ask(page, 'move it back');
    const query = lastAgentQuery(spy);
    assert.ok(query.includes(`\n1. ID: ${chosen.id} | Filename: ${chosen.filename} | Path: ${movedPath(chosen)}\n`), query);
    assert.ok(query.endsWith(`\nID:${shown.id} | ${shown.filename} | path:${movedPath(shown)}`), query);
    assert.equal(reply, `Planned action: ${kRestoreText} Review the proposed operations below and confirm to apply them.`);
    assert.deepEqual((await world.fake.requests()).filter((r) => r.path.endsWith('/chat/completions')), [], 'no AI call');

    // The review names the selected file, its place now and the folder it came from.
    assert.equal(await panel().locator('.review-op-preview').innerText(),
      `Restore ${chosen.filename} to its original location ${chosen.path}`);
    assert.equal(await panel().locator('.review-op-source').innerText(), movedPath(chosen));
    assert.deepEqual(await panel().locator('.review-op-target').allInnerTexts(), [`Target folder: ${path.dirname(chosen.path)}`]);
    const before = spy.count('cmd_execute_file_operation');
    await confirm(1);
    assert.equal(await lastBubble(page), 'The operation completed successfully! The file has been updated.');
    const [sent] = spy.of('cmd_execute_file_operation').slice(before);
    assert.deepEqual([sent.args.operation.file_id, sent.args.operation.file_path, sent.args.operation.new_path],
      [chosen.id, movedPath(chosen), path.dirname(chosen.path)]);

    assert.equal(fs.existsSync(chosen.path), true, 'the selected file is back where it was');
    assert.equal(fs.existsSync(movedPath(chosen)), false);
    assert.equal(fs.existsSync(movedPath(shown)), true, 'the shown file stays where it was moved');
    assert.equal(fs.existsSync(shown.path), false);
    const files = (await world.host.ipc('cmd_get_all_files', {})).value;
    assert.equal(files.find((f) => f.id === chosen.id).path, chosen.path);
    assert.deepEqual(page.errors, []);
  });
});
