// The theme: applied before the application script runs, switched from the rail and the settings,
// remembered in the browser's storage across reloads and restarts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { TestHost, launchBrowser, missingPrerequisite, openPage, seededDataHome, tempDir } from './support/host.mjs';
import { fixtureSql, libraryFixture } from './support/fixture.mjs';
import { chromium } from 'playwright-core';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();
const kDarkBg = 'rgb(11, 11, 15)';
const kLightBg = 'rgb(246, 247, 249)';

describe('theme', { skip }, () => {
  let host;

  before(async () => {
    host = await TestHost.start(await seededDataHome(fixtureSql(libraryFixture(tempDir('theme')))));
  });
  after(async () => host?.stop());

  // The page as it is before the application module runs: the module is held back.
  async function firstPaint(page, stored) {
    await page.goto(`${host.origin}/theme-init.js`).catch(() => {});
    await page.evaluate((value) => {
      if (value === null) localStorage.removeItem('kel-theme');
      else localStorage.setItem('kel-theme', value);
    }, stored);
    await page.route('**/app.mjs', (route) => route.abort());
    await page.goto(host.url);
    const result = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      background: getComputedStyle(document.body).backgroundColor,
      rendered: document.getElementById('root').childElementCount,
    }));
    await page.unroute('**/app.mjs');
    return result;
  }

  test('the stored theme shows from the first paint; anything but "light" is dark', async () => {
    const browser = await launchBrowser();
    try {
      const page = browser.context.pages()[0];
      const cases = [['light', 'light', kLightBg], [null, 'dark', kDarkBg], ['blue', 'dark', kDarkBg], ['LIGHT', 'dark', kDarkBg]];
      for (const [stored, theme, background] of cases) {
        const seen = await firstPaint(page, stored);
        assert.deepEqual(seen, { theme, background, rendered: 0 }, `stored ${stored}`);
      }
    } finally {
      await browser.close();
    }
  });

  test('the rail and the settings switch the theme, and it survives reloads and restarts', async () => {
    const first = await launchBrowser();
    let profile = first.profile;
    try {
      const page = await openPage(first.context, host);
      const toggle = page.locator('.theme-toggle');
      assert.equal(await toggle.getAttribute('title'), 'Toggle theme');
      assert.equal(await toggle.textContent(), 'Light mode');
      await toggle.click();
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
      assert.equal(await toggle.textContent(), 'Dark mode');
      assert.equal(await page.evaluate(() => localStorage.getItem('kel-theme')), 'light');

      await page.reload();
      await page.waitForSelector('.app-shell[data-first-load=done]');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');

      await page.click('.sidebar [data-view-id=settings]');
      assert.deepEqual(await page.locator('[data-theme-choice]').allInnerTexts(), ['Light', 'Dark']);
      assert.equal(await page.getAttribute('[data-theme-choice=light]', 'aria-pressed'), 'true');
      await page.click('[data-theme-choice=dark]');
      assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
      assert.equal(await page.getAttribute('[data-theme-choice=dark]', 'aria-pressed'), 'true');
      await page.click('[data-theme-choice=light]');
    } finally {
      await first.context.close();
    }
    // Same profile, new browser: the stored theme is still there.
    const again = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'],
    });
    try {
      const page = await openPage(again, host);
      assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
      assert.equal(await page.locator('.theme-toggle').textContent(), 'Dark mode');
    } finally {
      await again.close();
    }
  });

  test('the settings view shows the version', async () => {
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser.context, host);
      await page.click('.sidebar [data-view-id=settings]');
      const version = await host.ipc('plugin:app|version');
      const expected = version.ok ? `Quelvora v${version.value}` : 'Quelvora v—';
      await page.locator('[data-testid=version-line]', { hasText: expected }).waitFor();
      assert.equal(await page.locator('[data-testid=version-line]').textContent(), expected);
    } finally {
      await browser.close();
    }
  });
});
