// The page at scale, in Debian's Chromium through playwright-core, against quelvora-test-host on
// generated libraries of classified files (text and embedding stored as classification leaves
// them). Per library size and run, on a fresh page:
//   - first load: from the page's address to the dashboard with its figures;
//   - the file browser: from the "Files indexed" tile to its cards drawn;
//   - a category chosen in the filter, then "All Categories" again: until the cards are drawn;
//   - a card selected (these three timed inside the page, from the click to the frame showing it);
//   - a screen of scrolling in the file browser, per step;
//   - the page's JS heap after a full collection, with the file browser shown;
//   - beside them, in the same page: the fetch and parse of the list the page keeps
//     (cmd_list_library_files) and of the full list (cmd_get_files, what the page kept before);
//   - the test host's peak resident memory.
// Figures: median of the runs with the least and the most in brackets.
// usage: node bench/page_bench.mjs [--files 10000,100000] [--runs 3] [--text-chars 4000]
//        [--embedding-dims 1536]; QUELVORA_BUILD_DIR names the build with quelvora-test-host.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { TestHost, launchBrowser, seededDataHome, tempDir } from '../tests/e2e/support/host.mjs';
import { largeLibrarySql } from '../tests/e2e/support/large_library.mjs';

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

async function timed(fn) {
  const began = performance.now();
  await fn();
  return performance.now() - began;
}

// Waits, frame by frame, until the drawn cards cover the visible part of the grid.
function cardsDrawn(page) {
  return page.waitForFunction(() => {
    const grid = document.querySelector('.file-list');
    const cards = grid ? grid.querySelectorAll('.file-card') : [];
    if (cards.length === 0) return false;
    const g = grid.getBoundingClientRect();
    const top = Math.max(g.top, 0);
    const bottom = Math.min(g.bottom, window.innerHeight);
    return bottom <= top || (cards[0].getBoundingClientRect().top <= top + 1
      && cards[cards.length - 1].getBoundingClientRect().bottom >= bottom - 1);
  }, null, { polling: 'raf', timeout: 600000 });
}

function hostPeakMiB(host) {
  const status = fs.readFileSync(`/proc/${host.child.pid}/status`, 'utf8');
  const kb = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
  return kb / 1024;
}

async function oneRun(browser, host, n) {
  const page = await browser.context.newPage();
  const cdp = await browser.context.newCDPSession(page);
  const r = {};
  r.firstLoad = await timed(async () => {
    await page.goto(host.url);
    await page.waitForSelector('.app-shell[data-first-load=done]', { timeout: 600000 });
    await page.waitForSelector('[data-testid=dashboard-view]', { timeout: 600000 });
  });
  // Where the first load's time went: the list's request (the largest answer) waiting on the
  // host, then arriving, then everything after it until the dashboard showed.
  const split = await page.evaluate(() => {
    const now = performance.now();
    const list = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/ipc'))
      .sort((a, b) => b.encodedBodySize - a.encodedBodySize)[0];
    return list ? { host: list.responseStart - list.requestStart, receive: list.responseEnd - list.responseStart,
      after: now - list.responseEnd, before: list.requestStart } : null;
  });
  Object.assign(r, { beforeList: split?.before ?? NaN, listHost: split?.host ?? NaN,
    listReceive: split?.receive ?? NaN, afterList: split?.after ?? NaN });
  const shown = await page.locator('[data-figure="Indexed files"] .figure-value').innerText();
  if (Number(shown) <= 0) throw new Error(`the dashboard shows ${shown} files`);
  r.files = await timed(async () => {
    await page.click('[data-tile="Files indexed"]');
    await cardsDrawn(page);
  });
  r.cards = await page.locator('.file-card').count();
  // Clicks in the page and times, in the page, until `done` holds and the cards are drawn, so
  // that the driver's own round trips are not counted.
  const clickUntil = (clicks, done) => page.evaluate(async ({ clicks, done }) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const drawn = () => {
      const grid = document.querySelector('.file-list');
      const cards = grid ? grid.querySelectorAll('.file-card') : [];
      if (cards.length === 0) return false;
      const g = grid.getBoundingClientRect();
      const top = Math.max(g.top, 0);
      const bottom = Math.min(g.bottom, window.innerHeight);
      return bottom <= top || (cards[0].getBoundingClientRect().top <= top + 1
        && cards[cards.length - 1].getBoundingClientRect().bottom >= bottom - 1);
    };
    const began = performance.now();
    // A page that never shows what is awaited ends the benchmark instead of holding it forever.
    const waited = () => {
      if (performance.now() - began > 300000) throw new Error(`never shown: ${JSON.stringify(done)}`);
    };
    for (const selector of clicks) {
      let el = document.querySelector(selector);
      while (!el) {
        waited();
        await frame();
        el = document.querySelector(selector);
      }
      el.click();
    }
    // done: {selector, text}: that element reads text; {selector}: that element is there.
    const holds = () => {
      const el = document.querySelector(done.selector);
      return el !== null && (done.text === undefined || el.textContent === done.text);
    };
    while (!(holds() && drawn())) {
      waited();
      await frame();
    }
    return performance.now() - began;
  }, { clicks, done });
  const label = '[data-testid=category-filter] span:nth-child(2)';
  r.category = await clickUntil(['[data-testid=category-filter]', '.dropdown-item[data-option=contract]'],
    { selector: label, text: 'Contract' });
  r.allAgain = await clickUntil(['[data-testid=category-filter]', '.dropdown-item[data-option=""]'],
    { selector: label, text: 'All Categories' });
  r.select = await clickUntil(['.file-card'], { selector: '.file-card.selected' });
  r.scrollStep = await page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const steps = 20;
    const began = performance.now();
    for (let i = 0; i < steps; i += 1) {
      window.scrollBy(0, window.innerHeight);
      await frame();
      await frame();
    }
    return (performance.now() - began) / steps;
  });
  await cdp.send('HeapProfiler.collectGarbage');
  r.heapMiB = (await cdp.send('Runtime.getHeapUsage')).usedSize / (1024 * 1024);
  const fetchAndParse = (cmd) => page.evaluate(async ({ cmd, token }) => {
    const began = performance.now();
    const response = await fetch('/ipc', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quelvora-Token': token },
      body: JSON.stringify({ cmd, args: {} }),
    });
    const answer = await response.json();
    return { ms: performance.now() - began, count: answer.value.length };
  }, { cmd, token: host.token });
  r.leanList = (await fetchAndParse('cmd_list_library_files')).ms;
  r.fullList = n <= 20000 ? (await fetchAndParse('cmd_get_files')).ms : NaN;
  r.errors = page.errors ?? [];
  await cdp.detach();
  await page.close();
  return r;
}

async function main() {
  const o = options();
  for (const n of o.files) {
    const folder = path.join(tempDir('page-bench'), 'docs');
    fs.mkdirSync(folder, { recursive: true });
    const began = performance.now();
    const dataHome = await seededDataHome(largeLibrarySql({
      folder, files: n, textChars: o.textChars, embeddingDims: o.embeddingDims,
    }));
    const made = (performance.now() - began) / 1000;
    const host = await TestHost.start(dataHome);
    const browser = await launchBrowser();
    const runs = [];
    try {
      for (let i = 0; i < o.runs; i += 1) runs.push(await oneRun(browser, host, n));
    } finally {
      await browser.close();
    }
    const peak = hostPeakMiB(host);
    await host.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
    const col = (key, unit, digits) => figure(runs.map((r) => r[key]), unit, digits);
    console.log(`\n${n} files (${o.textChars} characters of text, ${o.embeddingDims}-number embedding each; library made in ${made.toFixed(0)} s), ${o.runs} runs`);
    console.log(`  first load to the dashboard:       ${col('firstLoad')}`);
    console.log(`    page start to the list's request: ${col('beforeList')}`);
    console.log(`    the list's request in the host:   ${col('listHost')}`);
    console.log(`    the list's answer arriving:       ${col('listReceive')}`);
    console.log(`    after it to the dashboard:        ${col('afterList')}`);
    console.log(`  file browser shown:                ${col('files')} (${runs[0].cards} cards drawn)`);
    console.log(`  a category chosen:                 ${col('category')}`);
    console.log(`  "All Categories" again:            ${col('allAgain')}`);
    console.log(`  a card selected:                   ${col('select')}`);
    console.log(`  a screen of scrolling:             ${col('scrollStep', 'ms', 1)}`);
    console.log(`  JS heap (file browser shown):      ${col('heapMiB', 'MiB', 1)}`);
    console.log(`  peer, fetch + parse, page's list:  ${col('leanList')}`);
    if (runs.every((r) => !Number.isNaN(r.fullList))) {
      console.log(`  peer, fetch + parse, full list:    ${col('fullList')}`);
    }
    console.log(`  test host peak memory:             ${peak.toFixed(0)} MiB`);
    const errors = runs.flatMap((r) => r.errors);
    if (errors.length > 0) console.log(`  page errors: ${errors.join('; ')}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
