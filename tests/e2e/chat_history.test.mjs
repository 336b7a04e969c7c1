// Saved conversations in the AI Search view against the real conversation history: autosave timing
// on the page's clock, saves still in flight when the user moves on, reopening, searching and
// deleting.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import {
  TestHost, acceptDialogs, launchBrowser, missingPrerequisite, nextDialog, openPage, seededDataHome, tempDir,
} from './support/host.mjs';
import { fixtureSql, libraryFixture } from './support/fixture.mjs';
import { IpcSpy, nextAnswer, roundTrip } from './support/ipc.mjs';
import { missingCommands, kProbes } from './support/ai_world.mjs';
import { bubbleTexts, kGreeting, lastAgentQuery, openChat, send } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite();
const kIsoTime = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

async function fixtureHost() {
  const fx = libraryFixture(tempDir('history'));
  for (const folder of fx.folders) fs.mkdirSync(folder, { recursive: true });
  const host = await TestHost.start(await seededDataHome(fixtureSql(fx)));
  const missing = await missingCommands(host, [kProbes.list, kProbes.load, kProbes.remove,
    ['cmd_save_conversation', { payload: { messages: [] } }]]);
  return { host, missing };
}

// Sends one message and waits for the agent's reply (here an error: no key is set).
async function exchange(page, text) {
  const n = (await bubbleTexts(page)).length;
  await send(page, text);
  await page.waitForFunction((count) => document.querySelectorAll('[data-testid=messages] .message:not(.thinking)').length >= count + 2
    && !document.querySelector('[data-testid=thinking]'), n);
}

const statusText = (page) => page.locator('[data-testid=chat-status]').innerText();

describe('autosave on the page clock', { skip }, () => {
  let host;
  let browser;
  let page;
  let spy;
  let missing = [];

  before(async () => {
    ({ host, missing } = await fixtureHost());
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
    spy = await IpcSpy.attach(page);
    await page.clock.install();
    // Installed, the clock still runs on its own; paused, only runFor moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    await openChat(page);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('a change is saved 300 ms after the last change; typing a title restarts the wait', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);
    await exchange(page, 'find invoices from march');
    await page.clock.runFor(250);
    assert.equal(spy.count('cmd_save_conversation'), 0, 'not before 300 ms');
    assert.equal(await statusText(page), 'Auto-saving to history…');
    const saved = spy.next('cmd_save_conversation');
    await page.clock.runFor(100);
    const first = await saved;
    const { payload } = first.args;
    assert.deepEqual(Object.keys(payload), ['messages'], 'a new conversation sends neither id nor title');
    assert.deepEqual(payload.messages.map((m) => [m.role, m.text]),
      [['assistant', kGreeting], ['user', 'find invoices from march'], ['assistant', (await bubbleTexts(page))[2]]]);
    for (const m of payload.messages) assert.match(m.timestamp, kIsoTime);
    await page.waitForFunction(() => document.querySelector('[data-testid=chat-status]').textContent === 'Conversation saved.');
    const summary = (await host.ipc('cmd_list_conversations', {})).value[0];
    assert.equal(await page.locator('.chat-title').inputValue(), summary.title, 'an untitled conversation takes the saved title');
    assert.equal(await page.locator('.chat-title').getAttribute('placeholder'), 'Conversation title');
    assert.equal(await page.locator('.conversation-row.active').getAttribute('data-conversation-id'), summary.id);
    await page.clock.runFor(3100);
    assert.equal(await statusText(page), '', 'a success disappears after 3 seconds');

    await page.locator('.chat-title').fill('');
    for (const ch of 'March') {
      await page.locator('.chat-title').press(ch === ch.toUpperCase() ? `Shift+${ch}` : ch);
      await page.clock.runFor(200);
    }
    assert.equal(spy.count('cmd_save_conversation'), 1, 'keystrokes 200 ms apart keep postponing the save');
    await page.clock.runFor(50);
    assert.equal(spy.count('cmd_save_conversation'), 1);
    const again = spy.next('cmd_save_conversation');
    await page.clock.runFor(100);
    const second = (await again).args.payload;
    assert.equal(second.conversation_id, summary.id);
    assert.equal(second.title, 'March');
    assert.equal(second.messages.length, 3);
    await page.waitForFunction(() => document.querySelector('[data-testid=chat-status]').textContent === 'Conversation saved.');
    assert.equal((await host.ipc('cmd_list_conversations', {})).value.length, 1, 'saved again under the same id');
  });

  test('a conversation without a user text is never saved', async () => {
    const dialogs = acceptDialogs(page);
    await page.click('.conversation-pane > .btn');
    dialogs.stop();
    const before = spy.count('cmd_save_conversation');
    await send(page, 'rename it');
    await page.clock.runFor(1000);
    assert.deepEqual(await bubbleTexts(page), [kGreeting, 'Show or select a file first, then ask me to move, rename, or delete it.']);
    assert.equal(spy.count('cmd_save_conversation'), before);
    assert.equal(await statusText(page), '');
  });
});

describe('saved conversations', { skip }, () => {
  let host;
  let browser;
  let page;
  let spy;
  let missing = [];
  let files = [];

  const saveDirect = async (payload) => {
    const answer = await host.ipc('cmd_save_conversation', { payload });
    assert.ok(answer.ok, answer.error);
    return answer.value;
  };
  const listed = async () => (await host.ipc('cmd_list_conversations', {})).value.map((c) => c.id);
  const rowIds = () => page.locator('.conversation-row').evaluateAll((els) => els.map((e) => e.dataset.conversationId));
  const activeRow = () => page.locator('.conversation-row.active').evaluateAll((els) => els.map((e) => e.dataset.conversationId));
  const row = (id) => page.locator(`.conversation-row[data-conversation-id="${id}"]`);
  // Leaves the view and comes back: a fresh view that lists the saved conversations again.
  const reenter = async () => {
    await page.click('.sidebar [data-view-id=files]');
    await openChat(page);
    await page.waitForFunction(() => document.querySelector('.conversation-rows').getAttribute('aria-busy') === 'false');
  };

  before(async () => {
    ({ host, missing } = await fixtureHost());
    files = (await host.ipc('cmd_get_all_files', {})).value;
    browser = await launchBrowser();
    page = await openPage(browser.context, host);
    spy = await IpcSpy.attach(page);
    // It runs on its own; settled() moves it on at once past the page's short waits.
    await page.clock.install();
  });

  // What the page does after an answer: the calls that answer set off, the saves waiting their
  // turn (the clock moved past them), and the answers of both.
  const settled = async () => {
    await roundTrip(page);
    await page.clock.runFor(1000);
    await roundTrip(page);
  };

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('reopening a conversation restores its messages, results and shown file; the search filters the list', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);
    const acme = files.find((f) => f.filename === 'acme-invoice-2024-03.pdf');
    const search = { action_type: 'search', description: 'Find invoices', search_query: 'invoice', apply_keyword_filter: true,
      file_operations: [], filters: null, response_text: 'Found invoices matching your query.', context_file_ids: null };
    const invoices = await saveDirect({ title: 'Find Invoices', messages: [
      { role: 'user', text: 'show me the invoices from march', timestamp: '2024-03-14T09:30:00.000Z' },
      { role: 'assistant', text: 'Found invoices matching your query.', timestamp: '2024-03-14T09:30:02.000Z', action: search, searchResults: [acme] },
    ] });
    const plans = await saveDirect({ title: 'Invoices', messages: [
      { role: 'user', text: 'april plans only', timestamp: '2024-04-01T10:00:00.000Z' },
    ] });
    await reenter();
    assert.deepEqual((await rowIds()).sort(), [invoices.id, plans.id].sort());
    assert.equal(await row(invoices.id).locator('.conversation-title').innerText(), 'Find Invoices');
    assert.equal(await row(invoices.id).locator('.conversation-delete').getAttribute('title'), 'Delete Find Invoices');

    await page.fill('.conversation-pane input', 'inv march');
    assert.deepEqual(await rowIds(), [invoices.id]);
    await page.fill('.conversation-pane input', 'inv zebra');
    assert.equal(await page.locator('.conversation-empty').innerText(), 'No conversations match "inv zebra".');
    await page.fill('.conversation-pane input', '');

    const loaded = spy.next('cmd_load_conversation');
    await row(invoices.id).click();
    assert.equal((await loaded).args.conversationId, invoices.id);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=messages] .message').length === 2);
    assert.deepEqual(await bubbleTexts(page), ['show me the invoices from march', 'Found invoices matching your query.']);
    assert.equal(await page.locator('.chat-title').inputValue(), 'Find Invoices');
    assert.deepEqual(await activeRow(), [invoices.id]);
    assert.equal(await page.locator('.result-toggle').innerText(), 'View 1 file: acme-invoice-2024-03.pdf');

    // The reopened search is the context of the next request.
    await send(page, 'what is the total?');
    await page.waitForFunction(() => !document.querySelector('[data-testid=thinking]'));
    const query = lastAgentQuery(spy);
    assert.ok(query.includes(`Previous search returned: [${acme.id}, ${acme.path}]`), query);
    assert.ok(query.endsWith(`\nID:${acme.id} | ${acme.filename} | path:${acme.path}`), query);
    assert.ok(query.startsWith('Conversation summary:\nRecent user messages:\n- show me the invoices from march\n\n'
      + 'Assistant replies so far:\n- Found invoices matching your query.'), query);
  });

  test('deleting the open conversation asks, removes it and starts a new one', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);
    const open = (await activeRow())[0];
    const dialog = nextDialog(page, true);
    const removed = spy.next('cmd_delete_conversation');
    await row(open).locator('.conversation-delete').click();
    assert.equal(await dialog, 'Delete "Find Invoices" from conversation history?');
    assert.equal((await removed).args.conversationId, open);
    await page.waitForFunction(() => document.querySelector('[data-testid=chat-status]').textContent === 'Deleted "Find Invoices".');
    assert.deepEqual(await bubbleTexts(page), [kGreeting]);
    assert.equal((await listed()).includes(open), false);
    await page.waitForFunction((id) => !document.querySelector(`.conversation-row[data-conversation-id="${id}"]`), open);
    assert.deepEqual(await activeRow(), []);

    // Declining deletes nothing.
    const other = (await rowIds())[0];
    const declined = nextDialog(page, false);
    await row(other).locator('.conversation-delete').click();
    assert.equal(await declined, 'Delete "Invoices" from conversation history?');
    assert.equal((await listed()).includes(other), true);
  });

  test('a save in flight when another conversation is opened does not bring its conversation back', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);
    const other = await saveDirect({ title: 'Other conversation', messages: [
      { role: 'user', text: 'the other one', timestamp: '2024-05-01T10:00:00.000Z' },
    ] });
    await reenter();
    const held = spy.hold('cmd_save_conversation');
    await exchange(page, 'a conversation whose save is slow');
    await held.answered;
    const dialog = nextDialog(page, true);
    await row(other.id).click();
    assert.equal(await dialog, 'You have unsaved changes. Open this conversation anyway?');
    await page.waitForFunction(() => document.querySelector('.chat-title').value === 'Other conversation');
    const loadsBefore = spy.count('cmd_load_conversation');
    // The late answer only refreshes the list.
    const refreshed = nextAnswer(page, 'cmd_list_conversations');
    held.release();
    await held.delivered;
    await refreshed;
    await settled();
    assert.deepEqual(await bubbleTexts(page), ['the other one'], 'the open conversation stays');
    assert.equal(await page.locator('.chat-title').inputValue(), 'Other conversation');
    assert.deepEqual(await activeRow(), [other.id]);
    assert.equal(spy.count('cmd_load_conversation'), loadsBefore, 'the slow one is not loaded over it');
    const slow = (await host.ipc('cmd_list_conversations', {})).value.find((c) => c.preview.includes('slow') || c.title.includes('slow'));
    assert.ok(slow, 'the slow save itself went through');
    await page.waitForFunction((id) => document.querySelector(`.conversation-row[data-conversation-id="${id}"]`), slow.id);
    const saves = spy.of('cmd_save_conversation').filter((c) => c.args.payload.conversation_id === slow.id);
    assert.deepEqual(saves, [], 'nothing is saved over the slow conversation');
  });

  test('a save in flight when a new chat starts leaves the new chat empty', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);
    await reenter();
    const held = spy.hold('cmd_save_conversation');
    await exchange(page, 'another slow save');
    await held.answered;
    const dialog = nextDialog(page, true);
    await page.click('.conversation-pane > .btn');
    assert.equal(await dialog, 'Start a new conversation and discard unsaved progress?');
    const savesBefore = spy.count('cmd_save_conversation');
    const released = Date.now();
    const refreshed = nextAnswer(page, 'cmd_list_conversations');
    held.release();
    await held.delivered;
    await refreshed;
    await settled();
    assert.deepEqual(await bubbleTexts(page), [kGreeting]);
    assert.equal(await page.locator('.chat-title').inputValue(), '');
    assert.equal(await page.locator('.chat-title').getAttribute('placeholder'), 'Give this conversation a title');
    assert.deepEqual(await activeRow(), []);
    assert.equal(spy.count('cmd_save_conversation'), savesBefore);
    assert.ok(spy.of('cmd_list_conversations').some((c) => c.at > released), 'the stale answer refreshes the list');
  });

  test('deleting a conversation whose save is in flight deletes it after that save', async (t) => {
    if (missing.length > 0) return t.skip(`not served yet: ${missing.join(', ')}`);
    await reenter();
    await exchange(page, 'doomed conversation');
    await page.waitForFunction(() => document.querySelector('.conversation-row.active'));
    const doomed = (await activeRow())[0];
    const held = spy.hold('cmd_save_conversation');
    await page.locator('.chat-title').fill('Doomed');
    await held.answered;
    const dialog = nextDialog(page, true);
    await row(doomed).locator('.conversation-delete').click();
    assert.match(await dialog, /^Delete ".*" from conversation history\?$/);
    await settled();
    assert.equal(spy.count('cmd_delete_conversation') > 0 && spy.of('cmd_delete_conversation').pop().args.conversationId === doomed, false,
      'the deletion waits for the save');
    const removed = spy.next('cmd_delete_conversation');
    held.release();
    assert.equal((await removed).args.conversationId, doomed);
    const refreshed = nextAnswer(page, 'cmd_list_conversations');
    await page.waitForFunction(() => /^Deleted "/.test(document.querySelector('[data-testid=chat-status]').textContent));
    assert.equal((await listed()).includes(doomed), false, 'gone for good');
    await refreshed;
    await settled();
    assert.equal((await listed()).includes(doomed), false);
    assert.deepEqual(await bubbleTexts(page), [kGreeting]);
    assert.equal(await page.locator('.chat-title').getAttribute('placeholder'), 'Give this conversation a title',
      'the view holds a new conversation, not the deleted one');
    assert.deepEqual(page.errors, []);
  });
});
