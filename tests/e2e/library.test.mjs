// The library views on a fixture library, in a real browser against the real back end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {
  TestHost, acceptDialogs, launchBrowser, missingPrerequisite, nextDialog, notAvailable, openPage, screenshot, seededDataHome, tempDir,
} from './support/host.mjs';
import { fixtureSql, libraryFixture } from './support/fixture.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

describe('library views', { skip }, () => {
  let host;
  let browser;
  let page;
  let fx;

  before(async () => {
    const root = tempDir('library');
    fx = libraryFixture(root);
    for (const folder of fx.folders) fs.mkdirSync(folder, { recursive: true });
    host = await TestHost.start(await seededDataHome(fixtureSql(fx)));
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  const go = async (view) => {
    await page.click(`.sidebar [data-view-id=${view}]`);
    await page.mouse.move(1000, 780);
  };
  const texts = (selector) => page.locator(selector).allInnerTexts();
  const figure = (label) => page.locator(`[data-figure="${label}"] .figure-value`).innerText();

  test('start lands on the dashboard with figures of the visible files only', async () => {
    await page.waitForSelector('[data-testid=dashboard-view]');
    assert.equal(await page.locator('[data-testid=file-count]').textContent(), '12 files indexed');
    assert.equal(await page.locator('h1').innerText(), 'Dashboard');
    assert.equal(await page.locator('.section-subtitle').innerText(),
      'Overview of everything Quelvora has indexed, classified, and made ready to work with.');
    assert.deepEqual(
      [await figure('Indexed files'), await figure('Meaningfully tagged'), await figure('Visible categories'), await figure('Storage covered')],
      ['12', '10', '13', '3.5 MB'],
    );
    assert.equal(await page.locator('.coverage-count').innerText(), '11 / 12 files');
    assert.deepEqual(await texts('[data-panel=coverage] .mini-figures .figure-value'), ['11', '1', '92%']);
    assert.equal(await page.locator('.warning-line').innerText(), '1 file still need classification.');
    assert.equal(await page.locator('[data-panel=storage] .muted').innerText(), 'across 12 indexed files');
    // Counts order the chips; DOCX and TXT tie, and a tie keeps the order in which the library
    // lists the types first. Rows stored in the same second may come in either order, so that
    // order is read from the library's own answer.
    const listed = (await host.ipc('cmd_get_all_files', {})).value.filter((f) => !f.is_hidden);
    const countOf = (ext) => listed.filter((f) => f.extension.toLowerCase() === ext).length;
    const types = [...new Set(listed.map((f) => f.extension.toLowerCase()))].sort((a, b) => countOf(b) - countOf(a));
    const expected = types.map((ext) => `.${ext.toUpperCase()}\n${countOf(ext)}`);
    assert.deepEqual([...expected].sort(), ['.DOCX\n2', '.PDF\n7', '.PNG\n1', '.TXT\n2']);
    assert.deepEqual(await texts('.type-chip'), expected);
    assert.deepEqual(await texts('[data-tile] .tile-number'), ['2', '12', '13']);
    assert.equal(await page.locator('.category-bar').count(), 8);
    assert.equal(await page.locator('.category-bar').first().getAttribute('data-category'), 'invoice');
    // Categories read as the Categories view names them, not as stored.
    assert.equal(await page.locator('.category-bar[data-category=invoice] .category-row-name').innerText(), 'Invoice');
    assert.equal(await page.locator('.category-bar[data-category=medical_bills] .category-row-name').innerText(), 'Medical Bills');
  });

  test('a tile opens its view', async () => {
    await page.click('[data-tile="Files indexed"]');
    await page.waitForSelector('[data-testid=files-view]');
    assert.equal(await page.locator('.nav-item.active').getAttribute('data-view-id'), 'files');
  });

  test('files view: visible files, category filter, cards', async () => {
    await go('files');
    assert.equal(await page.locator('.section-subtitle').innerText(), '12 of 12 files in 2 folders');
    assert.equal(await page.locator('.filter-sub').innerText(), '9 categories available');
    assert.equal(await page.locator('.file-card').count(), 12);
    assert.equal(await page.getByText('old-draft.txt').count(), 0, 'a hidden file is not listed');
    assert.equal(await page.getByRole('button', { name: /^Classify/ }).count(), 0, 'no key, no classify button');

    const acme = page.locator('.file-card', { hasText: 'acme-invoice-2024-03.pdf' });
    assert.deepEqual(await acme.locator('.chip.detail').allInnerTexts(),
      ['Vendor: ACME Office Supplies', 'Amount: 1234.50 EUR', 'Inv#: INV-2024-0312', 'Date: 2024-03-12']);
    assert.deepEqual(await acme.locator('.file-card-footer span').allInnerTexts(), ['180.0 KB', '•', '.PDF', '•', '94% confident']);
    assert.deepEqual(await acme.locator('.chip.category, .chip.cluster').allInnerTexts(), ['Invoice', 'acme office supplies']);
    const notes = page.locator('.file-card', { hasText: 'notes.txt' }).filter({ hasNotText: 'meeting' });
    assert.match(await notes.locator('.file-card-footer').innerText(), /812 B\s+•\s+\.TXT\s+•\s+Unclassified/);

    // The test host opens nothing; the card says so instead of failing silently, and stays unselected.
    await acme.getByRole('button', { name: 'Open' }).click();
    await acme.locator('.file-card-error').waitFor();
    assert.equal(await acme.locator('.file-card-error').innerText(), 'Could not open this file: Opening files is not available in this host');
    assert.doesNotMatch(await acme.getAttribute('class'), /\bselected\b/);

    await acme.click();
    assert.match(await acme.getAttribute('class'), /\bselected\b/);
    await acme.click();
    assert.doesNotMatch(await acme.getAttribute('class'), /\bselected\b/);

    await page.click('[data-testid=category-filter]');
    assert.deepEqual(await texts('.dropdown-item .label'), [
      'All Categories', 'Invoice', 'Bank Statement', 'Bill', 'Contract', 'Image', 'Medical Bills', 'Other', 'Report', 'Tax Document',
    ], 'the hidden category archive is not offered');
    assert.deepEqual(await texts('.dropdown-item .count'), ['12', '2', '1', '1', '1', '1', '1', '1', '1', '1']);
    assert.equal(await page.locator('.dropdown-item[aria-selected=true] .label').innerText(), 'All Categories');
    await page.click('.dropdown-item[data-option=invoice]');
    assert.equal(await page.locator('.dropdown-list').count(), 0);
    assert.equal(await page.locator('.section-subtitle').innerText(), '2 of 12 files in 2 folders');
    assert.equal(await page.locator('.filter-sub').innerText(), '2 files in Invoice');
    assert.equal(await page.locator('[data-testid=category-filter] .count').innerText(), '2 files');

    await page.click('[data-testid=category-filter]');
    await page.click('.dropdown-item[data-option=bill]');
    assert.equal(await page.locator('.filter-sub').innerText(), '1 file in Bill');

    await page.click('[data-testid=category-filter]');
    await page.mouse.click(700, 30);
    // The list closes on the page's next render; wait for that, not for a clock.
    await page.locator('.dropdown-list').waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await page.locator('.dropdown-list').count(), 0, 'a press outside closes the list');
  });

  test('the classify button shows once the shell has a key', async () => {
    await go('settings');
    await page.fill('[data-testid=api-key-input]', 'sk-test-not-used');
    assert.equal(await page.locator('[data-testid=api-key-input]').getAttribute('type'), 'password');
    await page.click('button[type=submit]');
    await page.waitForSelector('.key-status.ok');
    await go('files');
    assert.equal(await page.getByRole('button', { name: 'Classify 1 file', exact: true }).count(), 1);
    await go('settings');
    await page.fill('[data-testid=api-key-input]', '');
    await page.click('button[type=submit]');
    await page.waitForSelector('.key-status.ok');
    assert.equal((await host.ipc('cmd_get_api_key')).value, '');
  });

  test('the key field saves the key without the space around it and refuses invisible characters', async () => {
    await go('settings');
    await page.fill('[data-testid=api-key-input]', '  sk-pasted\u00a0\u3000 ');
    await page.click('button[type=submit]');
    await page.waitForSelector('.key-status.ok');
    assert.equal((await host.ipc('cmd_get_api_key')).value, 'sk-pasted');
    await page.fill('[data-testid=api-key-input]', 'sk-\u200bhidden');
    await page.click('button[type=submit]');
    await page.waitForSelector('.key-status.error');
    assert.match(await page.locator('.key-status').innerText(), /control characters/);
    assert.equal((await host.ipc('cmd_get_api_key')).value, 'sk-pasted');
    await page.fill('[data-testid=api-key-input]', '');
    await page.click('button[type=submit]');
    await page.waitForSelector('.key-status.ok');
    assert.equal((await host.ipc('cmd_get_api_key')).value, '');
  });

  test('categories view: protected built-ins, custom rows, creation errors', async () => {
    await go('categories');
    assert.deepEqual([await figure('Built-in'), await figure('Custom'), await figure('Visible files'), await figure('Active colors')],
      ['12', '2', '12', '13']);
    const builtins = page.locator('.category-item', { has: page.locator('.badge') });
    assert.equal(await builtins.count(), 12);
    assert.equal(await builtins.locator('[title="Delete category"]').count(), 0, 'built-ins have no delete button');
    assert.equal(await builtins.locator('[title="Hide category"]').count(), 12);
    const taxRow = page.locator('.category-item[data-category=tax_document]');
    assert.equal(await taxRow.locator('.category-name').innerText(), 'Tax Document');
    assert.equal(await page.locator('.category-item[data-category=medical_bills] .category-name').innerText(), 'Medical Bills',
      'the same label as on the dashboard');
    assert.equal(await page.locator('.category-item[data-category=invoice] .category-meta').innerText(), '2 files\nbuilt-in');

    const archive = page.locator('.category-item[data-category=archive]');
    assert.match(await archive.getAttribute('class'), /hidden-category/);
    assert.equal(await archive.locator('[title="Show category"]').count(), 1);
    assert.equal(await archive.locator('.category-icon').evaluate((el) => getComputedStyle(el).color), 'rgb(139, 92, 246)',
      'a colour stored without "#" still shows');

    await page.fill('[data-testid=category-name]', '   ');
    await page.click('button:has-text("Create")');
    assert.equal(await page.locator('[data-testid=category-error]').innerText(), 'Name is required');

    // The back end refuses a second category of a name, or of one shown alike, naming it as shown.
    const duplicate = await host.ipc('cmd_create_category', { name: 'medical_bills', color: '#ef4444' });
    assert.deepEqual(duplicate, { ok: false, error: 'A category named Medical Bills already exists' });
    await page.fill('[data-testid=category-name]', ' medical_bills ');
    await page.press('[data-testid=category-name]', 'Enter');
    const readable = 'A category named Medical Bills already exists';
    await page.waitForFunction((text) => document.querySelector('[data-testid=category-error]').textContent === text, readable);
    assert.equal(await page.locator('[data-testid=category-error]').innerText(), readable);

    await page.fill('[data-testid=category-name]', 'travel_plans');
    await page.click('[title="Cyan"]');
    await page.click('button:has-text("Create")');
    const created = page.locator('.category-item[data-category=travel_plans]');
    await created.waitFor();
    assert.equal(await page.locator('[data-testid=category-error]').innerText(), '');
    assert.equal(await page.locator('[data-testid=category-name]').inputValue(), '');
    assert.equal(await created.locator('.category-name').innerText(), 'Travel Plans');
    assert.equal(await created.locator('.category-meta').innerText(), '0 files');
    assert.equal(await created.locator('.category-icon').evaluate((el) => getComputedStyle(el).color), 'rgb(6, 182, 212)');

    await created.locator('[title="Hide category"]').click();
    await created.locator('[title="Show category"]').waitFor();
    await created.locator('[title="Show category"]').click();
    await created.locator('[title="Hide category"]').waitFor();

    let question = nextDialog(page, false);
    await created.locator('[title="Delete category"]').click();
    assert.equal(await question, 'Delete category "travel_plans"? Files won\'t be deleted, just uncategorized.');
    assert.equal(await created.count(), 1, 'declining keeps the category');
    question = nextDialog(page, true);
    await created.locator('[title="Delete category"]').click();
    await question;
    await created.waitFor({ state: 'detached' });
  });

  test('activity view: groups, figures, details and undo', async () => {
    await go('activity');
    await page.waitForSelector('.activity-row');
    assert.equal(await page.locator('.section-subtitle').innerText(), 'Each command you ran — click one to see exactly what it did');
    assert.deepEqual(await texts('.activity-title'),
      ['Sort invoices into Finance', 'Renamed scan0001.pdf → clinic-receipt.pdf', 'Moved 2 files', 'Moved plan.png → Pictures']);
    assert.deepEqual(await texts('.activity-line'), [
      // Local times (the browser's zone is UTC here), dated like the conversation list.
      'Mar 14, 2024, 9:30 AM · 2 files', 'Mar 13, 2024, 5:02 PM · 1 file', 'Mar 12, 2024, 11:00 AM · 2 files · 1 failed',
      'Mar 10, 2024, 8:15 AM · 1 file · undone',
    ]);
    assert.deepEqual([await figure('Commands shown'), await figure('Operations shown'), await figure('Failed'), await figure('Undoable')],
      ['4', '6', '1', '3']);
    assert.equal(await page.locator('.activity-row [title="Undo this command"]').count(), 2);
    assert.match(await page.locator('.activity-row').nth(3).getAttribute('class'), /all-undone/);

    assert.equal(await page.locator('.activity-row').nth(2).locator('.activity-note').innerText(),
      'The deleted file is in the Trash, where your file manager can restore it.');
    await page.locator('.activity-row').nth(2).click();
    const detail = page.locator('[data-testid=activity-detail]');
    assert.equal(await detail.locator('.activity-line').innerText(), 'Mar 12, 2024, 11:00 AM · 2 operations');
    // The refused move names the file it could not move, and the folder it was meant for.
    assert.deepEqual(await detail.locator('.op-title').allInnerTexts(),
      ['Could not move locked.pdf → Finance\nfailed', 'Deleted duplicate copy.txt']);
    assert.equal(await detail.locator('[data-testid=trash-note]').innerText(),
      'Moved to the Trash. To get it back, open the Trash in your file manager, select the file and choose Restore.');
    assert.equal(await detail.locator('.op-error').innerText(), 'Error: Permission denied (os error 13)');
    const [work, finance] = [fx.folders[1], fx.folders[0]];
    assert.deepEqual(await detail.locator('.op-path').allInnerTexts(),
      [`${work}/locked.pdf → ${finance}`, `${work}/duplicate copy.txt`]);
    await page.mouse.click(200, 400);
    await detail.waitFor({ state: 'detached' });

    const probe = await host.ipc('cmd_undo_operation', { logId: 999999 });
    const dialogs = acceptDialogs(page);
    try {
      await page.locator('.activity-row').first().locator('[title="Undo this command"]').click();
      const [question] = await dialogs.waitFor(1);
      assert.equal(question, 'Undo this command? (2 operations)');
      if (!probe.ok && notAvailable(probe.error)) {
        const [, report] = await dialogs.waitFor(2);
        assert.equal(report, `Some operations could not be undone:\n${probe.error}\n${probe.error}`);
      }
      await page.locator('.activity-row [title="Undo this command"]', { hasText: 'Undo' }).first().waitFor();
    } finally {
      dialogs.stop();
    }
  });

  test('a move the back end refuses is titled with the file it could not move', async () => {
    const record = fx.files.find((f) => f.filename === 'electricity-bill-feb.pdf');
    fs.writeFileSync(record.path, 'a bill');
    const { id } = (await host.ipc('cmd_get_all_files', {})).value.find((f) => f.path === record.path);
    const refused = await host.ipc('cmd_execute_file_operation', {
      operation: { operation: 'move', file_id: id, file_path: record.path, new_path: '/etc/quelvora-test', new_name: null, preview: '' },
      batchId: 'b-refused', batchTitle: null,
    });
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.ok(fs.existsSync(record.path), 'the file stays where it was');
    await go('activity');
    await page.click('button:has-text("Refresh")');
    const row = page.locator('.activity-row[data-group="batch:b-refused"]');
    await row.waitFor();
    assert.equal(await row.locator('.activity-title').innerText(), 'Could not move electricity-bill-feb.pdf → quelvora-test');
    assert.match(await row.locator('.activity-line').innerText(), / · 1 file · 1 failed$/);
  });

  test('the rail widens only when asked to, and then moves the view aside', async () => {
    await go('files');
    const rail = page.locator('.sidebar');
    const heading = page.locator('.view-header h1');
    const right = async (locator) => { const box = await locator.boundingBox(); return box.x + box.width; };
    const left = async (locator) => (await locator.boundingBox()).x;
    const narrow = await right(rail);
    await rail.hover();
    // A widening would show as a running transition or a wider rail once the next frames are drawn.
    const afterHover = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const el = document.querySelector('.sidebar');
      resolve({ animations: el.getAnimations().length, width: el.getBoundingClientRect().width });
    }))));
    assert.deepEqual(afterHover, { animations: 0, width: 76 }, 'the pointer alone does not widen the rail');
    assert.equal(await right(rail), narrow);
    assert.ok(narrow < await left(heading), 'the narrow rail leaves the heading free');

    await page.getByRole('button', { name: 'Expand sidebar' }).click();
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().width >= 224);
    await page.waitForFunction(() => document.querySelector('.sidebar').getBoundingClientRect().right
      < document.querySelector('.view-header h1').getBoundingClientRect().left);
    assert.ok(await right(rail) < await left(page.locator('.file-card').first()), 'nor the first column');
    assert.equal(await page.locator('.sidebar .sidebar-count').innerText(), '12 files indexed');
    await screenshot(page, 'rail-expanded');
    await page.getByRole('button', { name: 'Collapse sidebar' }).click();
    await page.waitForFunction((w) => document.querySelector('.sidebar').getBoundingClientRect().right <= w + 1, narrow);
  });

  test('screenshots of every view, dark and light', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' }); // entry animations end at once
    for (const theme of ['dark', 'light']) {
      for (const view of ['main', 'chat', 'files', 'folders', 'categories', 'activity', 'settings']) {
        await go(view);
        await page.waitForSelector('.page-enter');
        await screenshot(page, `${view}-${theme}`);
      }
      await page.click('.theme-toggle');
    }
  });

  test('folders view: counts, a failed re-index reaches the user, stop tracking asks first', async () => {
    await go('folders');
    const [finance, work] = fx.folders;
    assert.equal(await page.locator(`[data-folder="${finance}"] .folder-count`).innerText(), '5 files indexed');
    assert.equal(await page.locator(`[data-folder="${work}"] .folder-count`).innerText(), '7 files indexed');
    assert.deepEqual([await figure('Tracked folders'), await figure('Indexed files'), await figure('Busy actions'), await figure('Status')],
      ['2', '12', '0', 'Ready']);

    const direct = await host.ipc('cmd_reindex_folder', { folderPath: finance });
    await page.locator(`[data-folder="${finance}"] [title="Re-index this folder"]`).click();
    await page.locator(`[data-folder="${finance}"] .status-pill`, { hasText: 'Ready' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('[data-testid=indexing-banner]'));
    if (direct.ok) {
      assert.equal(await page.locator('[data-testid=folder-notice]').count(), 0);
    } else {
      const expected = direct.error.toLowerCase().includes('malformed')
        ? 'The local database appears to be corrupted. The app will attempt to repair it automatically on next start. Please close and reopen the app.'
        : `Could not re-index this folder:\n\n${direct.error}`;
      assert.equal(await page.locator('[data-testid=folder-notice] .notice-text').innerText(), expected);
    }

    await page.locator(`[data-folder="${work}"] [title="Open this folder"]`).click();
    await page.locator('[data-testid=folder-notice]', { hasText: 'Could not open this folder' }).waitFor();
    assert.equal(await page.locator('[data-testid=folder-notice] .notice-text').innerText(),
      'Could not open this folder: Opening files is not available in this host');
    await page.locator('[data-testid=folder-notice] [title=Dismiss]').click();

    let question = nextDialog(page, false);
    await page.locator(`[data-folder="${work}"] [title="Stop tracking folder"]`).click();
    assert.equal(await question,
      `Stop tracking this folder?\n\n${work}\n\nThe folder and its indexed files are removed from your library. Your files on disk are not touched.`);
    assert.equal((await host.ipc('cmd_get_watched_folders')).value.length, 2, 'declining calls nothing');

    question = nextDialog(page, true);
    await page.locator(`[data-folder="${work}"] [title="Stop tracking folder"]`).click();
    await question;
    await page.locator(`[data-folder="${work}"]`).waitFor({ state: 'detached' });
    assert.equal(await figure('Tracked folders'), '1');
    await page.locator('[data-testid=file-count]', { hasText: /^5 files indexed$/ }).waitFor({ state: 'attached' });
    assert.ok(fs.existsSync(work), 'the folder on disk stays');
  });
});
