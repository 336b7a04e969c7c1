// The agent through the test host against the stand-in AI service: the one request it sends for a
// chat turn, checked against the service's published request schema, and the turns that send none.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { FakeAi, fakeAiMissing } from './support/fake_ai.mjs';
import { TestHost, missingPrerequisite, tempDir } from './support/host.mjs';
import { cleanUp } from './support/cleanup.mjs';

const require = createRequire(import.meta.url);
const Ajv2020 = require('ajv/dist/2020').default;
const YAML = require('yaml');

const here = path.dirname(fileURLToPath(import.meta.url));
const sharedDir = process.env.QUELVORA_SHARED_DIR ?? path.resolve(here, '../../../shared');
const specPath = path.join(sharedDir, 'reference', 'openai-openapi.yaml');

const skip = fakeAiMissing() || missingPrerequisite() ||
  (!fs.existsSync(specPath) && `${specPath} is missing`);

let fake;
let host;
let chatRequestSchema;

function loadChatRequestSchema() {
  const doc = YAML.parse(fs.readFileSync(specPath, 'utf8'), { maxAliasCount: -1 });
  const denull = (node) => {
    if (Array.isArray(node)) return node.map(denull);
    if (node === null || typeof node !== 'object') return node;
    const out = {};
    for (const [key, value] of Object.entries(node)) {
      if (key !== 'nullable' || typeof value !== 'boolean') out[key] = denull(value);
    }
    return node.nullable === true ? { anyOf: [out, { type: 'null' }] } : out;
  };
  const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: true, logger: false });
  const id = 'https://quelvora.invalid/openai-openapi';
  ajv.addSchema({ $id: id, components: denull(doc.components) });
  return ajv.getSchema(`${id}#/components/schemas/CreateChatCompletionRequest`);
}

before(async () => {
  if (skip) return;
  chatRequestSchema = loadChatRequestSchema();
  fake = await FakeAi.start();
  host = await TestHost.start(tempDir('agent'), { aiBaseUrl: fake.baseUrl });
  const set = await host.ipc('cmd_set_api_key', { key: 'sk-e2e-agent-key' });
  assert.equal(set.ok, true);
});

after(async () => {
  await host?.stop();
  await fake?.stop();
});
after(cleanUp);

const chatRequests = async () =>
  (await fake.requests()).filter((r) => r.path === '/v1/chat/completions');

test('a chat turn sends one JSON-mode request valid for the published schema', { skip }, async () => {
  await fake.clear();
  await fake.script({ path: '/chat/completions',
    content: '{"action_type":"answer","description":"d","response_text":"You have no files."}' });
  const reply = await host.ipc('cmd_run_agent',
    { query: 'Recent conversation:\nUser: hi\n\nUser request: how many files do I have?' });
  assert.equal(reply.ok, true, reply.error);
  assert.equal(reply.value.action_type, 'answer');
  assert.equal(reply.value.response_text, 'You have no files.');
  assert.deepEqual(reply.value.context_file_ids, []);

  const sent = await chatRequests();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].headers.authorization, 'Bearer sk-e2e-agent-key');
  const body = JSON.parse(sent[0].body);
  assert.deepEqual(Object.keys(body), ['max_completion_tokens', 'messages', 'model', 'response_format']);
  assert.equal(body.model, 'gpt-5-nano-2025-08-07');
  assert.deepEqual(body.response_format, { type: 'json_object' });
  assert.equal('temperature' in body, false);
  assert.deepEqual(body.messages.map((m) => m.role), ['system', 'user']);
  assert.match(body.messages[0].content, /^You are Quelvora, a decisive local file management agent\./);
  assert.match(body.messages[0].content, /\nKnown folders:\n- None\n\nRecent files sample:\n- None\n\n/);
  assert.equal(body.messages[1].content,
    'User query: Recent conversation:\nUser: hi\n\nUser request: how many files do I have?' +
    '\n\nCurrent indexed files context (recent files):\n');
  assert.ok(chatRequestSchema(body), JSON.stringify(chatRequestSchema.errors, null, 2));
  assert.equal(chatRequestSchema({ ...body, response_format: { type: 'yaml' } }), false);
});

test('an undo turn sends nothing', { skip }, async () => {
  await fake.clear();
  const undo = await host.ipc('cmd_run_agent', { query: 'User request: move it back' });
  assert.equal(undo.ok, true, undo.error);
  assert.equal(undo.value.response_text,
    "I don't have a record of where this file was originally located.");
  assert.equal(undo.value.context_file_ids, null);
  assert.deepEqual(await chatRequests(), []);
});

test('a cut-off reply gives the truncation answer', { skip }, async () => {
  await fake.clear();
  await fake.script({ path: '/chat/completions', content: '{"action_type":', finish_reason: 'length' });
  const reply = await host.ipc('cmd_run_agent', { query: 'User request: organise everything' });
  assert.equal(reply.ok, true, reply.error);
  assert.equal(reply.value.description, 'Truncation fallback');
  assert.equal(reply.value.response_text, 'Request too complex, please try a more specific query.');
});
