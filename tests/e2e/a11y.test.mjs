// Every view in both themes through axe-core: contrast, names, roles, landmarks and heading order,
// with the panels and lists that open on top of the views. With QV_SHOTS_DIR set, each state is
// also shot at 1024x600 and 1280x800 into that folder, for a look by eye.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { TestHost, launchBrowser, missingPrerequisite, openPage, tempDir } from './support/host.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { agentContent, ask, openChat } from './support/chat.mjs';
import { axeViolations } from './support/axe.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();
const kThemes = ['dark', 'light'];
const kSizes = [[1024, 600], [1280, 800]];
const shotsDir = process.env.QV_SHOTS_DIR ?? null;

async function setTheme(page, theme) {
  await page.evaluate((t) => localStorage.setItem('kel-theme', t), theme);
  await page.reload();
  await page.waitForSelector('.app-shell[data-first-load=done]');
}

// Checks the page as it stands and, when asked, shoots it at each size.
async function check(page, name, problems) {
  await page.mouse.move(1010, 590);
  const found = await axeViolations(page);
  for (const line of found) problems.push(`${name}: ${line}`);
  if (!shotsDir) return;
  fs.mkdirSync(shotsDir, { recursive: true });
  for (const [width, height] of kSizes) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: path.join(shotsDir, `${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}

describe('accessibility of every view', { skip }, () => {
  let world;
  let browser;
  let page;

  before(async () => {
    world = await startAiWorld();
    await prepareLibrary(world);
    browser = await launchBrowser();
    page = await openPage(browser.context, world.host);
    await page.emulateMedia({ reducedMotion: 'reduce' }); // colours at rest, not mid-fade
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  const go = async (view) => {
    await page.click(`.sidebar [data-view-id=${view}]`);
    await page.waitForSelector(`[data-testid=${view === 'main' ? 'dashboard' : view}-view]`);
  };

  test('no serious or critical violation on any view or open panel, in either theme', async () => {
    const problems = [];
    const key = await world.host.ipc('cmd_set_api_key', { key: 'sk-test-key' });
    assert.ok(key.ok);
    for (const theme of kThemes) {
      await setTheme(page, theme);
      await page.click('.sidebar [data-view-id=settings]');
      await page.fill('[data-testid=api-key-input]', 'sk-test-key');
      await page.click('button[type=submit]');
      await page.locator('.key-status', { hasText: 'Key saved for this session.' }).waitFor();
      await check(page, `${theme}-settings`, problems);
      for (const view of ['main', 'folders', 'categories']) {
        await go(view);
        await check(page, `${theme}-${view}`, problems);
      }
      await go('files');
      await check(page, `${theme}-files`, problems);
      await page.click('[data-testid=category-filter]');
      await check(page, `${theme}-files-filter-open`, problems);
      await page.keyboard.press('Escape');

      await openChat(page);
      await world.fake.script({ content: agentContent({ action_type: 'search', description: 'Find invoices',
        response_text: 'Here are your invoices.', search_query: 'invoice' }) });
      await ask(page, 'show my invoices');
      const toggle = page.locator('.result-toggle').last();
      if (await toggle.count() > 0) await toggle.click();
      await check(page, `${theme}-chat`, problems);
      const orlen = world.files.find((f) => f.extension === 'txt');
      await world.fake.script({ content: agentContent({ action_type: 'rename', description: 'I will rename the text file',
        file_operations: [{ operation: 'rename', file_id: orlen.id, file_path: orlen.path, new_path: null,
          new_name: `orlen-${theme}.txt`, preview: `Rename to orlen-${theme}.txt` }] }) });
      await ask(page, 'rename the text file');
      await page.waitForSelector('[data-testid=review-panel]');
      await check(page, `${theme}-chat-review`, problems);
      await page.locator('[data-testid=review-panel] .side-panel-foot .btn-primary').click();
      await page.waitForSelector('[data-testid=review-panel]', { state: 'detached' });
      world.files = (await world.host.ipc('cmd_get_all_files', {})).value;

      await go('activity');
      await page.waitForSelector('.activity-row');
      await check(page, `${theme}-activity`, problems);
      await page.locator('.activity-row').first().click();
      await page.waitForSelector('[data-testid=activity-detail]');
      await check(page, `${theme}-activity-detail`, problems);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(problems, []);
  });
});

describe('accessibility of the set-up', { skip: missingPrerequisite() }, () => {
  test('the set-up view in both themes', async () => {
    const host = await TestHost.start(tempDir('data'));
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser.context, host);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const problems = [];
      for (const theme of kThemes) {
        await setTheme(page, theme);
        await page.waitForSelector('[data-testid=setup-view]');
        await check(page, `${theme}-setup`, problems);
      }
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
