// What the AI client really sends, recorded by the fake service, against the service's published
// OpenAPI description; and the fake's own replies against the response schemas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { FakeAi, fakeAiMissing, buildDir } from './support/fake_ai.mjs';
import { cleanUp } from './support/cleanup.mjs';

const require = createRequire(import.meta.url);
const Ajv2020 = require('ajv/dist/2020').default;
const YAML = require('yaml');

const here = path.dirname(fileURLToPath(import.meta.url));
const sharedDir = process.env.QUELVORA_SHARED_DIR ?? path.resolve(here, '../../../shared');
const specPath = path.join(sharedDir, 'reference', 'openai-openapi.yaml');
const driver = path.join(buildDir, 'tests', 'ai-client-driver');

const skip = fakeAiMissing() ||
  (!fs.existsSync(driver) && `ai-client-driver not built (looked for ${driver})`) ||
  (!fs.existsSync(specPath) && `${specPath} is missing`);

let fake;
let schemaOf;

before(async () => {
  if (skip) return;
  const doc = YAML.parse(fs.readFileSync(specPath, 'utf8'), { maxAliasCount: -1 });
  // The description's own keywords (x-oaiMeta, discriminator, examples) are not validation.
  // A few schemas keep OpenAPI 3.0's "nullable"; in JSON Schema terms it means "or null".
  const denull = (node) => {
    if (Array.isArray(node)) return node.map(denull);
    if (node === null || typeof node !== 'object') return node;
    const out = {};
    for (const [key, value] of Object.entries(node)) {
      if (key !== 'nullable' || typeof value !== 'boolean') out[key] = denull(value);
    }
    return node.nullable === true ? { anyOf: [out, { type: 'null' }] } : out;
  };
  doc.components = denull(doc.components);
  const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: true, logger: false });
  const id = 'https://quelvora.invalid/openai-openapi';
  ajv.addSchema({ $id: id, components: doc.components });
  schemaOf = (name) => {
    const validate = ajv.getSchema(`${id}#/components/schemas/${name}`);
    assert.ok(validate, `schema ${name} not found`);
    return validate;
  };
  fake = await FakeAi.start();
});

after(async () => {
  await fake?.stop();
});
after(cleanUp);

function assertValid(validate, value, what) {
  const ok = validate(value);
  assert.ok(ok, `${what} does not match its schema:\n${JSON.stringify(validate.errors, null, 2)}`);
}

test('the four requests the client sends match the service schemas', { skip }, async () => {
  await fake.clear();
  const { stdout } = await promisify(execFile)(driver, [fake.baseUrl], {
    env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' },
  });
  assert.equal(stdout, 'text: ok\njson: ok\nimage: ok\nembedding: ok\n');
  const recorded = await fake.requests();
  assert.deepEqual(recorded.map((r) => r.path),
    ['/v1/chat/completions', '/v1/chat/completions', '/v1/chat/completions', '/v1/embeddings']);
  const bodies = recorded.map((r) => JSON.parse(r.body));
  assert.equal(bodies[1].response_format.type, 'json_object');
  assert.equal(bodies[2].messages[0].content[1].type, 'image_url');
  const chat = schemaOf('CreateChatCompletionRequest');
  for (const [i, body] of bodies.slice(0, 3).entries()) assertValid(chat, body, `chat request ${i}`);
  assertValid(schemaOf('CreateEmbeddingRequest'), bodies[3], 'embedding request');

  // A body the schema refuses proves the check has teeth.
  assert.equal(chat({ ...bodies[0], max_completion_tokens: 'many' }), false);
});

test("the fake's default replies match the response schemas", { skip }, async () => {
  await fake.clear();
  const post = async (route, body) => {
    const response = await fetch(`${fake.baseUrl}${route}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer sk-test' },
      body: JSON.stringify(body),
    });
    assert.equal(response.status, 200);
    return response.json();
  };
  const chatReply = schemaOf('CreateChatCompletionResponse');
  const model = 'gpt-5-nano-2025-08-07';
  const classification = await post('/chat/completions', {
    max_completion_tokens: 8000,
    messages: [
      { content: 'You are an expert FILE INDEXING and DOCUMENT CLASSIFICATION AI.\n\n' +
          '## Allowed categories (you MUST pick exactly one)\ninvoice, bill, contract, other\n', role: 'system' },
      { content: 'INDEXING FILE: acme_invoice.pdf\nFile Type: document\nSize: 0.1MB\n\n' +
          'Extracted Content:\nINVOICE #42\nGrand Total: 1,234.56 EUR\n\nProvide indexing metadata as JSON.',
        role: 'user' },
    ],
    model,
    response_format: { type: 'json_object' },
  });
  assertValid(chatReply, classification, 'classification reply');
  const fields = JSON.parse(classification.choices[0].message.content);
  assert.deepEqual(Object.keys(fields),
    ['category', 'cluster', 'cluster_type', 'cluster_source', 'confidence', 'summary', 'entities']);
  assert.equal(fields.category, 'invoice');
  assert.equal(fields.entities.total_amount, '1,234.56');
  assert.equal(fields.entities.currency, 'EUR');

  const text = await post('/chat/completions', { messages: [{ content: 'Hi', role: 'user' }], model });
  assertValid(chatReply, text, 'plain chat reply');
  assert.equal(typeof text.choices[0].message.content, 'string');

  const embedding = await post('/embeddings', { input: 'total due', model: 'text-embedding-3-small' });
  assertValid(schemaOf('CreateEmbeddingResponse'), embedding, 'embedding reply');
  assert.equal(embedding.data[0].embedding.length, 1536);
  assert.deepEqual(embedding.data[0].embedding, await fake.embedding('total due'));
});
