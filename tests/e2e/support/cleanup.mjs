// What the browser suites leave behind otherwise: their folders under the system's temporary
// folder (os.tmpdir(), so TMPDIR decides), the test hosts and fake AI services they start, and
// browsers a failed test never closed. Each is recorded when made; a suite ends with
// `after(cleanUp)`, which ends what still runs and removes the folders whether its tests passed
// or not. Whatever a hook never reached (a crash, a cancelled run) goes as the process exits.
import fs from 'node:fs';

const folders = [];
const processes = new Set();
const browsers = new Set();

export function ownFolder(dir) {
  folders.push(dir);
  return dir;
}

export function ownProcess(child) {
  processes.add(child);
  child.once('exit', () => processes.delete(child));
  return child;
}

export function ownBrowser(context) {
  browsers.add(context);
  context.once('close', () => browsers.delete(context));
  return context;
}

const running = (child) => child.exitCode === null && child.signalCode === null;

function removeFolders() {
  // The newest first: a folder made inside an older one goes before it.
  for (const dir of folders.splice(0).reverse()) {
    try {
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
    } catch (error) {
      console.warn(`# could not remove ${dir}: ${error.message}`);
    }
  }
}

// Browsers first (their pages talk to the hosts), then the processes, then the folders they wrote.
export async function cleanUp() {
  for (const context of [...browsers]) {
    await context.close().catch((error) => console.warn(`# could not close a browser: ${error.message}`));
  }
  browsers.clear();
  await Promise.all([...processes].filter(running).map((child) => new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  })));
  processes.clear();
  removeFolders();
}

// Nothing can be awaited here: what still runs is killed, and playwright kills its own browsers.
process.on('exit', () => {
  for (const child of processes) if (running(child)) child.kill('SIGKILL');
  removeFolders();
});
