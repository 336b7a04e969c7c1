// Names, summaries, categories and log entries that look like markup stay text everywhere.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { TestHost, launchBrowser, missingPrerequisite, openPage, seededDataHome, tempDir } from './support/host.mjs';
import { fixtureSql } from './support/fixture.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

const kFileName = '<img src=x onerror=window.__xss=1>.txt';
const kCategory = '<b>x</b>';
const kSummary = '<script>window.__xss=2</script><img src=x onerror=window.__xss=3>';
const kVendor = '<svg onload=window.__xss=4>';
const kFolderName = '<iframe srcdoc=x>';
const kOldName = '<img src=y onerror=window.__xss=5>';

function hostileFixture(root) {
  const folder = `${root}/${kFolderName}`;
  const entities = JSON.stringify({ vendor: kVendor, total_amount: '<i>9</i>', currency: null, dates: ['<u>d</u>'], invoice_number: null, contract_parties: [] });
  return {
    folder,
    fx: {
      folders: [folder],
      files: [{
        path: `${folder}/${kFileName}`, filename: kFileName, extension: 'txt', size_bytes: 10, category: kCategory,
        cluster: '<em>c</em>', confidence: 0.5, summary: kSummary, entities, document_date: null, is_hidden: false,
      }],
      categories: [{ name: '<i>pre</i>', color: '"><script>window.__xss=6</script>', is_hidden: false }],
      activity: [{
        operation: 'rename', old_path: `${folder}/${kOldName}`, new_path: `${folder}/${kFileName}`, old_name: kOldName,
        new_name: kFileName, extra_data: JSON.stringify({ status: 'failed', error: '<img src=z onerror=window.__xss=7>' }),
        undone: false, created_at: '2024-01-01 00:00:00', batch_id: '<b>batch</b>', batch_title: '<marquee>t</marquee>',
      }],
    },
  };
}

describe('hostile texts', { skip }, () => {
  let host;
  let browser;
  let page;
  let folder;

  before(async () => {
    const made = hostileFixture(tempDir('xss'));
    folder = made.folder;
    fs.mkdirSync(folder, { recursive: true });
    host = await TestHost.start(await seededDataHome(fixtureSql(made.fx)));
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const nothingRan = async (where) => {
    const state = await page.evaluate(() => ({
      flag: window.__xss ?? null,
      markup: document.querySelectorAll('#root b, #root i, #root u, #root em, #root img[src=x], #root img[src=y], #root img[src=z], #root script, #root iframe, #root marquee, #root svg[onload]').length,
    }));
    assert.deepEqual(state, { flag: null, markup: 0 }, where);
    assert.deepEqual(page.errors, [], where);
  };
  const literal = (text) => page.getByText(text, { exact: true }).first();

  test('a category named like markup is created and shown as text', async () => {
    await page.click('.sidebar [data-view-id=categories]');
    await page.fill('[data-testid=category-name]', kCategory);
    await page.click('button:has-text("Create")');
    await page.locator('.category-item').filter({ hasText: kCategory }).waitFor();
    assert.equal(await page.locator(`.category-item[data-category="${kCategory}"] .category-name`).innerText(), kCategory);
    assert.equal(await literal('<i>pre</i>').isVisible(), true);
    await nothingRan('categories');
  });

  test('every view shows the hostile texts literally and runs none of them', async () => {
    await page.click('.sidebar [data-view-id=main]');
    await literal(kCategory).waitFor();
    await nothingRan('dashboard');

    await page.click('.sidebar [data-view-id=files]');
    const card = page.locator('.file-card').first();
    assert.equal(await card.locator('.file-card-name').innerText(), kFileName);
    assert.equal(await card.locator('.file-card-summary').innerText(), kSummary);
    assert.deepEqual(await card.locator('.chip.detail').allInnerTexts(), [`Vendor: ${kVendor}`, 'Amount: <i>9</i>', 'Date: <u>d</u>']);
    await page.click('[data-testid=category-filter]');
    await page.locator('.dropdown-item .label', { hasText: kCategory }).click();
    assert.equal(await page.locator('.filter-sub').innerText(), `1 file in ${kCategory}`);
    await nothingRan('files');

    await page.click('.sidebar [data-view-id=folders]');
    assert.equal(await page.locator('.folder-path').innerText(), folder);
    await nothingRan('folders');

    await page.click('.sidebar [data-view-id=activity]');
    await literal('<marquee>t</marquee>').waitFor();
    await page.locator('.activity-row').first().click();
    assert.equal(await page.locator('.op-error').innerText(), 'Error: <img src=z onerror=window.__xss=7>');
    assert.match(await page.locator('.op-title').innerText(), new RegExp(`^Could not rename ${kOldName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} → `));
    await nothingRan('activity');
  });
});
