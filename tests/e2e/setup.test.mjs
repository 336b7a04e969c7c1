// First run: from an empty library through the set-up to an indexed library.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { TestHost, launchBrowser, missingPrerequisite, notAvailable, openPage, screenshot, tempDir } from './support/host.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

// Every text the indexing banner and the set-up card's count showed, recorded as the page renders them.
function recordBannerTexts() {
  window.__bannerTexts = [];
  window.__setupCounts = [];
  const record = (list, selector) => {
    for (const el of document.querySelectorAll(selector)) {
      const text = el.textContent;
      if (list[list.length - 1] !== text) list.push(text);
    }
  };
  new MutationObserver(() => {
    record(window.__bannerTexts, '[data-testid=indexing-banner] .banner-text');
    record(window.__setupCounts, '[data-testid=setup-count] .setup-count-text');
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

describe('set-up', { skip }, () => {
  let host;
  let browser;
  let page;
  let folder;

  before(async () => {
    folder = path.join(tempDir('setup'), 'Inbox');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'letter.txt'), 'Dear customer, thank you for your order of 12 March 2024.\n');
    fs.writeFileSync(path.join(folder, 'notes.txt'), 'Weekly meeting notes: budget, hiring, office move.\n');
    fs.writeFileSync(path.join(folder, 'ignored.xyz'), 'not a supported type');
    host = await TestHost.start(tempDir('data'));
    browser = await launchBrowser();
    await browser.context.addInitScript(recordBannerTexts);
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('an empty library shows the set-up without the rail', async () => {
    await page.waitForSelector('[data-testid=setup-view] [data-step=folders]');
    assert.equal(await page.locator('.sidebar').count(), 0);
    assert.deepEqual(await page.locator('.setup-brand h1, .setup-brand p').allInnerTexts(), ['Quelvora', 'Intelligent file organization']);
    assert.equal(await page.locator('.setup-step h2').innerText(), 'Select Folders to Index');
    assert.equal(await page.locator('.setup-step > p').first().innerText(), 'AI will scan and organize files in these folders');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await screenshot(page, 'setup-dark');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await screenshot(page, 'setup-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  });

  test('starting without a folder asks for one', async () => {
    await page.click('button:has-text("Start Indexing")');
    assert.equal(await page.locator('.error-line').innerText(), 'Please add at least one folder to index');
    assert.equal(await page.locator('[data-step=folders]').count(), 1);
  });

  test('a folder the back end refuses brings the first step back with its error', async () => {
    await host.queueDialog(['   ']);
    await page.click('button:has-text("Add Folders")');
    await page.locator('.setup-path').waitFor();
    await page.click('button:has-text("Start Indexing")');
    await page.locator('.error-line:not(:empty)').waitFor();
    const refused = await host.ipc('cmd_add_watched_folder', { folderPath: '   ' });
    assert.equal(refused.ok, false, 'a blank folder path is refused');
    assert.equal(await page.locator('.error-line').innerText(), refused.error);
    assert.equal(await page.locator('button:has-text("Start Indexing")').isEnabled(), true);
    await page.click('.setup-path [title="Remove folder"]');
    assert.equal(await page.locator('.setup-path').count(), 0);
  });

  test('a folder chosen twice is listed once', async () => {
    for (let i = 0; i < 2; i += 1) {
      await host.queueDialog([folder]);
      await page.click('button:has-text("Add Folders")');
      await page.locator('.setup-path .mono', { hasText: folder }).waitFor();
    }
    await host.queueDialog(null);
    await page.click('button:has-text("Add Folders")');
    assert.deepEqual(await page.locator('.setup-path .mono').allInnerTexts(), [folder]);
  });

  test('indexing the chosen folder lands on AI Search, and a reload on the dashboard', async (t) => {
    const probe = await host.ipc('cmd_index_folder', { folderPath: tempDir('probe') });
    const indexing = !(probe.ok === false && notAvailable(probe.error));
    await page.click('button:has-text("Start Indexing")');
    await page.waitForSelector('[data-testid=chat-view]', { timeout: 120000 });
    assert.equal(await page.locator('.nav-item.active').getAttribute('data-view-id'), 'chat');
    assert.deepEqual((await host.ipc('cmd_get_watched_folders')).value.map((f) => f.path), [folder]);

    if (indexing) {
      await page.locator('[data-testid=file-count]', { hasText: '2 files indexed' }).waitFor({ state: 'attached' });
      const seen = await page.evaluate(() => window.__bannerTexts);
      const files = [path.join(folder, 'letter.txt'), path.join(folder, 'notes.txt')];
      const expected = [1, 2].flatMap((i) => files.map((f) => `Indexing files... ${i} of 2 done — last: ${f}`));
      assert.ok(seen.some((t) => expected.includes(t)), `banner texts: ${JSON.stringify(seen)}`);
      // The set-up card counts too, not only a spinner.
      const counts = await page.evaluate(() => window.__setupCounts);
      assert.ok(counts.some((t) => /^[12] of 2 files indexed$/.test(t)), `set-up counts: ${JSON.stringify(counts)}`);
      await page.waitForFunction(() => !document.querySelector('[data-testid=indexing-banner]'));
    } else {
      t.diagnostic(`${probe.error}: banner and file count of an indexing run not checked`);
      assert.equal(await page.locator('[data-testid=file-count]').textContent(), '0 files indexed');
    }

    await page.reload();
    await page.waitForSelector('.app-shell[data-first-load=done] [data-testid=dashboard-view]');
    assert.equal(await page.locator('.nav-item.active').getAttribute('data-view-id'), 'main');
    assert.equal(await page.locator('[data-tile="Watched folders"] .tile-number').innerText(), '1');
  });
});

describe('set-up skipped when a folder is watched', { skip }, () => {
  test('the first load goes to the dashboard', async () => {
    const dataHome = tempDir('data');
    const host = await TestHost.start(dataHome);
    const browser = await launchBrowser();
    try {
      const dir = tempDir('watched');
      assert.equal((await host.ipc('cmd_add_watched_folder', { folderPath: dir })).ok, true);
      const page = await openPage(browser.context, host);
      await page.waitForSelector('[data-testid=dashboard-view]');
      assert.equal(await page.locator('[data-testid=setup-view]').count(), 0);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
