// The fake AI service executable, started per suite, and its control endpoints.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

import { repoRoot } from './host.mjs';

const buildDir = process.env.QUELVORA_BUILD_DIR ?? path.join(repoRoot, 'build/debug');
export const fakeBinary = path.join(buildDir, 'tests', 'fake-ai-service');
export const fakeMissing = () => (fs.existsSync(fakeBinary) ? false : `fake-ai-service not built (looked for ${fakeBinary})`);

export class FakeAi {
  static async start() {
    const child = spawn(fakeBinary, [], { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });
    const baseUrl = await new Promise((resolve, reject) => {
      const lines = readline.createInterface({ input: child.stdout });
      lines.on('line', (line) => {
        const m = /^FAKE_AI_SERVICE (\S+)$/.exec(line);
        if (m) resolve(m[1]);
      });
      child.once('exit', (code) => reject(new Error(`fake-ai-service ended (${code}) before it was ready`)));
    });
    return new FakeAi(child, baseUrl);
  }

  constructor(child, baseUrl) {
    this.child = child;
    this.baseUrl = baseUrl;
    this.origin = new URL(baseUrl).origin;
  }

  async control(route, body) {
    const response = await fetch(`${this.origin}${route}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`fake ${route}: HTTP ${response.status}`);
    return response.json().catch(() => null);
  }

  // Queues one reply; reply as the control endpoint takes it ({content}, {status, body}, delay_ms...).
  script(reply, route = '/chat/completions') {
    return this.control('/_fake/script', { path: route, ...reply });
  }

  requests() {
    return this.control('/_fake/requests');
  }

  async chatRequests() {
    return (await this.requests()).filter((r) => r.path.endsWith('/chat/completions'));
  }

  clear() {
    return this.control('/_fake/clear', {});
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const ended = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill('SIGTERM');
    await ended;
  }
}
