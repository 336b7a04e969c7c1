// A library damaged while Quelvora was closed, its file's size and time unchanged, so the start
// cannot tell: the first view that reads the damage gets the library replaced at once, and the
// page says in words what happened and where the damaged file was kept.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {
  TestHost, launchBrowser, missingPrerequisite, openPage, screenshot, seededDataHome, tempDir,
} from './support/host.mjs';
import { fixtureSql, libraryFixture } from './support/fixture.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

// Enough entries that the log fills many pages, the newest on a page of their own.
const kLongLog = `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)
  INSERT INTO activity_log (operation, old_path, new_path) SELECT 'move', printf('/old/%0200d', i), printf('/new/%0200d', i) FROM n;`;

// Garbles the cells of the page that holds the newest log entries, as a disk's decay would, and
// puts the file's modification time back, so the record of the closed library still holds.
function garbleNewestLogPage(dbPath) {
  const [pageSize, page] = execFileSync('sqlite3', [dbPath,
    "PRAGMA page_size; SELECT pageno FROM dbstat WHERE name = 'activity_log' AND pagetype = 'leaf' ORDER BY path DESC LIMIT 1;"],
  { encoding: 'utf8' }).trim().split('\n').map(Number);
  assert.ok(page > 1, 'the log has a page of its own');
  const stamp = `${dbPath}.stamp`;
  execFileSync('touch', ['-r', dbPath, stamp]);
  const fd = fs.openSync(dbPath, 'r+');
  fs.writeSync(fd, Buffer.alloc(pageSize - 8, 0xa5), 0, pageSize - 8, (page - 1) * pageSize + 8);
  fs.closeSync(fd);
  execFileSync('touch', ['-r', stamp, dbPath]);
  fs.rmSync(stamp);
}

describe('damage met while the page is open', { skip }, () => {
  let host;
  let browser;
  let page;
  let dbPath;

  before(async () => {
    const fx = libraryFixture(tempDir('repair'));
    for (const folder of fx.folders) fs.mkdirSync(folder, { recursive: true });
    const dataHome = await seededDataHome(`${fixtureSql(fx)}\n${kLongLog}`);
    // A start and a clean exit, so the record of the file is the app's own again.
    host = await TestHost.start(dataHome);
    dbPath = host.dbPath;
    await host.stop();
    garbleNewestLogPage(dbPath);
    host = await TestHost.start(dataHome);
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('the activity view meets the damage; the library is replaced and a notice says where the old one went', async () => {
    await page.waitForSelector('[data-testid=dashboard-view]');
    // The rail's count shows only while it is wide: read as text.
    const fileCount = () => page.getByTestId('file-count').textContent();
    assert.notEqual(await fileCount(), '0 files indexed', 'the start found nothing amiss');
    await page.click('.sidebar [data-view-id=activity]');
    await page.mouse.move(1000, 780);
    const notice = page.getByTestId('library-repaired');
    await notice.waitFor();
    const backups = fs.readdirSync(path.dirname(dbPath)).filter((n) => /^ostrevane\.db-corrupt-\d{14}\.db$/.test(n));
    assert.equal(backups.length, 1);
    const backup = path.join(path.dirname(dbPath), backups[0]);
    assert.equal(await notice.innerText(), 'The library was repaired.\n\n'
      + `The library file was damaged and has been replaced by a new, empty one. The damaged file was kept as ${backup}. `
      + 'Add your folders again to index your files.');
    // The lists are those of the new library; the view that met the damage says so in its own words.
    await page.waitForFunction(() => document.querySelector('[data-testid=file-count]')?.textContent === '0 files indexed');
    const failed = page.getByTestId('activity-error');
    assert.match(await failed.innerText(), /The library database is damaged\. Quelvora replaces it with a new one at once/);
    await screenshot(page, 'library-repaired');
    await failed.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('No activity yet').waitFor();
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    assert.equal(await notice.count(), 0);
    assert.deepEqual(page.errors, []);
  });
});
