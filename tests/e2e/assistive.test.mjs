// What a screen-reader and keyboard user gets: the conversation is a log whose messages say who
// wrote them, a search's count, a proposal and an indexing run are announced (the run only now and
// then), the focus comes back to the composer after an answer, a stop and an error, and to the
// view after indexing; every control names what it acts on; a category that would show like
// another is refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, missingPrerequisite, openPage } from './support/host.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { agentContent, ask, lastBubble, openChat, send } from './support/chat.mjs';
import { themedViolations } from './support/axe.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();

describe('what assistive technology is told', { skip }, () => {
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

  const go = async (view) => {
    await page.click(`.sidebar [data-view-id=${view}]`);
    await page.mouse.move(1000, 780);
  };
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return { className: el?.className ?? '', tag: el?.tagName ?? '', text: el?.textContent?.trim() ?? '' };
  });
  const announcement = (id) => page.locator(`[data-testid=${id}]`).textContent();
  // The focus moves once the page has drawn the end of the request.
  const focusReturns = () => page.waitForFunction(() => document.activeElement?.classList.contains('composer-input'),
    null, { timeout: 10000 });

  test('the conversation is a polite log, each message says who wrote it, and a search says how many it found', async () => {
    await openChat(page);
    const log = page.getByRole('log', { name: 'Conversation' });
    assert.equal(await log.getAttribute('aria-live'), 'polite');
    await world.fake.script({ content: agentContent({
      action_type: 'search', description: 'Find invoices', response_text: 'Found invoices matching your query.',
      search_query: 'invoice', apply_keyword_filter: true,
    }) });
    assert.equal(await ask(page, 'find invoices'), 'Found invoices matching your query.');
    const authors = await log.locator('.message').evaluateAll((els) => els.map((m) => m.querySelector('.visually-hidden')?.textContent));
    assert.deepEqual(authors.slice(-2), ['You: ', 'Quelvora: ']);
    const found = await log.locator('.message').last().locator('.result-toggle').count();
    assert.equal(found, 1, 'the answer holds results');
    assert.match(await announcement('chat-announcement'), /^\d+ files? found\.$/);
    assert.equal(await page.locator('[data-testid=chat-announcement]').getAttribute('aria-live'), 'polite');
  });

  test('after an answer, a stop and an error the focus is back in the composer', async () => {
    await openChat(page);
    await ask(page, 'hello there');
    await focusReturns();

    await world.fake.script({ path: '/chat/completions', status: 500, body: 'down', content_type: 'text/plain' });
    const reply = await ask(page, 'and now?');
    assert.match(reply, /^Sorry, I encountered an error/);
    await focusReturns();

    await world.fake.script({ delay_ms: 20000 });
    await send(page, 'something slow');
    const stop = page.getByRole('button', { name: 'Stop' });
    await stop.click();
    await page.locator('[data-testid=thinking]').waitFor({ state: 'detached' });
    await focusReturns();
    assert.equal(await page.locator('.composer-input').isDisabled(), false);
    // Typing goes straight into it.
    await page.keyboard.type('next');
    assert.equal(await page.locator('.composer-input').inputValue(), 'next');
    await page.fill('.composer-input', '');
    await world.fake.clear();
  });

  test('a proposal waiting for review is announced', async () => {
    await openChat(page);
    const file = world.fileNamed('djhove_notepad_pc.txt');
    await world.fake.script({ content: agentContent({
      action_type: 'rename', description: 'I will rename the notes',
      file_operations: [{ operation: 'rename', file_id: file.id, file_path: file.path, new_path: null, new_name: 'notes.txt',
        preview: 'Rename to notes.txt' }],
    }) });
    await send(page, 'rename the notes');
    const panel = page.locator('[data-testid=review-panel]');
    await panel.waitFor();
    assert.equal(await announcement('chat-announcement'), 'One proposed operation waits for your review.');
    assert.equal(await panel.locator('h2').innerText(), 'Preview — 1 operation pending your confirmation');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
    await focusReturns();
  });

  test('a re-index is announced at its start, now and then and at its end, and the focus lands on the view', async () => {
    await go('folders');
    await page.evaluate(() => {
      window.__said = [];
      const region = document.querySelector('[data-testid=indexing-announcement]');
      new MutationObserver(() => window.__said.push(region.textContent)).observe(region, { subtree: true, childList: true, characterData: true });
    });
    await page.locator(`[data-folder="${world.library}"]`).getByRole('button', { name: `Re-index folder ${world.library}` }).click();
    await page.waitForFunction(() => /^Indexing finished/.test(document.querySelector('[data-testid=indexing-announcement]').textContent));
    const said = await page.evaluate(() => window.__said.filter((t) => t !== '').filter((t, i, all) => t !== all[i - 1]));
    assert.equal(said[0], 'Indexing started.');
    assert.match(said.at(-1), /^Indexing finished: 5 files indexed\.$/);
    assert.ok(said.length <= 12, said.join(' | '));
    assert.ok(said.every((t) => !t.includes(world.library)), 'no paths are read out');
    assert.equal(await page.locator('[data-testid=indexing-banner]').getAttribute('role'), null, 'the banner itself is not live');
    assert.equal(await page.locator('[data-testid=indexing-announcement]').getAttribute('aria-live'), 'polite');
    await page.locator('[data-testid=indexing-banner]').waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement && document.activeElement !== document.body);
    const now = await focused();
    assert.ok(now.tag === 'H1' ? now.text === 'Folders' : now.className.includes('button'), JSON.stringify(now));
  });

  test('every control names what it acts on, colours by their names, the rail toggle as it acts', async () => {
    await go('categories');
    const hide = page.getByRole('button', { name: /^Hide category / });
    const names = await hide.evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.equal(new Set(names).size, names.length, names.join(', '));
    assert.ok(names.includes('Hide category Invoice'), names.join(', '));
    const colours = await page.getByRole('radiogroup', { name: 'Color' }).getByRole('radio').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(colours, ['Red', 'Orange', 'Amber', 'Yellow', 'Lime', 'Green', 'Teal', 'Cyan', 'Blue', 'Violet', 'Purple', 'Pink']);

    await go('folders');
    for (const action of ['Open folder', 'Re-index folder', 'Stop tracking folder']) {
      assert.equal(await page.getByRole('button', { name: `${action} ${world.library}`, exact: true }).count(), 1, action);
    }

    await go('files');
    await page.waitForSelector('.file-card');
    const opens = await page.locator('.file-card').getByRole('button', { name: /^Open / }).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.ok(opens.includes('Open invoice2data_oyo.pdf'), opens.join(', '));

    const toggle = page.locator('.rail-toggle');
    assert.equal(await toggle.getAttribute('aria-label'), 'Expand sidebar');
    assert.equal(await toggle.getAttribute('data-tooltip'), 'Expand sidebar');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-label'), 'Collapse sidebar');
    assert.equal(await toggle.getAttribute('data-tooltip'), 'Collapse sidebar');
    await toggle.click();
    assert.deepEqual(await themedViolations(page, 'files-named-controls'), []);
  });

  test('a category that would show like one that exists is refused, in the page and by the back end', async () => {
    await go('categories');
    const input = page.locator('[data-testid=category-name]');
    const error = page.locator('[data-testid=category-error]');
    await input.fill('Medical Bills');
    await page.getByRole('button', { name: 'Create', exact: true }).click();
    await page.locator('[data-category="Medical Bills"]').waitFor();
    for (const name of ['medical_bills', 'MEDICAL BILLS', 'invoice']) {
      await input.fill(name);
      await page.getByRole('button', { name: 'Create', exact: true }).click();
      const shown = name === 'invoice' ? 'Invoice' : 'Medical Bills';
      await page.waitForFunction((text) => document.querySelector('[data-testid=category-error]').textContent === text,
        `A category named ${shown} already exists`);
    }
    assert.equal(await page.locator('.category-item').filter({ hasText: 'Medical Bills' }).count(), 1);
    const answer = await world.host.ipc('cmd_create_category', { name: 'medical_bills', color: '#ef4444' });
    assert.equal(answer.ok, false);
    assert.equal(answer.error, 'A category named Medical Bills already exists');
    assert.equal(await error.getAttribute('role'), 'alert');
  });
});
