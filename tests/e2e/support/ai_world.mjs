// A library of real documents behind a test host that talks to the fake AI service: copies of a
// few corpus files in a private folder, indexed and classified, the key set.
import fs from 'node:fs';
import path from 'node:path';

import { TestHost, notAvailable, repoRoot, tempDir } from './host.mjs';
import { FakeAi } from './fake_ai.mjs';

export const corpusDir = process.env.QV_CORPUS_DIR ?? path.resolve(repoRoot, '../shared/corpus');

// Small documents with a text layer: no OCR, quick to index.
export const kDocuments = [
  'invoice2data_AzureInterior.pdf',
  'invoice2data_oyo.pdf',
  'invoice2data_Orlen.txt',
  'docx2python_invalid_tag_name.docx',
  'djhove_notepad_pc.txt',
];

// The commands a suite needs that still answer "... is not available yet", or [] when all are served.
export async function missingCommands(host, probes) {
  const missing = [];
  for (const [cmd, args] of probes) {
    const answer = await host.ipc(cmd, args);
    if (answer && answer.ok === false && notAvailable(answer.error)) missing.push(cmd);
  }
  return missing;
}

// Probes that change nothing: an unknown conversation, an operation on no file, an empty key.
export const kProbes = {
  agent: ['cmd_run_agent', { query: 'User request: probe' }],
  search: ['cmd_search_files', { query: '', filters: null, applyKeywordFilter: false }],
  execute: ['cmd_execute_file_operation', {
    operation: { operation: 'move', file_id: 0, file_path: '', new_path: null, new_name: null, preview: '' },
    batchId: null, batchTitle: null,
  }],
  list: ['cmd_list_conversations', {}],
  load: ['cmd_load_conversation', { conversationId: 'no-such-conversation' }],
  remove: ['cmd_delete_conversation', { conversationId: 'no-such-conversation' }],
  classify: ['cmd_classify_all_unclassified', {}],
};

export async function startAiWorld({ documents = kDocuments, extraFiles = {} } = {}) {
  const fake = await FakeAi.start();
  const root = tempDir('ai-library');
  const library = path.join(root, 'Library');
  fs.mkdirSync(library);
  for (const name of documents) fs.copyFileSync(path.join(corpusDir, name), path.join(library, name));
  for (const [name, text] of Object.entries(extraFiles)) fs.writeFileSync(path.join(library, name), text);
  const host = await TestHost.start(tempDir('data'), { aiBaseUrl: fake.baseUrl });
  const world = { fake, host, root, library };
  world.stop = async () => {
    await host.stop();
    await fake.stop();
  };
  // The agent's probe without a key answers "API key not set" and costs no AI request.
  world.missing = async (names) => missingCommands(host, names.map((n) => kProbes[n]));
  return world;
}

// Index and classify the library with the key set, then forget what the fake saw.
export async function prepareLibrary(world) {
  const { host, fake, library } = world;
  const must = async (cmd, args) => {
    const answer = await host.ipc(cmd, args);
    if (!answer?.ok) throw new Error(`${cmd} failed: ${answer?.error}`);
    return answer.value;
  };
  await must('cmd_set_api_key', { key: 'sk-test-key' });
  await must('cmd_add_watched_folder', { folderPath: library });
  await must('cmd_index_folder', { folderPath: library });
  const classify = await host.ipc('cmd_classify_all_unclassified', {});
  if (!classify?.ok && !notAvailable(classify?.error)) throw new Error(`classification failed: ${classify?.error}`);
  await fake.clear();
  world.files = await must('cmd_get_all_files', {});
  world.fileNamed = (name) => world.files.find((f) => f.filename === name);
}
