// Big searches in the AI Search view, in Debian's Chromium through playwright-core, against
// quelvora-test-host and the tests' fake AI service on generated libraries of classified files
// (text and embedding stored as classification leaves them). Per library size and run, on a
// fresh page:
//   - "show all my files" (the blank query without a filter): from Enter to the reply shown;
//   - "show all invoices" (the blank query with the category filter), the same;
//   - the transcript the autosave wrote after both, and the largest save payload the page sent;
//   - the file browser opened after them: from the click to its cards drawn;
//   - the page's JS heap after a full collection;
//   - the test host's peak resident memory: after the page's first load, after each search, and
//     at the end of all runs.
// Figures: median of the runs with the least and the most in brackets.
// usage: node bench/chat_bench.mjs [--files 10000,100000] [--runs 3] [--text-chars 4000]
//        [--embedding-dims 1536]; QUELVORA_BUILD_DIR names the build with quelvora-test-host
//        and tests/fake-ai-service.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { TestHost, launchBrowser, seededDataHome, tempDir } from '../tests/e2e/support/host.mjs';
import { FakeAi } from '../tests/e2e/support/fake_ai.mjs';
import { largeLibrarySql } from '../tests/e2e/support/large_library.mjs';
import { agentContent } from '../tests/e2e/support/chat.mjs';

function options() {
  const o = { files: [10000, 100000], runs: 3, textChars: 4000, embeddingDims: 1536 };
  const argv = process.argv.slice(2);
  for (let i = 0; i + 1 < argv.length; i += 2) {
    const value = argv[i + 1];
    if (argv[i] === '--files') o.files = value.split(',').map(Number);
    if (argv[i] === '--runs') o.runs = Math.max(1, Number(value));
    if (argv[i] === '--text-chars') o.textChars = Number(value);
    if (argv[i] === '--embedding-dims') o.embeddingDims = Number(value);
  }
  return o;
}

function figure(values, unit = 'ms', digits = 0) {
  const v = [...values].sort((a, b) => a - b);
  const f = (x) => x.toFixed(digits);
  return `${f(v[Math.floor(v.length / 2)])} ${unit} (${f(v[0])}-${f(v.at(-1))})`;
}

function hostPeakMiB(host) {
  const status = fs.readFileSync(`/proc/${host.child.pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
}

const kLongWait = { timeout: 600000 };

// Sends a request whose search the fake's scripted action names; answers the time from Enter to
// the reply shown, or throws with the reply when it is an error.
async function timedSearch(page, fake, request, filters) {
  await fake.script({ content: agentContent({
    action_type: 'search', description: request, response_text: 'Here they are.', search_query: '', filters,
    apply_keyword_filter: false,
  }) });
  const count = await page.locator('[data-testid=messages] .message:not(.thinking)').count();
  await page.fill('.composer-input', request);
  const began = performance.now();
  await page.keyboard.press('Enter');
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=messages] .message:not(.thinking)').length > n + 1
    && !document.querySelector('[data-testid=thinking]'), count, kLongWait);
  const took = performance.now() - began;
  const reply = (await page.locator('[data-testid=messages] .message .bubble').allInnerTexts()).at(-1);
  if (!reply.startsWith('Here they are.')) throw new Error(`${request}: ${reply}`);
  return took;
}

async function oneRun(browser, host, fake) {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  const payloads = [];
  page.on('request', (request) => {
    const body = request.postData() ?? '';
    if (request.url().endsWith('/ipc') && body.includes('"cmd_save_conversation"')) payloads.push(body.length);
  });
  await page.goto(host.url);
  await page.waitForSelector('[data-testid=dashboard-view]', kLongWait);
  await page.click('.sidebar [data-view-id=chat]');
  await page.waitForSelector('[data-testid=chat-view]');
  const r = {};
  r.peakLoaded = hostPeakMiB(host);
  r.everything = await timedSearch(page, fake, 'show all my files', null);
  r.peakEverything = hostPeakMiB(host);
  r.invoices = await timedSearch(page, fake, 'show all invoices', { category: 'invoice' });
  r.peakInvoices = hostPeakMiB(host);
  await page.waitForFunction(() => document.querySelector('[data-testid=chat-status]')?.textContent === 'Conversation saved.',
    null, kLongWait);
  const summary = (await host.ipc('cmd_list_conversations', {})).value[0];
  r.transcriptKiB = fs.statSync(summary.file_path.replace(/\.md$/, '.json')).size / 1024;
  r.payloadKiB = Math.max(...payloads) / 1024;
  const began = performance.now();
  await page.click('.sidebar [data-view-id=files]');
  await page.waitForSelector('.file-list .file-card', kLongWait);
  r.files = performance.now() - began;
  await cdp.send('HeapProfiler.collectGarbage');
  r.heapMiB = (await cdp.send('Runtime.getHeapUsage')).usedSize / (1024 * 1024);
  await host.ipc('cmd_delete_conversation', { conversationId: summary.id });
  r.errors = page.errors ?? [];
  await cdp.detach();
  await page.close();
  return r;
}

async function main() {
  const o = options();
  for (const n of o.files) {
    const folder = path.join(tempDir('chat-bench'), 'docs');
    fs.mkdirSync(folder, { recursive: true });
    const dataHome = await seededDataHome(largeLibrarySql({
      folder, files: n, textChars: o.textChars, embeddingDims: o.embeddingDims,
    }));
    const fake = await FakeAi.start();
    const host = await TestHost.start(dataHome, { aiBaseUrl: fake.baseUrl });
    await host.ipc('cmd_set_api_key', { key: 'sk-bench-key' });
    const browser = await launchBrowser();
    const runs = [];
    try {
      for (let i = 0; i < o.runs; i += 1) runs.push(await oneRun(browser, host, fake));
    } finally {
      await browser.close();
    }
    const peak = hostPeakMiB(host);
    await host.stop();
    await fake.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
    const col = (key, unit, digits) => figure(runs.map((r) => r[key]), unit, digits);
    console.log(`\n${n} files (${o.textChars} characters of text, ${o.embeddingDims}-number embedding each), ${o.runs} runs`);
    console.log(`  "show all my files", Enter to reply:  ${col('everything')}`);
    console.log(`  "show all invoices", Enter to reply:  ${col('invoices')}`);
    console.log(`  transcript after both:                ${col('transcriptKiB', 'KiB', 0)}`);
    console.log(`  largest save payload:                 ${col('payloadKiB', 'KiB', 0)}`);
    console.log(`  file browser opened after them:       ${col('files')}`);
    console.log(`  JS heap:                              ${col('heapMiB', 'MiB', 1)}`);
    console.log(`  test host peak memory:                ${peak.toFixed(0)} MiB; first run: ${runs[0].peakLoaded.toFixed(0)}`
      + ` after the first load, ${runs[0].peakEverything.toFixed(0)} after "show all my files",`
      + ` ${runs[0].peakInvoices.toFixed(0)} after "show all invoices"`);
    const errors = runs.flatMap((r) => r.errors);
    if (errors.length > 0) console.log(`  page errors: ${errors.join('; ')}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
