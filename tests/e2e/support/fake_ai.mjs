// Starts the tests' stand-in AI service (BUILD/tests/fake-ai-service) and drives its control
// endpoints. Point the back end at it with TestHost.start(dataHome, { aiBaseUrl: fake.baseUrl }).
//   const fake = await FakeAi.start();
//   await fake.script({ path: '/chat/completions', content: '{"category":"invoice"}' });
//   await fake.script({ path: '/embeddings', status: 500, body: 'down', content_type: 'text/plain' });
//   await fake.script({ delay_ms: 5000 }); await fake.script({ stall_body: true });
//   await fake.script({ abrupt_close: true });
//   const recorded = await fake.requests();  // [{method, path, headers, body}] in arrival order
//   const vector = await fake.embedding('some text');  // the default embedding of a text
//   await fake.clear(); await fake.stop();
// Script keys (all optional): path ("/chat/completions" or "/embeddings"), status, body, content
// (a chat reply holding this text), finish_reason, content_type, delay_ms, stall_body,
// abrupt_close. Without a queued reply the service answers like a model (see
// tests/support/fake_ai_service.h).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { ownProcess } from './cleanup.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '../../..');
export const buildDir = process.env.QUELVORA_BUILD_DIR ?? path.join(repoRoot, 'build/debug');
export const fakeAiBinary = path.join(buildDir, 'tests', 'fake-ai-service');

export function fakeAiMissing() {
  return fs.existsSync(fakeAiBinary) ? false : `fake-ai-service not built (looked for ${fakeAiBinary})`;
}

export class FakeAi {
  static async start() {
    const child = ownProcess(spawn(fakeAiBinary, [], {
      env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
      stdio: ['ignore', 'pipe', 'pipe'],
    }));
    const stderr = [];
    child.stderr.on('data', (chunk) => stderr.push(chunk));
    const baseUrl = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.on('line', (line) => {
        const m = /^FAKE_AI_SERVICE (\S+)$/.exec(line);
        if (m) resolve(m[1]);
      });
      child.once('exit', (code) =>
        reject(new Error(`fake-ai-service ended (${code}) before it was ready:\n${Buffer.concat(stderr)}`)));
    });
    return new FakeAi(child, baseUrl);
  }

  constructor(child, baseUrl) {
    this.child = child;
    this.baseUrl = baseUrl; // "http://127.0.0.1:PORT/v1"
    this.origin = new URL(baseUrl).origin;
  }

  async #call(method, route, body) {
    const response = await fetch(`${this.origin}${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${await response.text()}`);
    return response.json();
  }

  script(reply = {}) {
    return this.#call('POST', '/_fake/script', reply);
  }

  requests() {
    return this.#call('GET', '/_fake/requests');
  }

  clear() {
    return this.#call('POST', '/_fake/clear', {});
  }

  async embedding(text) {
    return (await this.#call('POST', '/_fake/embedding', { text })).embedding;
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await ended;
  }
}
