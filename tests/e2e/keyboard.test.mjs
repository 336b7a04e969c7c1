// The page by keyboard alone: a proposal reviewed and confirmed, files chosen for the chat, the
// activity detail and the category list opened and closed; every panel that opens is a dialog
// that takes the focus, keeps it, closes on Escape and hands it back. And an answer that arrives
// while the user is in another view is not lost.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { launchBrowser, missingPrerequisite, openPage } from './support/host.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { agentContent, ask, bubbleTexts, lastBubble, openChat } from './support/chat.mjs';
import { displayCategoryName } from '../../ui/lib/format.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();

// Where the focus is: the test id of the dialog holding it (or ''), and a short name of the element.
function focusInfo() {
  const el = document.activeElement;
  const dialog = el?.closest('[role=dialog]');
  return {
    dialog: dialog ? dialog.dataset.testid : '',
    tag: el ? el.tagName.toLowerCase() : '',
    text: el ? (el.getAttribute('aria-label') || el.textContent || '').trim() : '',
    className: el?.className ?? '',
  };
}

describe('keyboard journeys', { skip }, () => {
  let world;
  let browser;
  let page;

  before(async () => {
    world = await startAiWorld();
    await prepareLibrary(world);
    browser = await launchBrowser();
    page = await openPage(browser.context, world.host);
    await page.emulateMedia({ reducedMotion: 'reduce' });
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  const focus = () => page.evaluate(focusInfo);
  const go = async (view) => {
    await page.click(`.sidebar [data-view-id=${view}]`);
    await page.mouse.move(1000, 780);
  };
  const propose = (file, newName) => world.fake.script({ content: agentContent({
    action_type: 'rename', description: 'I will rename the notes',
    file_operations: [{ operation: 'rename', file_id: file.id, file_path: file.path, new_path: null, new_name: newName,
      preview: `Rename to ${newName}` }],
  }) });

  test('files are chosen for the chat with Tab, the arrow keys, Enter and Space', async () => {
    await go('files');
    await page.waitForSelector('.file-card-select');
    await page.locator('.file-card-select').first().focus();
    const first = await page.locator('.file-card').nth(0).getAttribute('data-file-id');
    const second = await page.locator('.file-card').nth(1).getAttribute('data-file-id');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.file-card').dataset.fileId), second);
    await page.keyboard.press('Space');
    assert.deepEqual(await page.locator('.file-card-select').evaluateAll((els) => els.slice(0, 2).map((e) => e.getAttribute('aria-pressed'))),
      ['true', 'true']);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.file-card').dataset.fileId), first);
    await openChat(page);
    assert.deepEqual(await page.locator('.selected-chip').evaluateAll((els) => els.map((e) => e.dataset.fileId)), [first, second]);
    for (const id of [first, second]) await page.locator(`.selected-chip[data-file-id="${id}"] button`).click();
  });

  test('a proposal is reviewed by keyboard only: focus kept inside, Escape cancels, Enter confirms', async () => {
    const notes = world.fileNamed('djhove_notepad_pc.txt');
    await openChat(page);
    await propose(notes, 'notes-a.txt');
    await ask(page, 'rename the notes');
    await page.waitForSelector('[data-testid=review-panel]');
    assert.equal((await focus()).dialog, 'review-panel', 'the review takes the focus');
    assert.equal(await page.locator('[data-testid=review-panel]').getAttribute('aria-modal'), 'true');
    assert.equal(await page.locator('[data-testid=review-panel]').getAttribute('aria-labelledby'), 'review-title');
    const seen = new Set();
    for (let i = 0; i < 8; i += 1) {
      await page.keyboard.press('Tab');
      const f = await focus();
      assert.equal(f.dialog, 'review-panel', `Tab ${i + 1} stays in the review (${f.tag} ${f.text})`);
      seen.add(f.text);
    }
    assert.ok(seen.has('Cancel') && seen.has('Confirm 1 Operation') && seen.has('Close'), [...seen].join(', '));
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focus()).dialog, 'review-panel');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=review-panel]', { state: 'detached' });
    assert.equal(await lastBubble(page), 'Operation cancelled. No files were changed.');
    assert.match((await focus()).className, /composer-input/, 'the focus goes back to the message field');

    await propose(notes, 'notes-b.txt');
    await page.keyboard.type('rename the notes again');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid=review-panel]');
    for (let i = 0; i < 8 && (await focus()).text !== 'Confirm 1 Operation'; i += 1) await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid=review-panel]', { state: 'detached' });
    await page.waitForFunction(() => /completed successfully/.test([...document.querySelectorAll('[data-testid=messages] .bubble')].pop()?.textContent));
    const renamed = (await world.host.ipc('cmd_get_all_files', {})).value.find((f) => f.id === notes.id);
    assert.equal(path.basename(renamed.path), 'notes-b.txt');
  });

  test('the activity detail opens with Enter, keeps the focus, and Escape hands it back to its row', async () => {
    await go('activity');
    await page.waitForSelector('.activity-open');
    await page.locator('.activity-open').first().focus();
    await page.keyboard.press('ArrowDown');
    const rows = await page.locator('.activity-open').count();
    if (rows > 1) assert.equal(await page.evaluate(() => [...document.querySelectorAll('.activity-open')].indexOf(document.activeElement)), 1);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid=activity-detail]');
    assert.equal((await focus()).dialog, 'activity-detail');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal((await focus()).dialog, 'activity-detail');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=activity-detail]', { state: 'detached' });
    assert.match((await focus()).className, /activity-open/);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.activity-open')].indexOf(document.activeElement)), 0);
  });

  test('the category list opens from its button, follows the arrow keys, and Escape or a choice closes it', async () => {
    await go('files');
    const button = page.locator('[data-testid=category-filter]');
    await button.focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role=listbox]');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'option');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role=listbox]', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), 'category-filter');

    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('[role=listbox]');
    await page.keyboard.press('ArrowDown');
    const chosen = await page.evaluate(() => document.activeElement.dataset.option);
    assert.ok(chosen, 'the second entry is a category');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role=listbox]', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), 'category-filter');
    assert.ok((await button.innerText()).includes(displayCategoryName(chosen)), chosen);
    await button.click();
    await page.locator('[role=option][data-option=""]').click();
  });

  test('an answer that comes while the user is in another view lands in its conversation and shows on return', async () => {
    await openChat(page);
    await page.getByRole('button', { name: 'New chat' }).click();
    await world.fake.script({ delay_ms: 2500, content: agentContent({ action_type: 'answer', response_text: 'The library holds five documents.' }) });
    await page.fill('.composer-input', 'how many documents are there?');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid=thinking]');
    await go('files');
    await page.waitForSelector('[data-testid=files-view]');
    // Saved while away: the conversation holds the question and the answer.
    let transcript = null;
    for (let i = 0; i < 60 && !transcript; i += 1) {
      const list = (await world.host.ipc('cmd_list_conversations', {})).value ?? [];
      for (const c of list) {
        const loaded = (await world.host.ipc('cmd_load_conversation', { conversationId: c.id })).value;
        if (loaded?.messages?.some((m) => m.text === 'The library holds five documents.')) transcript = loaded;
      }
      if (!transcript) await page.waitForTimeout(250);
    }
    assert.ok(transcript, 'the answer was saved while the user was away');
    assert.deepEqual(transcript.messages.slice(-2).map((m) => m.text),
      ['how many documents are there?', 'The library holds five documents.']);
    await openChat(page);
    const texts = await bubbleTexts(page);
    assert.deepEqual(texts.slice(-2), ['how many documents are there?', 'The library holds five documents.']);
    assert.equal(await page.locator('[data-testid=thinking]').count(), 0);
  });
});
