// Watches the page's IPC calls to the test host: which commands it sent with which arguments,
// and, on request, holds a command's real answer back until the test releases it.
export class IpcSpy {
  static async attach(page) {
    const spy = new IpcSpy();
    await page.route('**/ipc', (route) => spy.onRoute(route));
    return spy;
  }

  constructor() {
    this.calls = []; // {cmd, args, at}
    this.holds = new Map(); // cmd -> [{release, released}]
    this.waiters = [];
  }

  async onRoute(route) {
    let body = {};
    try {
      body = JSON.parse(route.request().postData() ?? '{}');
    } catch {
      body = {};
    }
    const call = { cmd: body.cmd, args: body.args, at: Date.now() };
    this.calls.push(call);
    for (const w of this.waiters.filter((x) => x.test(call))) w.resolve(call);
    this.waiters = this.waiters.filter((x) => !x.test(call));
    const queue = this.holds.get(body.cmd);
    const hold = queue?.shift();
    if (!hold) return route.continue();
    // The back end answers at once; only the delivery to the page waits.
    const response = await route.fetch();
    hold.arrived();
    await hold.gate;
    await route.fulfill({ response });
    hold.delivered();
  }

  // The next call of cmd reaches the page only once the returned release() is called;
  // answered resolves once the back end has answered it, delivered once the page has the answer.
  hold(cmd) {
    const entry = {};
    const answered = new Promise((r) => { entry.arrived = r; });
    const delivered = new Promise((r) => { entry.delivered = r; });
    let release;
    entry.gate = new Promise((r) => { release = r; });
    if (!this.holds.has(cmd)) this.holds.set(cmd, []);
    this.holds.get(cmd).push(entry);
    return { release, answered, delivered };
  }

  of(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  count(cmd) {
    return this.of(cmd).length;
  }

  // Resolves with the first call of cmd from now on; rejects when none comes within timeoutMs.
  next(cmd, timeoutMs = 20000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${cmd} call within ${timeoutMs} ms`)), timeoutMs);
      this.waiters.push({ test: (c) => c.cmd === cmd, resolve: (call) => { clearTimeout(timer); resolve(call); } });
    });
  }
}

// Resolves once the page has made one more call and has its answer: the calls it sent before
// have reached the spy by then, and the answers it had before have been handled.
export async function roundTrip(page) {
  await page.evaluate(() => window.quelvora.invoke('plugin:app|version', {}));
}

// Resolves with the next answer the page gets to a call of cmd, whole.
export async function nextAnswer(page, cmd, timeout = 20000) {
  const response = await page.waitForResponse((r) => {
    if (!r.url().endsWith('/ipc')) return false;
    try {
      return JSON.parse(r.request().postData() ?? '{}').cmd === cmd;
    } catch {
      return false;
    }
  }, { timeout });
  await response.finished();
  return response;
}
