// Failures shown as failures: a load that fails says so and offers a retry, a back end that cannot
// be reached is named and the page recovers once it is back, a classification run whose requests
// all fail says how many and why, and a first run without a key says where the key goes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {
  TestHost, launchBrowser, missingPrerequisite, openPage, seededDataHome, tempDir,
} from './support/host.mjs';
import { fixtureSql, libraryFixture } from './support/fixture.mjs';
import { Relay } from './support/relay.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { startAiWorld } from './support/ai_world.mjs';
import { themedViolations } from './support/axe.mjs';
import { ask } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();
// The rail widens under the pointer: the pointer leaves it after each click.
async function go(page, view) {
  await page.click(`.sidebar [data-view-id=${view}]`);
  await page.mouse.move(1000, 780);
}

const kUnreachable = 'Cannot reach Quelvora. It may have stopped or be restarting; this page tries again by itself.';

describe('activity while the back end is away', { skip }, () => {
  let dataHome;
  let host;
  let relay;
  let browser;
  let page;

  before(async () => {
    const fx = libraryFixture(tempDir('failures'));
    for (const folder of fx.folders) fs.mkdirSync(folder, { recursive: true });
    dataHome = await seededDataHome(fixtureSql(fx));
    host = await TestHost.start(dataHome);
    relay = await Relay.start(host);
    browser = await launchBrowser();
    page = await openPage(browser.context, relay);
  });

  after(async () => {
    await browser?.close();
    await relay?.stop();
    await host?.stop();
  });

  test('a refused load shows its error and a retry, never "No activity yet"', async () => {
    let refusals = 1;
    const failOnce = async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'cmd_get_activity_log' || refusals === 0) return route.continue();
      refusals -= 1;
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'database is locked' }) });
    };
    await page.route('**/ipc', failOnce);
    await go(page, 'activity');
    const notice = page.locator('[data-testid=activity-error]');
    await notice.waitFor();
    assert.match(await notice.innerText(), /^Could not load the activity log\.\n+The library is busy\. Wait a moment, then try again\./);
    assert.equal(await page.getByText('No activity yet').count(), 0);
    assert.equal(await page.locator('[data-figure="Commands shown"] .figure-value').innerText(), '—');
    await notice.locator('summary').click();
    assert.equal(await notice.locator('pre').innerText(), 'database is locked');
    await notice.getByRole('button', { name: 'Retry' }).click();
    await page.waitForSelector('.activity-row');
    assert.equal(await notice.count(), 0);
    await page.unroute('**/ipc', failOnce);
    // The fixture's log holds failed and undone entries: they stay readable too.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await themedViolations(page, 'activity-fixture'), []);
  });

  test('a first load that fails shows its error, not the set-up, and its retry lands on the dashboard', async () => {
    let refusals = 1;
    const failOnce = async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}');
      if (body.cmd !== 'cmd_get_watched_folders' || refusals === 0) return route.continue();
      refusals -= 1;
      return route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ ok: false, error: 'database disk image is malformed' }) });
    };
    await page.route('**/ipc', failOnce);
    try {
      await page.reload();
      await page.waitForSelector('.app-shell[data-first-load=done]');
      const notice = page.locator('[data-testid=load-error]');
      assert.match(await notice.innerText(), /^Could not load the folders\.\n+The library database is damaged\./);
      assert.equal(await page.locator('[data-testid=setup-view]').count(), 0, 'no set-up offered over a library that exists');
      await notice.getByRole('button', { name: 'Retry' }).click();
      await page.waitForSelector('[data-testid=dashboard-view]');
      assert.equal(await notice.count(), 0);
    } finally {
      await page.unroute('**/ipc', failOnce);
    }
  });

  test('with the host stopped the view says it cannot reach Quelvora, and recovers once it is back', async () => {
    await go(page, 'activity');
    await page.waitForSelector('.activity-row');
    const rows = await page.locator('.activity-row').count();
    await host.stop();
    await page.getByRole('button', { name: 'Refresh' }).click();
    const notice = page.locator('[data-testid=activity-error]');
    await notice.waitFor();
    assert.match(await notice.innerText(), new RegExp(`^Could not load the activity log\\.\\n+${kUnreachable.replace(/[.;]/g, '\\$&')}`));
    assert.equal(await notice.getAttribute('data-unreachable'), 'true');
    assert.ok(await notice.getByRole('button', { name: 'Retry' }).isVisible());
    assert.equal(await page.getByText('No activity yet').count(), 0);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await themedViolations(page, 'activity-unreachable'), []);
    // The library lists fail too while the host is away: the shell names the same cause.
    await go(page, 'files');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('[data-testid=load-error]', { hasText: kUnreachable }).waitFor();
    assert.ok(await page.locator('.file-card').count() > 0, 'the files already shown stay');
    await go(page, 'activity');
    await notice.waitFor();

    host = await TestHost.start(dataHome);
    relay.setHost(host);
    await page.waitForSelector('.activity-row', { timeout: 30000 });
    assert.equal(await page.locator('.activity-row').count(), rows);
    assert.equal(await notice.count(), 0);
    await page.waitForSelector('[data-testid=load-error]', { state: 'detached', timeout: 30000 });
  });
});

describe('classification and the key', { skip: skip || fakeAiMissing() }, () => {
  let world;
  let browser;
  let page;

  before(async () => {
    world = await startAiWorld();
    browser = await launchBrowser();
    page = await openPage(browser.context, world.host);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  test('a first run without a key says what the AI features need, and Classify comes once a key is set anywhere', async () => {
    await page.waitForSelector('[data-testid=setup-view]');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await themedViolations(page, 'setup-without-key'), []);
    assert.match(await page.locator('[data-testid=setup-key-note]').innerText(),
      /^Classification and AI Search need an API key .* enter it in Settings, under "AI service key"/);
    await world.host.queueDialog([world.library]);
    await page.getByRole('button', { name: 'Add Folders' }).click();
    await page.locator('.setup-path').waitFor();
    await page.getByRole('button', { name: 'Start Indexing' }).click();
    await page.waitForSelector('[data-testid=chat-view]', { timeout: 60000 });
    assert.equal((await world.fake.requests()).length, 0, 'nothing was sent to the AI service without a key');
    // The first question without a key says what is missing and where it goes; the raw text is one click away.
    assert.equal(await ask(page, 'find my invoices'),
      'Sorry, I encountered an error: No AI key is set. Enter your key in Settings, then try again.');
    const details = page.locator('[data-testid=messages] .error-details').last();
    await details.locator('summary').click();
    assert.equal(await details.locator('pre').innerText(), 'API key not set');

    await page.click('.sidebar [data-view-id=files]');
    const note = page.locator('[data-testid=files-key-note]');
    await note.waitFor();
    assert.match(await note.innerText(), /^5 files not classified yet\.\n+Classification needs an API key for the AI service\. Enter it in Settings/);
    assert.equal(await page.getByRole('button', { name: /^Classify/ }).count(), 0);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await themedViolations(page, 'files-without-key'), []);

    // Another page session (or the app's own window) sets the key: the next view shows Classify.
    assert.ok((await world.host.ipc('cmd_set_api_key', { key: 'sk-test-key' })).ok);
    await page.click('.sidebar [data-view-id=main]');
    await page.click('.sidebar [data-view-id=files]');
    await page.getByRole('button', { name: 'Classify 5 files' }).waitFor();
    assert.equal(await note.count(), 0);
  });

  test('a classification whose requests all fail says how many failed and why, the raw text one click away', async () => {
    for (let i = 0; i < 5; i += 1) {
      await world.fake.script({ path: '/chat/completions', status: 401,
        body: '{"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}}' });
    }
    await page.getByRole('button', { name: 'Classify 5 files' }).click();
    const notice = page.locator('[data-testid=classify-error]');
    await notice.waitFor({ timeout: 60000 });
    assert.match(await notice.innerText(),
      /^5 of 5 files could not be classified\. The AI service refused the API key\. Check it in Settings\./);
    await notice.locator('summary').click();
    assert.match(await notice.locator('pre').innerText(), /^OpenAI API error: status=401/);
    assert.deepEqual(await themedViolations(page, 'files-classify-failed'), []);
    assert.equal(await page.locator('.file-card', { hasText: 'Unclassified' }).count(), 5, 'the files stay unclassified');
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await notice.count(), 0);
    await world.fake.clear();
  });

  test('the notice counts the files still unclassified, follows a retry that classifies some, and goes when none is left', async () => {
    const notice = page.locator('[data-testid=classify-error]');
    for (let i = 0; i < 5; i += 1) {
      await world.fake.script({ path: '/chat/completions', status: 401,
        body: '{"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}}' });
    }
    await page.getByRole('button', { name: 'Classify 5 files' }).click();
    await notice.waitFor({ timeout: 60000 });
    assert.match(await notice.innerText(), /^5 of 5 files could not be classified\. /);
    // The notice shows on every view, with the same count.
    await go(page, 'main');
    assert.match(await notice.innerText(), /^5 of 5 files /);
    await go(page, 'files');

    // A retry in which two fail again: the notice speaks of those two.
    for (let i = 0; i < 2; i += 1) {
      await world.fake.script({ path: '/chat/completions', status: 401,
        body: '{"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}}' });
    }
    await page.getByRole('button', { name: 'Classify 5 files' }).click();
    await page.getByRole('button', { name: 'Classify 2 files' }).waitFor({ timeout: 60000 });
    await page.waitForFunction(() => /^2 of 5 files could not be classified\./.test(
      document.querySelector('[data-testid=classify-error] .notice-body p')?.textContent ?? ''), null, { timeout: 30000 });

    // A retry that classifies them: nothing is left, and the notice goes.
    await page.getByRole('button', { name: 'Classify 2 files' }).click();
    await notice.waitFor({ state: 'detached', timeout: 60000 });
    assert.equal(await page.getByRole('button', { name: /^Classify \d/ }).count(), 0);
    await go(page, 'main');
    assert.equal(await notice.count(), 0);
    await world.fake.clear();
  });
});
