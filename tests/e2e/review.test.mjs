// What the user sees before and after confirming: the review's own words for each operation, the
// danger of a delete, the Trash in the report, names that cannot disguise their extension, and a
// deleted file that is neither selected nor shown afterwards. The model is the fake AI service.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchBrowser, missingPrerequisite, openPage, screenshot } from './support/host.mjs';
import { IpcSpy } from './support/ipc.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { agentContent, ask, lastBubble, openChat, send } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();

const kPhoto = 'photo\u202Egpj.txt';
const kPhotoShown = 'photo\u27E8U+202E\u27E9gpj.txt';
const kDanger = 'rgb(248, 113, 113)'; // --danger of the dark theme
const kDangerSolid = 'rgb(220, 38, 38)'; // --danger-solid, under white text
const kZone = 'Asia/Kolkata'; // UTC+05:30 all year
const kSelectFirst = 'Show or select a file first, then ask me to move, rename, or delete it.';

// Every character a page text must not carry: embeddings, overrides, isolates and the marks.
function directionControlsInPage() {
  const controls = /[\u202A-\u202E\u2066-\u2069\u200E\u200F\u061C]/;
  const found = [];
  const root = document.getElementById('root');
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let node = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      if (controls.test(node.data)) found.push(`text: ${JSON.stringify(node.data)}`);
      continue;
    }
    for (const attr of node.attributes) {
      if (!attr.name.startsWith('data-') && controls.test(attr.value)) found.push(`${attr.name}: ${JSON.stringify(attr.value)}`);
    }
    if ('value' in node && typeof node.value === 'string' && controls.test(node.value)) found.push(`value: ${node.value}`);
  }
  return found;
}

// Whether the element's characters run left to right on each line, as they do in a name shown in
// its real order (a U+202E would draw the rest of the name backwards).
function drawnInOrder(el) {
  const range = document.createRange();
  let previous = null;
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.data.length; i += 1) {
      if (/\s/.test(node.data[i])) continue;
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = range.getBoundingClientRect();
      if (box.width === 0) continue;
      if (previous && Math.abs(box.top - previous.top) < 2 && box.left < previous.left) return false;
      previous = box;
    }
  }
  return previous !== null;
}

// A database time ("%Y-%m-%d %H:%M:%S", UTC) as the page shows it in kZone: "Dec 17, 3:35 PM",
// with the year when it is not this one.
function inZone(utc) {
  const date = new Date(Date.parse(`${utc.replace(' ', 'T')}Z`));
  const year = (d) => new Intl.DateTimeFormat('en-US', { timeZone: kZone, year: 'numeric' }).format(d);
  const options = { timeZone: kZone, month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
  if (year(date) !== year(new Date())) options.year = 'numeric';
  return date.toLocaleString('en-US', options).replace(/\u202F/g, ' ');
}

describe('review, Trash and outside texts', { skip }, () => {
  let world;
  let browser;
  let page;
  let spy;
  let missing = [];

  before(async () => {
    world = await startAiWorld({ extraFiles: { [kPhoto]: 'Caption of a holiday photo, kept as text.' } });
    missing = await world.missing(['agent', 'execute']);
    await prepareLibrary(world);
    browser = await launchBrowser({ timezoneId: kZone });
    page = await openPage(browser.context, world.host);
    await page.emulateMedia({ reducedMotion: 'reduce' }); // panels are shot at rest, not mid-animation
    spy = await IpcSpy.attach(page);
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  const lacks = (t) => {
    if (missing.length > 0) t.skip(`not served yet: ${missing.join(', ')}`);
    return missing.length > 0;
  };
  const go = async (view) => {
    await page.click(`.sidebar [data-view-id=${view}]`);
    await page.waitForSelector(`[data-testid=${view === 'main' ? 'dashboard' : view}-view]`);
  };
  const panel = () => page.locator('[data-testid=review-panel]');
  const confirm = () => panel().locator('.side-panel-foot .btn-primary');
  const log = async () => (await world.host.ipc('cmd_get_activity_log', { limit: 100 })).value ?? [];
  const noControls = async (where) => assert.deepEqual(await page.evaluate(directionControlsInPage), [], where);
  const propose = (description, operations) => world.fake.script({ content: agentContent({
    action_type: 'organize', description, file_operations: operations,
  }) });
  const operation = (fields) => ({ operation: 'move', file_id: 0, file_path: '', new_path: null, new_name: null, preview: '', ...fields });
  const confirmAndReport = async () => {
    const before = (await page.locator('[data-testid=messages] .message').count());
    await confirm().click();
    await page.waitForFunction((n) => !document.querySelector('[data-testid=review-panel]')
      && document.querySelectorAll('[data-testid=messages] .message').length > n, before);
    return lastBubble(page);
  };

  test('a name with a direction override shows in its real order on its card, chip, review and in a reply', async (t) => {
    if (lacks(t)) return;
    const photo = world.fileNamed(kPhoto);
    assert.ok(photo, 'the file is in the library under its real name');

    await go('files');
    const card = page.locator(`.file-card[data-file-id="${photo.id}"]`);
    assert.equal(await card.locator('.file-card-name').innerText(), kPhotoShown);
    assert.equal(await card.locator('.file-card-name bdi').count(), 1, 'the name is isolated from its neighbours');
    assert.equal(await card.locator('.file-card-name').evaluate(drawnInOrder), true, 'drawn left to right, ending in .txt');
    await noControls('files view');
    await card.click();

    await openChat(page);
    const chip = page.locator(`.selected-chip[data-file-id="${photo.id}"]`);
    assert.equal(await chip.locator('.selected-chip-name').innerText(), kPhotoShown);
    assert.equal(await chip.locator('bdi.selected-chip-name').evaluate(drawnInOrder), true);
    assert.equal(await chip.locator('button').getAttribute('aria-label'), `Remove ${kPhotoShown} from selected files`);

    const reply = `I found ${kPhoto} for you.\nThis line \u202Eends \u2067as\u2069 written\u200F.`;
    await world.fake.script({ content: agentContent({ response_text: reply }) });
    assert.equal(await ask(page, 'where is my holiday photo?'), 'I found photogpj.txt for you.\nThis line ends as written.');
    const bubble = page.locator('[data-testid=messages] .message.assistant .bubble').last();
    assert.equal(await bubble.evaluate(drawnInOrder), true, 'the reply reads left to right, its second line too');

    await propose('Delete the \u202Ephoto', [operation({ operation: 'delete', file_id: photo.id, file_path: photo.path, preview: `Tidy ${kPhoto}` })]);
    await ask(page, 'delete the selected file');
    assert.equal(await panel().locator('.review-op-effect').innerText(), `Moves ${kPhotoShown} to the Trash`);
    assert.equal(await panel().locator('.review-op-preview').innerText(), 'Tidy photogpj.txt');
    assert.equal(await panel().locator('.review-op-source').innerText(), path.join(world.library, kPhotoShown));
    assert.equal(await panel().locator('.review-op-source bdi').evaluate(drawnInOrder), true);
    await noControls('review of a delete');
    await screenshot(page, 'review-direction-override');
    await panel().getByRole('button', { name: 'Cancel' }).click();
    assert.equal(fs.existsSync(photo.path), true, 'cancelled: the file stays');
    await chip.locator('button').click();
    await chip.waitFor({ state: 'detached' });
    await noControls('conversation');
  });

  test('a target outside the watched folders is named in the review before the user confirms', async (t) => {
    if (lacks(t)) return;
    const orlen = world.fileNamed('invoice2data_Orlen.txt');
    await propose('I will file the invoice', [
      operation({ file_id: orlen.id, file_path: orlen.path, new_path: 'Archive', preview: 'Inside' }),
      operation({ file_id: orlen.id, file_path: orlen.path, new_path: '/tmp/quelvora-outside', preview: 'Outside' }),
      operation({ operation: 'rename', file_id: orlen.id, file_path: orlen.path, new_name: 'orlen.txt', preview: 'Third' }),
    ]);
    // A small window: every operation of the review can be reached and the buttons stay in view.
    await page.setViewportSize({ width: 1024, height: 600 });
    await ask(page, 'file the invoice');
    await panel().waitFor();
    const notes = panel().locator('.review-op');
    assert.equal(await notes.nth(0).locator('.review-op-outside').count(), 0);
    assert.equal(await notes.nth(1).locator('.review-op-note').innerText(),
      'This target lies outside the watched folders: Quelvora will not carry this operation out.');
    await screenshot(page, 'review-1024x600');
    const foot = await confirm().boundingBox();
    assert.ok(foot && foot.y + foot.height <= 600, `the confirm button is in view: ${JSON.stringify(foot)}`);
    await notes.nth(2).scrollIntoViewIfNeeded();
    const third = await notes.nth(2).boundingBox();
    assert.ok(third && third.y >= 0 && third.y + third.height <= foot.y, `the third operation shows: ${JSON.stringify(third)}`);
    await page.setViewportSize({ width: 1280, height: 800 });
    await panel().getByRole('button', { name: 'Cancel' }).click();
    await panel().waitFor({ state: 'detached' });
    assert.equal(fs.existsSync(orlen.path), true, 'cancelled: the file stays');
  });

  test('the review says what each operation does, marks the delete, and the report counts the Trash', async (t) => {
    if (lacks(t)) return;
    const [orlen, azure, notes, oyo] = ['invoice2data_Orlen.txt', 'invoice2data_AzureInterior.pdf', 'djhove_notepad_pc.txt',
      'invoice2data_oyo.pdf'].map(world.fileNamed);
    await propose('I will organize the library', [
      operation({ file_id: orlen.id, file_path: orlen.path, new_path: 'Archive', preview: 'Keep the fuel invoice' }),
      operation({ operation: 'rename', file_id: azure.id, file_path: azure.path, new_name: 'azure-2023.pdf', preview: 'Rename it' }),
      // The AI's preview can say anything; the program's own words say what happens.
      operation({ operation: 'delete', file_id: notes.id, file_path: notes.path, preview: 'Move the notes to Archive' }),
      operation({ operation: 'Delete', file_id: oyo.id, file_path: oyo.path, preview: 'Delete the hotel invoice' }),
    ]);
    await ask(page, 'organize my library');
    const rows = panel().locator('.review-op');
    assert.deepEqual(await rows.locator('.review-op-kind').allInnerTexts(), ['MOVE', 'RENAME', 'DELETE', 'DELETE']);
    assert.deepEqual(await rows.locator('.review-op-effect').allInnerTexts(), [
      `Moves invoice2data_Orlen.txt to ${path.join(world.library, 'Archive')}`,
      'Renames invoice2data_AzureInterior.pdf to azure-2023.pdf',
      'Moves djhove_notepad_pc.txt to the Trash',
      'Nothing changes: Delete is not an operation Quelvora carries out',
    ]);
    assert.deepEqual(await rows.evaluateAll((els) => els.map((el) => el.classList.contains('danger'))), [false, false, true, false]);
    assert.equal(await rows.nth(2).locator('.review-op-effect').evaluate((el) => getComputedStyle(el).color), kDanger);
    assert.equal(await rows.nth(0).locator('.review-op-effect').evaluate((el) => getComputedStyle(el).color) === kDanger, false);

    const background = () => confirm().evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(await confirm().innerText(), 'Confirm 4 Operations');
    assert.equal(await background(), kDangerSolid, 'the batch holds a delete');
    await screenshot(page, 'review-delete-dark');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    await screenshot(page, 'review-delete-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await rows.nth(2).locator('input').uncheck();
    assert.equal(await confirm().getAttribute('class'), 'btn btn-primary', 'without the delete the batch is an ordinary one');
    assert.notEqual(await background(), kDangerSolid);
    await rows.nth(2).locator('input').check();
    assert.match(await confirm().getAttribute('class'), /\bdanger\b/);

    const before = (await log()).length;
    const report = await confirmAndReport();
    assert.equal(report, 'Completed 3 operations, but 1 failed. 1 file moved to the Trash.\n\nFailure details:\n'
      + `- DELETE: Delete the hotel invoice\n  Source: ${oyo.path}\n  Error: Unknown operation: Delete`
      + '\n\nThe same details are saved in Activity Log.');
    assert.equal(fs.existsSync(notes.path), false, 'the deleted file left its folder');
    assert.equal(fs.existsSync(oyo.path), true, 'the refused one stays');
    const entries = (await log()).slice(0, (await log()).length - before);
    assert.deepEqual(entries.map((e) => e.operation).sort(), ['Delete_failed', 'delete', 'move', 'rename']);

    // The log stamps UTC; the Activity view shows the browser's local time.
    await go('activity');
    await page.waitForSelector('.activity-row');
    assert.equal(await page.locator('.activity-title').first().innerText(), 'Organize the library');
    assert.equal(await page.locator('.activity-line').first().innerText(), `${inZone(entries[0].created_at)} · 4 files · 1 failed`);
    await openChat(page);
  });

  test('a skipped operation is reported without promising the Activity Log', async (t) => {
    if (lacks(t)) return;
    const gone = path.join(world.library, 'vanished.txt');
    await propose('Remove a file that is not there', [operation({ operation: 'delete', file_path: gone, preview: 'Delete it' })]);
    await ask(page, 'remove vanished.txt');
    assert.equal(await panel().locator('.review-op-effect').innerText(), 'Moves vanished.txt to the Trash');
    const before = (await log()).length;
    const report = await confirmAndReport();
    assert.equal(report, 'No operations were completed. 1 failed.\n\nFailure details:\n'
      + `- DELETE: Delete it\n  Source: ${gone}\n  Error: Skipped delete: file path is unknown or does not exist.`);
    assert.equal((await log()).length, before, 'nothing was logged');
  });

  test('a deleted file leaves the selection and the shown file', async (t) => {
    if (lacks(t)) return;
    const docx = world.fileNamed('docx2python_invalid_tag_name.docx');
    await go('files');
    await page.locator(`.file-card[data-file-id="${docx.id}"]`).click();
    await openChat(page);
    await page.locator(`.selected-chip[data-file-id="${docx.id}"]`).waitFor();
    // A search that finds it makes it the shown file as well.
    await world.fake.script({ content: agentContent({
      action_type: 'search', description: 'Find it', response_text: 'Here it is.', search_query: 'notice', context_file_ids: [docx.id],
    }) });
    assert.equal(await ask(page, 'find the notice'), 'Here it is.');

    await propose('Delete the notice', [operation({ operation: 'delete', file_id: docx.id, file_path: docx.path, preview: 'Delete it' })]);
    await ask(page, 'delete the selected file');
    assert.equal(await confirmAndReport(), 'The operation completed successfully! The file has been updated. 1 file moved to the Trash.');
    assert.equal(await page.locator('.selected-chip').count(), 0, 'no chip names the deleted file');

    const calls = spy.count('cmd_run_agent');
    await send(page, 'rename it to notice.docx');
    await page.waitForFunction((text) => [...document.querySelectorAll('[data-testid=messages] .message .bubble')].pop()?.innerText === text,
      kSelectFirst);
    assert.equal(spy.count('cmd_run_agent'), calls, 'neither selected nor shown: nothing to rename, the agent is not asked');
    await page.fill('.composer-input', '');

    await go('files');
    assert.equal(await page.locator(`.file-card[data-file-id="${docx.id}"]`).count(), 0);
    assert.equal(await page.locator('.file-card.selected').count(), 0);
    await noControls('files after the delete');
  });
});
