// The AI Search view on a fixture library: what it does before the agent is asked, the selection
// chips, and the conversation texts it shows.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { TestHost, launchBrowser, missingPrerequisite, openPage, seededDataHome, tempDir } from './support/host.mjs';
import { fixtureSql, libraryFixture } from './support/fixture.mjs';
import { IpcSpy, roundTrip } from './support/ipc.mjs';
import { bubbleTexts, kGreeting, openChat, send } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();

describe('AI Search before the agent is asked', { skip }, () => {
  let host;
  let browser;
  let page;
  let spy;

  before(async () => {
    const fx = libraryFixture(tempDir('chat'));
    for (const folder of fx.folders) fs.mkdirSync(folder, { recursive: true });
    host = await TestHost.start(await seededDataHome(fixtureSql(fx)));
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
    spy = await IpcSpy.attach(page);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('a new conversation is the greeting alone, with the header and composer texts', async () => {
    await openChat(page);
    assert.deepEqual(await bubbleTexts(page), [kGreeting]);
    assert.equal(await page.locator('.chat-header h1').innerText(), 'AI Assistant');
    assert.equal(await page.locator('.chat-header .section-subtitle').innerText(),
      'Ask anything about your files — search, organize, analyze');
    assert.equal(await page.locator('.chat-title').getAttribute('placeholder'), 'Give this conversation a title');
    assert.equal(await page.locator('.composer-input').getAttribute('placeholder'),
      'Ask anything: "show me last 5 invoices", "move all receipts to /Documents/Finance"...');
    assert.equal(await page.locator('.chat-composer button', { hasText: 'Send' }).isDisabled(), true);
    await page.fill('.composer-input', '   ');
    assert.equal(await page.locator('.chat-composer button', { hasText: 'Send' }).isDisabled(), true);
    await page.keyboard.press('Enter');
    assert.deepEqual(await bubbleTexts(page), [kGreeting]);
    assert.equal(await page.locator('.conversation-pane > .btn').innerText(), 'New chat');
    assert.equal(await page.locator('.conversation-pane input').getAttribute('placeholder'), 'Search conversations...');
  });

  test('a file reference with nothing shown or selected asks for a file, calls nothing and saves nothing', async () => {
    await openChat(page);
    const before = spy.calls.length;
    await send(page, 'please delete this file');
    assert.deepEqual(await bubbleTexts(page),
      [kGreeting, 'Show or select a file first, then ask me to move, rename, or delete it.']);
    assert.equal(await page.locator('.composer-input').inputValue(), 'please delete this file', 'the input stays');
    // Anything the reply set off has gone out by the end of one more call; a save waiting for
    // its turn would show in the status line.
    await roundTrip(page);
    const cmds = spy.calls.slice(before).map((c) => c.cmd);
    assert.deepEqual(cmds.filter((c) => c === 'cmd_run_agent' || c === 'cmd_save_conversation'), []);
    assert.equal(await page.locator('[data-testid=chat-status]').innerText(), '');
    await page.fill('.composer-input', '');
  });

  test('selected files become chips in selection order, and the placeholder speaks of them', async () => {
    await page.click('.sidebar [data-view-id=files]');
    await page.locator('.file-card', { hasText: 'northwind-invoice.pdf' }).click();
    await page.locator('.file-card', { hasText: 'service-agreement.docx' }).click();
    await openChat(page);
    const chips = page.locator('.selected-chip');
    assert.deepEqual(await chips.allInnerTexts(), ['File 1\nnorthwind-invoice.pdf', 'File 2\nservice-agreement.docx']);
    assert.deepEqual(await chips.evaluateAll((els) => els.map((e) => e.classList.contains('last'))), [false, true]);
    assert.equal(await page.locator('.composer-input').getAttribute('placeholder'),
      'Ask about the selected files, for example "move them to /Documents/Finance"...');
    await page.getByRole('button', { name: 'Remove northwind-invoice.pdf from selected files' }).click();
    assert.deepEqual(await chips.allInnerTexts(), ['Selected file\nservice-agreement.docx']);
    assert.equal(await page.locator('.composer-input').getAttribute('placeholder'),
      'Ask anything: "show me last 5 invoices", "move all receipts to /Documents/Finance"...');
    await page.getByRole('button', { name: 'Remove service-agreement.docx from selected files' }).click();
    assert.equal(await chips.count(), 0);
    assert.deepEqual(page.errors, []);
  });
});
