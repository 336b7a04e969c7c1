// The set-up's error line: it looks like an error, not like the help text beside it, and it goes
// away once the user has added a folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { TestHost, launchBrowser, missingPrerequisite, openPage, tempDir } from './support/host.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

describe('set-up error line', { skip }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await TestHost.start(tempDir('data'));
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
    await page.waitForSelector('[data-testid=setup-view] [data-step=folders]');
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const line = () => page.locator('.setup-step .error-line');
  const colour = (selector) => page.locator(selector).first().evaluate((el) => getComputedStyle(el).color);
  // The theme's danger colour, read from an element that uses it alone.
  const danger = () => page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--danger)';
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  });

  test('an error shows in the danger colour in both themes and a folder added clears it', async () => {
    await page.click('button:has-text("Start Indexing")');
    assert.equal(await line().innerText(), 'Please add at least one folder to index');
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      assert.equal(await colour('.setup-step .error-line'), await danger(), theme);
      assert.notEqual(await colour('.setup-step > p:not(.error-line)'), await danger(), `${theme}: help text is not an error`);
    }
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));

    // A cancelled picker adds nothing and leaves the error.
    await host.queueDialog(null);
    const picked = page.waitForResponse((r) => r.url().includes('/ipc') && /plugin:dialog\|open/.test(r.request().postData() ?? ''));
    await page.click('button:has-text("Add Folders")');
    await picked;
    assert.equal(await line().innerText(), 'Please add at least one folder to index');

    const folder = tempDir('setup-error');
    await host.queueDialog([folder]);
    await page.click('button:has-text("Add Folders")');
    await page.locator('.setup-path .mono', { hasText: folder }).waitFor();
    assert.equal(await line().innerText(), '');
  });

  test('a failed add is an error too, and adding a folder clears it', async () => {
    await page.click('.setup-path [title="Remove folder"]');
    await host.queueDialog(['   ']);
    await page.click('button:has-text("Add Folders")');
    await page.locator('.setup-path').waitFor();
    await page.click('button:has-text("Start Indexing")');
    await page.locator('.setup-step .error-line:not(:empty)').waitFor();
    const refused = await host.ipc('cmd_add_watched_folder', { folderPath: '   ' });
    assert.equal(await line().innerText(), refused.error);
    assert.equal(await colour('.setup-step .error-line'), await danger());

    await page.click('.setup-path [title="Remove folder"]');
    const folder = tempDir('setup-error');
    await host.queueDialog([folder]);
    await page.click('button:has-text("Add Folders")');
    await page.locator('.setup-path .mono', { hasText: folder }).waitFor();
    assert.equal(await line().innerText(), '');
  });
});
