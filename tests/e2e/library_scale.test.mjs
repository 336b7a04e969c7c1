// The library views on a library too long to draw whole: the file browser draws the cards near
// the visible part only, and everything it shows and does stays as with a short list.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { TestHost, launchBrowser, missingPrerequisite, openPage, seededDataHome, tempDir } from './support/host.mjs';
import { largeLibrarySql } from './support/large_library.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();
const kFiles = 2400;
const kHiddenEvery = 25;

describe('library views at scale', { skip }, () => {
  let host;
  let browser;
  let page;
  let listed; // the page's own list, as the back end answers it

  before(async () => {
    const folder = path.join(tempDir('scale'), 'docs');
    fs.mkdirSync(folder, { recursive: true });
    host = await TestHost.start(await seededDataHome(largeLibrarySql({ folder, files: kFiles, hiddenEvery: kHiddenEvery })));
    listed = (await host.ipc('cmd_list_library_files')).value;
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const visible = () => listed.filter((f) => !f.is_hidden);
  // Resolves once the drawn cards cover the visible part of the grid: waits on frames, not time.
  const settled = () => page.waitForFunction(() => {
    const grid = document.querySelector('.file-list');
    const cards = grid ? grid.querySelectorAll('.file-card') : [];
    if (cards.length === 0) return false;
    const g = grid.getBoundingClientRect();
    const top = Math.max(g.top, 0);
    const bottom = Math.min(g.bottom, window.innerHeight);
    if (bottom <= top) return true;
    return cards[0].getBoundingClientRect().top <= top + 1
      && cards[cards.length - 1].getBoundingClientRect().bottom >= bottom - 1;
  }, null, { polling: 'raf' });
  const drawnIds = () => page.$$eval('.file-list .file-card', (cards) => cards.map((c) => Number(c.dataset.fileId)));
  // Scrolls from the top to the end, a screen at a time, gathering every card drawn on the way.
  const scrollThrough = async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await settled();
    const seen = [];
    const known = new Set();
    for (;;) {
      for (const id of await drawnIds()) {
        if (!known.has(id)) {
          known.add(id);
          seen.push(id);
        }
      }
      const atEnd = await page.evaluate(() => {
        const before = window.scrollY;
        window.scrollBy(0, Math.floor(window.innerHeight * 0.9));
        return window.scrollY === before;
      });
      if (atEnd) return seen;
      await settled();
    }
  };

  test('the dashboard and the sidebar count the whole library', async () => {
    const n = visible().length;
    // Figures are grouped by digits: 2,280, not 2280.
    const grouped = n.toLocaleString('en-US');
    assert.match(grouped, /^\d,\d{3}$/);
    assert.equal(await page.locator('[data-testid=file-count]').textContent(), `${grouped} files indexed`);
    assert.equal(await page.locator('[data-figure="Indexed files"] .figure-value').innerText(), grouped);
    assert.equal(await page.locator('.coverage-count').innerText(), `${grouped} / ${grouped} files`);
    assert.equal(await page.locator('[data-tile="Files indexed"] .tile-number').innerText(), grouped);
    assert.ok(!('extracted_text' in listed[0]) && !('embedding' in listed[0]), 'the page gets a lean list');
  });

  test('the file browser draws a window of cards, and scrolling reaches every file in order', async () => {
    await page.click('.sidebar [data-view-id=files]');
    await page.mouse.move(1000, 780);
    const n = visible().length;
    const grouped = n.toLocaleString('en-US');
    assert.equal(await page.locator('.section-subtitle').innerText(), `${grouped} of ${grouped} files in 1 folder`);
    await settled();
    assert.equal(await page.locator('.file-list').getAttribute('data-windowed'), 'true');
    const drawn = await page.locator('.file-card').count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} cards drawn`);
    // The page is as tall as the whole list would be: about one row of cards per three files.
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    assert.ok(height > (n / 3) * 100, `page height ${height}`);
    assert.deepEqual(await scrollThrough(), visible().map((f) => f.id));
  });

  test('a card chosen far down stays chosen when scrolled away and back', async () => {
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await settled();
    const last = page.locator('.file-card').last();
    const id = await last.getAttribute('data-file-id');
    assert.equal(id, String(visible().at(-1).id));
    await last.click();
    await page.waitForSelector(`.file-card.selected[data-file-id="${id}"]`);
    await page.evaluate(() => window.scrollTo(0, 0));
    await settled();
    assert.equal(await page.locator(`.file-card[data-file-id="${id}"]`).count(), 0, 'drawn no more');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await settled();
    assert.equal(await page.locator(`.file-card.selected[data-file-id="${id}"]`).count(), 1);
    await page.locator(`.file-card[data-file-id="${id}"]`).click();
    await page.waitForSelector(`.file-card[data-file-id="${id}"]:not(.selected)`);
  });

  test('a category filter windows its own list; "All Categories" brings the whole list back', async () => {
    await page.evaluate(() => window.scrollTo(0, 0));
    const contracts = visible().filter((f) => f.category === 'contract');
    await page.click('[data-testid=category-filter]');
    await page.click('.dropdown-item[data-option=contract]');
    assert.equal(await page.locator('.section-subtitle').innerText(),
      `${contracts.length.toLocaleString('en-US')} of ${visible().length.toLocaleString('en-US')} files in 1 folder`);
    assert.deepEqual(await scrollThrough(), contracts.map((f) => f.id));
    await page.click('[data-testid=category-filter]');
    await page.click('.dropdown-item[data-option=""]');
    assert.deepEqual(await scrollThrough(), visible().map((f) => f.id));
    assert.deepEqual(page.errors, []);
  });
});
