// One click on "Classify N files" classifies all N, in the back end's batches of 50, and the
// banner counts one progress over the whole run, each file once even when it failed and was taken
// again; in a real browser against the real back end and the fake AI service.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, missingPrerequisite, openPage } from './support/host.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { startAiWorld } from './support/ai_world.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();
const kFiles = 62;

describe('classifying more files than one batch holds', { skip }, () => {
  let world;
  let browser;
  let page;

  before(async () => {
    const extraFiles = {};
    for (let i = 0; i < kFiles; i += 1) extraFiles[`note-${String(i).padStart(2, '0')}.txt`] = `Meeting notes number ${i}.`;
    world = await startAiWorld({ documents: [], extraFiles });
    const { host, library } = world;
    for (const [cmd, args] of [['cmd_add_watched_folder', { folderPath: library }], ['cmd_index_folder', { folderPath: library }]]) {
      const answer = await host.ipc(cmd, args);
      assert.ok(answer.ok, `${cmd}: ${answer.error}`);
    }
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  test('"Classify 62 files" classifies 62, counting 1 to 62 once', async () => {
    await page.click('.sidebar [data-view-id=settings]');
    await page.fill('[data-testid=api-key-input]', 'sk-test-key');
    await page.click('button[type=submit]');
    await page.waitForSelector('.key-status.ok');
    await page.click('.sidebar [data-view-id=files]');
    const button = page.getByRole('button', { name: `Classify ${kFiles} files`, exact: true });
    await button.waitFor();

    // Every text the banner shows, as the page draws it, and the end of the run: the button reads
    // "Classifying..." for the whole run, over every batch.
    await page.evaluate(() => {
      window.__bannerTexts = [];
      window.__run = 'before';
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid=classify-banner] .banner-text')?.textContent;
        if (text && window.__bannerTexts.at(-1) !== text) window.__bannerTexts.push(text);
        const running = [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Classifying...');
        if (running) window.__run = 'running';
        else if (window.__run === 'running') window.__run = 'ended';
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await button.click();
    await page.waitForFunction(() => window.__run === 'ended', null, { timeout: 240000 });
    assert.equal(await page.getByRole('button', { name: /^Classify/ }).count(), 0, 'nothing is left to classify');
    await page.locator('[data-testid=classify-banner]').waitFor({ state: 'detached', timeout: 30000 });

    const files = (await world.host.ipc('cmd_get_all_files', {})).value.filter((f) => !f.is_hidden);
    assert.equal(files.length, kFiles);
    assert.deepEqual(files.filter((f) => !f.category).map((f) => f.filename), [], 'every file is classified');
    const chats = (await world.fake.requests()).filter((r) => r.path.endsWith('/chat/completions'));
    assert.equal(chats.length, kFiles, 'each file once');

    const seen = await page.evaluate(() => window.__bannerTexts);
    const counts = seen.map((text) => {
      const m = /^AI is classifying files\.\.\.(?: (\d+)\/(\d+))?$/.exec(text);
      assert.ok(m, `banner text ${JSON.stringify(text)}`);
      return m[1] === undefined ? null : [Number(m[1]), Number(m[2])];
    }).filter((c) => c !== null);
    assert.ok(counts.length > 0, 'the banner counted');
    assert.deepEqual([...new Set(counts.map(([, total]) => total))], [kFiles], 'one total over both batches');
    const currents = counts.map(([current]) => current);
    assert.deepEqual(currents, [...currents].sort((a, b) => a - b), 'the counter never goes back');
    assert.equal(currents.at(-1), kFiles);
    assert.ok(currents.some((c) => c > 50), `the second batch counts on from the first: ${currents.join(' ')}`);
  });
});

describe('a multi-batch run in which some files fail at first', { skip }, () => {
  let world;
  let browser;
  let page;

  before(async () => {
    const extraFiles = {};
    for (let i = 0; i < kFiles; i += 1) extraFiles[`memo-${String(i).padStart(2, '0')}.txt`] = `Memo number ${i}.`;
    world = await startAiWorld({ documents: [], extraFiles });
    const { host, library } = world;
    for (const [cmd, args] of [['cmd_add_watched_folder', { folderPath: library }], ['cmd_index_folder', { folderPath: library }],
      ['cmd_set_api_key', { key: 'sk-test-key' }]]) {
      const answer = await host.ipc(cmd, args);
      assert.ok(answer.ok, `${cmd}: ${answer.error}`);
    }
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  test('the files that failed and were taken again are counted once, and no notice stays for them', async () => {
    // The first three requests fail; the second batch takes those files again and classifies them.
    for (let i = 0; i < 3; i += 1) {
      await world.fake.script({ path: '/chat/completions', status: 401,
        body: '{"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}}' });
    }
    await page.click('.sidebar [data-view-id=files]');
    const button = page.getByRole('button', { name: `Classify ${kFiles} files`, exact: true });
    await button.waitFor();
    await page.evaluate(() => {
      window.__counts = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid=classify-banner] .banner-text')?.textContent ?? '';
        const m = /(\d+)\/(\d+)$/.exec(text);
        if (m) window.__counts.push([Number(m[1]), Number(m[2])]);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await button.click();
    await page.getByRole('button', { name: /^Classify/ }).waitFor({ state: 'detached', timeout: 240000 });
    await page.locator('[data-testid=classify-banner]').waitFor({ state: 'detached', timeout: 30000 });
    const counts = await page.evaluate(() => window.__counts);
    assert.ok(counts.length > 0);
    assert.ok(counts.every(([current, total]) => total === kFiles && current <= total),
      `never past the library: ${JSON.stringify(counts.filter(([c, t]) => t !== kFiles || c > t).slice(0, 5))}`);
    assert.deepEqual(counts.at(-1), [kFiles, kFiles]);
    assert.equal(await page.locator('[data-testid=classify-error]').count(), 0, 'every failed file was classified after all');
    const files = (await world.host.ipc('cmd_get_all_files', {})).value.filter((f) => !f.is_hidden);
    assert.deepEqual(files.filter((f) => !f.category).map((f) => f.filename), []);
  });
});
