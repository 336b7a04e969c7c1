// The page's first moments: while its first load waits for the back end (a large library can take
// a while), it says that it is opening the library, readable in both themes; the status goes once
// the load ends, whether it brought the library or a failure notice.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { TestHost, launchBrowser, missingPrerequisite, openPage, tempDir } from './support/host.mjs';
import { IpcSpy } from './support/ipc.mjs';
import { themedViolations } from './support/axe.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const kStatus = '[data-testid=opening-status]';

describe('opening the library', { skip: missingPrerequisite() }, () => {
  let host;
  let browser;
  let page;

  before(async () => {
    host = await TestHost.start(tempDir('data'));
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
    await page.emulateMedia({ reducedMotion: 'reduce' }); // colours at rest, not mid-turn
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('the status shows while the first load is held and goes when it has loaded', async () => {
    assert.equal(await page.locator(kStatus).count(), 0, 'no status over a loaded page');
    const spy = await IpcSpy.attach(page);
    const held = spy.hold('cmd_get_watched_folders');
    try {
      await page.reload();
      await held.answered;
      const status = page.getByRole('status');
      await status.waitFor();
      assert.equal(await status.getAttribute('data-testid'), 'opening-status');
      assert.deepEqual((await status.innerText()).split('\n').filter(Boolean), ['Quelvora', 'Opening the library…']);
      assert.equal(await page.getAttribute('.app-shell', 'data-first-load'), 'pending');
      assert.deepEqual(await themedViolations(page, 'opening'), []);
      held.release();
      await held.delivered;
    } finally {
      held.release();
      await page.unroute('**/ipc');
    }
    await page.waitForSelector('.app-shell[data-first-load=done]');
    await page.waitForSelector('[data-testid=setup-view]');
    assert.equal(await page.locator(kStatus).count(), 0);
  });

  test('a first load that fails takes the status away and shows its notice', async () => {
    let gate;
    const opened = new Promise((resolve) => { gate = resolve; });
    let arrived;
    const waiting = new Promise((resolve) => { arrived = resolve; });
    const failLater = async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'cmd_get_watched_folders') return route.continue();
      arrived();
      await opened;
      return route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ ok: false, error: 'database disk image is malformed' }) });
    };
    await page.route('**/ipc', failLater);
    try {
      await page.reload();
      await waiting;
      await page.locator(kStatus).waitFor();
      gate();
      await page.waitForSelector('.app-shell[data-first-load=done]');
      await page.locator('[data-testid=load-error]').waitFor();
      assert.equal(await page.locator(kStatus).count(), 0);
    } finally {
      gate();
      await page.unroute('**/ipc', failLater);
    }
  });
});
