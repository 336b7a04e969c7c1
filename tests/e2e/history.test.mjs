// Saved conversations through the test host: save, list, load, save again, delete one, delete
// all, and a full disk in the middle of a save.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { TestHost, hostBinary, tempDir } from './support/host.mjs';
import { cleanUp } from './support/cleanup.mjs';

after(cleanUp);

const skip = fs.existsSync(hostBinary) ? false : `quelvora-test-host not built (looked for ${hostBinary})`;

const message = (role, text, timestamp) => ({ role, text, timestamp });
const value = (reply) => {
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
};
const sql = (dbPath, query) => execFileSync('sqlite3', [dbPath, query], { encoding: 'utf8' }).trim();

describe('conversation history', { skip }, () => {
  let host;
  let dir;
  let saved;

  before(async () => {
    const dataHome = tempDir('history');
    host = await TestHost.start(dataHome);
    dir = path.join(dataHome, 'app.quelvora', 'conversations');
  });

  after(async () => {
    await host?.stop();
  });

  test('a new conversation is saved, listed and loaded', async () => {
    saved = value(await host.ipc('cmd_save_conversation', {
      payload: {
        title: 'Quarterly taxes',
        messages: [
          message('user', 'Where are my tax files?', '2024-05-01T09:30:00.000Z'),
          message('assistant', 'Found 2 files.', '2024-05-01T09:30:05.250Z'),
        ],
      },
    }));
    assert.equal(saved.id, '20240501-093000-quarterly-taxes');
    assert.equal(saved.file_path, path.join(dir, `${saved.id}.md`));
    assert.equal(saved.updated_at, '2024-05-01T09:30:05.250+00:00');
    assert.deepEqual(fs.readdirSync(dir).sort(), [`${saved.id}.json`, `${saved.id}.md`]);

    assert.deepEqual(value(await host.ipc('cmd_list_conversations')), [saved]);
    const loaded = value(await host.ipc('cmd_load_conversation', { conversationId: saved.id }));
    assert.deepEqual(loaded.metadata, saved);
    assert.deepEqual(loaded.messages[1], {
      role: 'assistant', text: 'Found 2 files.', timestamp: '2024-05-01T09:30:05.250+00:00',
      action: null, searchResults: null, operationDone: null,
    });
  });

  test('the library row and the watched folder stay out of the lists', async () => {
    assert.equal(sql(host.dbPath, 'SELECT category || " " || filename FROM files'), `conversation ${saved.id}.md`);
    assert.deepEqual(value(await host.ipc('cmd_get_files')), []);
    assert.deepEqual(value(await host.ipc('cmd_get_all_files')), []);
    assert.equal(sql(host.dbPath, 'SELECT COUNT(*) FROM watched_folders'), '1');
    assert.deepEqual(value(await host.ipc('cmd_get_watched_folders')), []);
  });

  test('saving again under the same id replaces the conversation', async () => {
    const again = value(await host.ipc('cmd_save_conversation', {
      payload: {
        conversation_id: saved.id,
        messages: [
          message('user', 'Where are my tax files?', '2024-05-01T09:30:00.000Z'),
          message('assistant', 'Found 2 files.', '2024-05-01T09:30:05.250Z'),
          message('user', 'Thanks', '2024-05-02T08:00:00.000Z'),
        ],
      },
    }));
    assert.equal(again.id, saved.id);
    assert.equal(again.title, 'Find Where Are My Tax Files');
    assert.equal(again.updated_at, '2024-05-02T08:00:00+00:00');
    const list = value(await host.ipc('cmd_list_conversations'));
    assert.deepEqual(list, [again]);
    const loaded = value(await host.ipc('cmd_load_conversation', { conversationId: saved.id }));
    assert.equal(loaded.messages.length, 3);
    assert.equal(sql(host.dbPath, 'SELECT COUNT(*) FROM files'), '1');
  });

  test('deleting one and then all', async () => {
    assert.deepEqual(await host.ipc('cmd_delete_conversation', { conversationId: saved.id }), { ok: true, value: null });
    assert.deepEqual(value(await host.ipc('cmd_list_conversations')), []);
    assert.deepEqual(await host.ipc('cmd_load_conversation', { conversationId: saved.id }),
      { ok: false, error: 'Conversation not found' });
    assert.deepEqual(await host.ipc('cmd_delete_conversation', { conversationId: '../x' }),
      { ok: false, error: 'Conversation not found' });
    assert.equal(sql(host.dbPath, 'SELECT COUNT(*) FROM files'), '0');

    for (const text of ['first chat', 'second chat']) {
      value(await host.ipc('cmd_save_conversation', { payload: { messages: [message('user', text, '2024-06-01T10:00:00Z')] } }));
    }
    fs.writeFileSync(path.join(dir, 'notes.txt'), 'stays');
    assert.equal(value(await host.ipc('cmd_list_conversations')).length, 2);
    assert.deepEqual(await host.ipc('cmd_delete_all_conversations'), { ok: true, value: 4 });
    assert.deepEqual(fs.readdirSync(dir), ['notes.txt']);
    assert.equal(sql(host.dbPath, 'SELECT COUNT(*) FROM files'), '0');
    assert.deepEqual(value(await host.ipc('cmd_list_conversations')), []);
  });
});

// A conversations folder on a tiny tmpfs: the save that no longer fits fails and the transcript
// saved before stays whole.
function mountTinyTmpfs(dir) {
  try {
    fs.mkdirSync(dir, { recursive: true });
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64k,mode=0700', 'tmpfs', dir], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

describe('a full disk while saving', { skip }, () => {
  let host;
  let dir;
  let mounted = false;

  before(async () => {
    const dataHome = tempDir('history-full');
    dir = path.join(dataHome, 'app.quelvora', 'conversations');
    mounted = mountTinyTmpfs(dir);
    if (mounted) host = await TestHost.start(dataHome);
  });

  after(async () => {
    await host?.stop();
    if (mounted) execFileSync('umount', [dir]);
  });

  test('leaves the earlier transcript readable', async (t) => {
    if (!mounted) {
      t.skip('a tmpfs cannot be mounted here');
      return;
    }
    const first = value(await host.ipc('cmd_save_conversation', {
      payload: { conversation_id: 'c1', messages: [message('user', 'short and sweet', '2024-05-01T09:30:00Z')] },
    }));
    const before = fs.readFileSync(path.join(dir, 'c1.json'), 'utf8');
    const reply = await host.ipc('cmd_save_conversation', {
      payload: { conversation_id: 'c1', messages: [message('user', 'x'.repeat(200 * 1024), '2024-05-01T09:31:00Z')] },
    });
    assert.deepEqual(reply, { ok: false, error: `Failed to write transcript file: ${path.join(dir, 'c1.json')}` });
    assert.equal(fs.readFileSync(path.join(dir, 'c1.json'), 'utf8'), before);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['c1.json', 'c1.md']);
    const loaded = value(await host.ipc('cmd_load_conversation', { conversationId: 'c1' }));
    assert.deepEqual(loaded.metadata, first);
    assert.equal(loaded.messages[0].text, 'short and sweet');
  });
});
