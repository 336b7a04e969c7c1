// Starts quelvora-test-host on a private data folder and drives it: IPC, the dialog queue, a
// headless Chromium on a fresh profile, screenshots.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { ownBrowser, ownFolder, ownProcess } from './cleanup.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../../..');
const buildDir = process.env.QUELVORA_BUILD_DIR ?? path.join(repoRoot, 'build/debug');
export const hostBinary = path.join(buildDir, 'quelvora-test-host');
export const chromiumPath = '/usr/bin/chromium';
export const outputDir = path.join(repoRoot, 'test-output');

// A reason to skip browser tests, or false when everything they need is present.
export function missingPrerequisite() {
  if (!fs.existsSync(hostBinary)) return `quelvora-test-host not built (looked for ${hostBinary})`;
  if (!fs.existsSync(chromiumPath)) return `${chromiumPath} is not installed`;
  return false;
}

// Removed by cleanUp (support/cleanup.mjs) with everything in it.
export function tempDir(prefix) {
  return ownFolder(fs.mkdtempSync(path.join(os.tmpdir(), `qv-e2e-${prefix}-`)));
}

const kNotAvailable = /is not available yet$/;
export const notAvailable = (text) => typeof text === 'string' && kNotAvailable.test(text);

export class TestHost {
  // options.aiBaseUrl: the AI service the back end talks to (the tests' fake).
  static async start(dataHome, options = {}) {
    const args = ['--port', '0'];
    if (options.aiBaseUrl) args.push('--ai-base-url', options.aiBaseUrl);
    const child = ownProcess(spawn(hostBinary, args, {
      env: { ...process.env, XDG_DATA_HOME: dataHome, ASAN_OPTIONS: 'detect_leaks=0' },
      stdio: ['ignore', 'pipe', 'pipe'],
    }));
    const stderr = [];
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    const url = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.on('line', (line) => {
        const m = /^QUELVORA_TEST_HOST (\S+)$/.exec(line);
        if (m) resolve(m[1]);
      });
      child.once('exit', (code) => reject(new Error(`test host ended (${code}) before it was ready:\n${Buffer.concat(stderr)}`)));
    });
    return new TestHost(child, url, dataHome, stderr);
  }

  constructor(child, url, dataHome, stderr) {
    this.child = child;
    this.url = url;
    this.dataHome = dataHome;
    this.stderr = stderr;
    const address = new URL(url);
    this.origin = address.origin;
    this.token = address.searchParams.get('token');
  }

  get dbPath() {
    return path.join(this.dataHome, 'app.quelvora', 'ostrevane.db');
  }

  async post(route, body) {
    const response = await fetch(`${this.origin}${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quelvora-Token': this.token },
      body: JSON.stringify(body),
    });
    return response.json().catch(() => null);
  }

  // {ok, value} or {ok: false, error} exactly as the page receives them.
  ipc(cmd, args = {}) {
    return this.post('/ipc', { cmd, args });
  }

  queueDialog(paths) {
    return this.post('/test/dialog', { paths });
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await ended;
  }
}

// A data folder whose database already holds the given statements: the host creates the schema
// on a first start, then the statements go in while it is stopped.
export async function seededDataHome(sql) {
  const dataHome = tempDir('data');
  const first = await TestHost.start(dataHome);
  const dbPath = first.dbPath;
  await first.stop();
  execFileSync('sqlite3', [dbPath], { input: sql });
  return dataHome;
}

const kChromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

// A browser on a fresh profile. Pages record uncaught errors and dialogs they raised. The page
// shows times in local time: the browser's zone is UTC unless options.timezoneId names another,
// and its locale (dates, digit grouping) is en-US unless options.locale names another.
export async function launchBrowser(options = {}) {
  const profile = tempDir('profile');
  const context = ownBrowser(await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: kChromiumFlags,
    viewport: { width: 1280, height: 800 },
    colorScheme: options.colorScheme ?? 'dark',
    timezoneId: options.timezoneId ?? 'UTC',
    locale: options.locale ?? 'en-US',
  }));
  return { context, profile, close: () => context.close() };
}

const kVendorFiles = {
  'preact.mjs': 'preact/dist/preact.module.js',
  'hooks.mjs': 'preact/hooks/dist/hooks.module.js',
  'htm.mjs': 'htm/dist/htm.module.js',
};

// Until the host embeds the vendor modules, the page's own tests still run: the browser gets them
// from ui/node_modules, and assets.test.mjs reports the missing embedding.
async function vendorFallback(context, host) {
  if (context.vendorChecked) return;
  context.vendorChecked = true;
  const response = await fetch(`${host.origin}/vendor/preact.mjs`);
  if (response.ok) return;
  console.warn('# vendor modules are not served by the test host; serving them from ui/node_modules');
  await context.route('**/vendor/*.mjs', async (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    const file = kVendorFiles[name];
    if (!file) return route.continue();
    let body = fs.readFileSync(path.join(repoRoot, 'ui/node_modules', file), 'utf8');
    if (name === 'hooks.mjs') body = body.replace('from"preact"', 'from"./preact.mjs"');
    return route.fulfill({ status: 200, contentType: 'text/javascript', body });
  });
}

export async function openPage(context, host) {
  await vendorFallback(context, host);
  const page = context.pages()[0] ?? (await context.newPage());
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error.message));
  await page.goto(host.url);
  await page.waitForSelector('.app-shell[data-first-load=done]');
  return page;
}

// Answers the next dialog and resolves with its message.
export function nextDialog(page, accept = true) {
  return new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      const message = dialog.message();
      if (accept) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

// Accepts every dialog until stopped; waitFor(n) resolves once n dialogs have come.
export function acceptDialogs(page) {
  const messages = [];
  const waiters = [];
  const onDialog = async (dialog) => {
    messages.push(dialog.message());
    await dialog.accept();
    for (const w of waiters.filter((x) => messages.length >= x.n)) w.resolve(messages.slice());
  };
  page.on('dialog', onDialog);
  return {
    messages,
    waitFor: (n) => (messages.length >= n ? Promise.resolve(messages.slice())
      : new Promise((resolve) => waiters.push({ n, resolve }))),
    stop: () => page.off('dialog', onDialog),
  };
}

export async function screenshot(page, name) {
  fs.mkdirSync(outputDir, { recursive: true });
  await page.mouse.move(1000, 780);
  await page.screenshot({ path: path.join(outputDir, `ui-${name}.png`) });
}
