// Large text and narrow windows: every view at 200% zoom (a 1024x600 or 1280x800 window shows
// half as many CSS pixels each way) and at 320 CSS pixels wide reflows without sideways scrolling,
// and AI Search keeps its composer in the window, also under a notice. Screenshots of every view
// at each size go to test-output.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { launchBrowser, missingPrerequisite, openPage, screenshot } from './support/host.mjs';
import { fakeAiMissing } from './support/fake_ai.mjs';
import { prepareLibrary, startAiWorld } from './support/ai_world.mjs';
import { ask, openChat } from './support/chat.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = missingPrerequisite() || fakeAiMissing();

const kViews = ['main', 'chat', 'files', 'folders', 'categories', 'activity', 'settings'];
const kSizes = [
  { name: '1280x800', width: 1280, height: 800 },
  { name: '1024x600', width: 1024, height: 600 },
  { name: '1280x800-200pct', width: 640, height: 400 },
  { name: '1024x600-200pct', width: 512, height: 300 },
  { name: '320px', width: 320, height: 640 },
];

// How the page fits: whether it scrolls sideways (and what sticks out), and where the composer is.
function fit() {
  const root = document.documentElement;
  const width = root.clientWidth;
  const outside = [...document.querySelectorAll('.app-shell *')]
    .filter((el) => {
      const box = el.getBoundingClientRect();
      return box.width > 0 && box.right > width + 1 && !el.closest('.visually-hidden, .sidebar-label');
    })
    .slice(0, 3)
    .map((el) => `${el.tagName.toLowerCase()}.${el.className} right=${Math.round(el.getBoundingClientRect().right)}`);
  const composer = document.querySelector('.chat-view .composer-input');
  const send = document.querySelector('.chat-view .composer-row .btn');
  const inView = (el) => {
    if (!el) return null;
    const box = el.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight + 0.5 && box.left >= 0 && box.right <= width + 0.5;
  };
  return { sideways: root.scrollWidth > width, outside, composer: inView(composer), send: inView(send) };
}

describe('every view at 200% zoom and at 320 px', { skip }, () => {
  let world;
  let browser;
  let page;

  before(async () => {
    world = await startAiWorld();
    await prepareLibrary(world);
    browser = await launchBrowser();
    page = await openPage(browser.context, world.host);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // A conversation with an answer, so AI Search shows messages.
    await openChat(page);
    await ask(page, 'hello');
  });

  after(async () => {
    await browser?.close();
    await world?.stop();
  });

  const go = async (view) => {
    await page.locator(`.sidebar [data-view-id=${view}]`).click();
    await page.mouse.move(0, 0);
    await page.waitForSelector(view === 'chat' ? '[data-testid=chat-view]' : `.app-shell[data-view=${view}]`);
  };

  test('no view scrolls sideways and the composer with its Send button stays in the window', async () => {
    const faults = [];
    for (const size of kSizes) {
      await page.setViewportSize({ width: size.width, height: size.height });
      for (const view of kViews) {
        await go(view);
        const found = await page.evaluate(fit);
        if (found.sideways) faults.push(`${view} at ${size.name} scrolls sideways: ${found.outside.join('; ')}`);
        if (view === 'chat' && !(found.composer && found.send)) faults.push(`the composer at ${size.name} is out of view`);
        await screenshot(page, `reflow-${view}-${size.name}`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.deepEqual(faults, []);
  });

  test('a notice above AI Search does not push the composer off the window', async () => {
    // Every load of the files fails until told otherwise: the shell shows its notice on every view.
    let failing = true;
    await page.route('**/*', async (route) => {
      const body = route.request().postData();
      if (!failing || !body || !body.includes('"cmd_list_library_files"')) return route.continue();
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'database is locked' }) });
    });
    await go('files');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.locator('[data-testid=load-error]').waitFor();
    const faults = [];
    for (const size of kSizes) {
      await page.setViewportSize({ width: size.width, height: size.height });
      await go('chat');
      await page.locator('[data-testid=load-error]').waitFor();
      const found = await page.evaluate(fit);
      if (!(found.composer && found.send)) faults.push(`the composer at ${size.name} is pushed out of view`);
      if (found.sideways) faults.push(`AI Search at ${size.name} scrolls sideways: ${found.outside.join('; ')}`);
      await screenshot(page, `reflow-chat-notice-${size.name}`);
    }
    failing = false;
    await page.unroute('**/*');
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('[data-testid=load-error]').getByRole('button', { name: 'Retry' }).click();
    await page.locator('[data-testid=load-error]').waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
  });

  test('at 320 px the saved conversations fold under their toggle', async () => {
    await page.setViewportSize({ width: 320, height: 640 });
    await go('chat');
    const toggle = page.getByRole('button', { name: 'Saved conversations' });
    assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
    assert.equal(await page.locator('.conversation-pane input[type=search]').isVisible(), false);
    await toggle.click();
    assert.equal(await page.locator('.conversation-pane input[type=search]').isVisible(), true);
    assert.equal((await page.evaluate(fit)).sideways, false);
    await toggle.click();
    await page.setViewportSize({ width: 1280, height: 800 });
    assert.equal(await toggle.isVisible(), false, 'a wide window lists them beside the chat');
  });
});
