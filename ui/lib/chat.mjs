// The AI Search conversation: messages, the request text the agent reads, retargeting of proposed
// operations to the files the user means, and the results of a search action. No DOM access.
import { name, phraseText } from './bidi.mjs';
import { numberText } from './format.mjs';

export const kGreetingId = 'welcome';
export const kGreetingText =
  "Hi! I'm your Quelvora assistant. I can help you search files, organize them, rename, move, or delete. What would you like to do?";
export const kSelectFirstText = 'Show or select a file first, then ask me to move, rename, or delete it.';
export const kStoppedText = 'Stopped the current AI response.';
export const kCancelledReviewText = 'Operation cancelled. No files were changed.';

const kSummaryMaxUnits = 180;
const kSummaryKeptUnits = 177;
const kSummaryUserCount = 5;
const kSummaryAssistantCount = 3;
const kKnownFoldersMax = 100;
const kRecentPathsMax = 20;

// Unique within a page: random base-36 digits.
export function randomId() {
  const words = new Uint32Array(2);
  globalThis.crypto.getRandomValues(words);
  return words[0].toString(36) + words[1].toString(36);
}

export function makeMessage(role, text, extra = {}, now = new Date()) {
  return { id: extra.id ?? randomId(), role, text, timestamp: now, ...withoutId(extra) };
}

function withoutId(extra) {
  const { id, ...rest } = extra;
  return rest;
}

export function greetingMessage(now = new Date()) {
  return { id: kGreetingId, role: 'assistant', text: kGreetingText, timestamp: now };
}

const isBlank = (text) => String(text ?? '').trim() === '';

// Whitespace runs become one space; a long text keeps its first 177 UTF-16 units and "...". The cut
// steps back over a high surrogate so a pair is never split (a lone half breaks the JSON reader).
export function squeezeText(text) {
  const squeezed = String(text ?? '').replace(/\s+/g, ' ').trim();
  if (squeezed.length <= kSummaryMaxUnits) return squeezed;
  let end = kSummaryKeptUnits;
  const last = squeezed.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${squeezed.slice(0, end)}...`;
}

// Outside texts (names, paths, ids, messages) go into the request on one line each, written as the
// inside of a JSON string: a backslash doubled, a line break or other control character as an
// escape. None can start a line of the request's own ("User request: ", "Selected file context:",
// "Previous search returned: "), and the back end reads a name or path back exactly.
const kEscaped = /[\\\u0000-\u001f\u007f-\u009f\u2028\u2029]/g;
const kShortEscapes = { '\\': '\\\\', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
export function requestField(value) {
  return String(value ?? '').replace(kEscaped,
    (c) => kShortEscapes[c] ?? `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
}

const bulletList = (texts) => texts.map((t) => `- ${requestField(squeezeText(t))}`).join('\n');

// The first section of a request: the latest user texts and assistant replies, greeting left out.
export function conversationSummary(messages) {
  const spoken = (messages ?? []).filter((m) =>
    (m.role === 'user' || m.role === 'assistant') && !isBlank(m.text) && m.id !== kGreetingId);
  const users = spoken.filter((m) => m.role === 'user').slice(-kSummaryUserCount).map((m) => m.text);
  const replies = spoken.filter((m) => m.role === 'assistant').slice(-kSummaryAssistantCount).map((m) => m.text);
  const parts = [];
  if (users.length > 0) parts.push(`Recent user messages:\n${bulletList(users)}`);
  if (replies.length > 0) parts.push(`Assistant replies so far:\n${bulletList(replies)}`);
  return parts.join('\n\n');
}

// The folder a path sits in: the text before its last "/" or "\"; nothing without either.
export function parentFolder(path) {
  const text = String(path ?? '');
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return cut < 0 ? '' : text.slice(0, cut);
}

function uniqueNonEmpty(values, max) {
  const seen = new Set();
  const out = [];
  for (const value of values) {
    const text = String(value ?? '');
    if (text === '' || seen.has(text)) continue;
    seen.add(text);
    out.push(text);
    if (out.length >= max) break;
  }
  return out;
}

export function knownFolders(folders, files) {
  return uniqueNonEmpty([
    ...(folders ?? []).map((f) => f.path),
    ...(files ?? []).map((f) => parentFolder(f.path)),
  ], kKnownFoldersMax);
}

export function recentPaths(selectedFiles, shownFile, lastResults) {
  return uniqueNonEmpty([
    ...(selectedFiles ?? []).map((f) => f.path),
    shownFile?.path,
    ...(lastResults ?? []).map((r) => r.path),
  ], kRecentPathsMax);
}

// The shown file as the library knows it now (a move changes its path), else as it was found;
// none once the library has hidden it (deleted).
export function effectiveShownFile(shownFile, files) {
  if (!shownFile) return null;
  const record = (files ?? []).find((f) => f.id === shownFile.id) ?? shownFile;
  return record.is_hidden ? null : record;
}

function selectedSection(selectedFiles) {
  if (!selectedFiles || selectedFiles.length === 0) return '';
  const lines = ['Selected file context:'];
  selectedFiles.forEach((f, i) => lines.push(
    `${i + 1}. ID: ${requestField(f.id)} | Filename: ${requestField(f.filename)} | Path: ${requestField(f.path)}`));
  lines.push(selectedFiles.length === 1
    ? 'If the user refers to the selected file, this file, that file, or it, use this exact file for file operations.'
    : 'If the user refers to selected files, these files, those files, or them, use this selected set as the intended file context.');
  return lines.join('\n');
}

// The one text the agent reads for a request (its sections are a protocol the back end parses).
// context: {messages, selectedFiles, lastResults, folders, files, shownFile}; shownFile is the
// effective one. Every line is the page's own; the user's text is the one "User request: " line.
export function composeAgentRequest(requestText, context) {
  const { messages, selectedFiles, lastResults, folders, files, shownFile } = context;
  const summary = conversationSummary(messages);
  const previous = (lastResults ?? []).map((r) => `[${requestField(r.id)}, ${requestField(r.path)}]`).join(', ');
  const folderList = knownFolders(folders, files).map(requestField);
  const paths = recentPaths(selectedFiles, shownFile, lastResults).map(requestField);
  const sections = [
    summary && `Conversation summary:\n${summary}`,
    selectedSection(selectedFiles),
    previous && `Previous search returned: ${previous}`,
    folderList.length > 0 && `Known folders: ${folderList.join(', ')}`,
    paths.length > 0 && `Recently accessed paths: ${paths.join(', ')}`,
    `User request: ${requestField(String(requestText ?? '').trim())}`,
  ].filter(Boolean);
  let text = sections.join('\n\n');
  if (shownFile) {
    text += '\n\nCurrently shown file (use this if user refers to "this file", "move it", "that file", "it"):\n'
      + `ID:${requestField(shownFile.id)} | ${requestField(shownFile.filename)} | path:${requestField(shownFile.path)}`;
  }
  return text;
}

export const kReferencePattern = /\b(selected file|selected files|the selected file|the selected files|this file|these files|that file|those files|current file|current files|move it|move them|rename it|rename them|delete it|delete them)\b/i;
export const kPluralPattern = /\b(selected files|the selected files|these files|those files|current files|move them|rename them|delete them)\b/i;

export const refersToFile = (text) => kReferencePattern.test(String(text ?? ''));

function aimedAt(operation, file) {
  const preview = isBlank(operation.preview) ? `${operation.operation} ${file.filename}` : operation.preview;
  return { ...operation, file_id: file.id, file_path: file.path, preview };
}

// The agent's move back from the move history: its operation already names the file whose
// history it restores, and that history holds no place for any other file.
export const kRestoreText = 'I will move the file back to its original location recorded in transaction history.';
export const isRestoreProposal = (action) =>
  action?.action_type === 'move_files' && action?.description === kRestoreText;

// Points the proposed operations at the file(s) the request refers to. shownFile is the effective
// one. A restore proposal is never pointed elsewhere.
export function retargetOperations(action, requestText, selectedFiles, shownFile) {
  const operations = action?.file_operations ?? [];
  if (!refersToFile(requestText) || operations.length === 0 || isRestoreProposal(action)) return action;
  const selected = selectedFiles ?? [];
  if (selected.length > 1 && kPluralPattern.test(requestText)) {
    const first = operations[0];
    return {
      ...action,
      context_file_ids: selected.map((f) => f.id),
      file_operations: selected.map((f) => aimedAt(first, f)),
    };
  }
  const target = selected.length > 0 ? selected[selected.length - 1] : shownFile;
  if (!target) return action;
  return { ...action, file_operations: operations.map((op) => aimedAt(op, target)) };
}

const hasText = (value) => typeof value === 'string' && value.trim() !== '';

// A negative limit, like none, keeps every record.
function applyLimit(records, limit) {
  if (typeof limit !== 'number' || !Number.isFinite(limit) || limit < 0) return records;
  return records.slice(0, limit);
}

function vendorOf(file) {
  try {
    const entities = JSON.parse(file.entities);
    return entities && typeof entities.vendor === 'string' ? entities.vendor : null;
  } catch {
    return null;
  }
}

// The files an action names by id, in library order, narrowed by its category, vendor and limit.
// Hidden records (deleted files, conversation renderings) are never results.
export function contextFiles(allFiles, action) {
  const ids = new Set(action.context_file_ids ?? []);
  const filters = action.filters ?? {};
  let records = (allFiles ?? []).filter((f) => ids.has(f.id) && !f.is_hidden);
  if (hasText(filters.category)) {
    const wanted = filters.category.toLowerCase();
    records = records.filter((f) => String(f.category ?? '').toLowerCase() === wanted);
  }
  if (hasText(filters.vendor)) {
    const wanted = filters.vendor.toLowerCase();
    records = records.filter((f) => {
      const vendor = vendorOf(f);
      return vendor !== null && vendor.toLowerCase().includes(wanted);
    });
  }
  return applyLimit(records, filters.limit);
}

// A search shows and keeps its first 100 files, as the back end answers them.
export const kPageResults = 100;
const kTextPreviewChars = 200;

// The first characters of a text (code points, so a pair is never split).
function textPreview(text) {
  let end = 0;
  for (let n = 0; n < kTextPreviewChars && end < text.length; n += 1) {
    end += text.codePointAt(end) > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

// A found file as a message keeps it: without the stored vector and with the text cut to a
// preview, which the view never reads; the conversation is saved whole after every change.
export function keptRecord(file) {
  if (!file || typeof file !== 'object') return file;
  const text = typeof file.extracted_text === 'string' ? textPreview(file.extracted_text) : file.extracted_text;
  if (file.embedding == null && text === file.extracted_text) return file;
  const kept = { ...file, extracted_text: text };
  if ('embedding' in kept) kept.embedding = null;
  return kept;
}

// The files of a search answer ({results, total}: its first page and the number found).
export function searchAnswerFiles(answer) {
  const files = (answer?.results ?? []).map((r) => r?.file).filter((f) => f && !f.is_hidden).map(keptRecord);
  const total = Number.isFinite(answer?.total) ? answer.total : files.length;
  return { files, total: Math.max(total, files.length) };
}

// The first page of a list of found files, and how many there were.
export function firstPage(files) {
  const all = files ?? [];
  return { files: all.slice(0, kPageResults).map(keptRecord), total: all.length };
}

export const cappedResultsText = (shown, total) =>
  `Showing ${numberText(shown)} of ${numberText(total)} files. Narrow the search to see the rest.`;

// A reply to a search that found more than it shows ends with how many it shows of how many.
export function withCappedNote(text, shown, total) {
  if (total <= shown) return text;
  const note = cappedResultsText(shown, total);
  return String(text ?? '').trim() === '' ? note : `${text}\n\n${note}`;
}

// The sentence the back end ends a search's reply with when it could not read a date bound, or ''.
export function ignoredBoundsNote(action) {
  const reply = String(action?.response_text ?? '');
  const tail = /could not be read as a date \(YYYY, YYYY-MM or YYYY-MM-DD\), so the search ignores (it|them)\.$/;
  if (!tail.test(reply)) return '';
  const filters = action?.filters ?? {};
  for (const [which, bound] of [['start', filters.date_from], ['end', filters.date_to]]) {
    if (typeof bound !== 'string') continue;
    const at = reply.lastIndexOf(`The ${which} date "${bound}"`);
    if (at >= 0) return reply.slice(at);
  }
  return '';
}

// A search that found nothing says so in its own words, and keeps the note of an ignored date bound.
export function noResultText(action) {
  const note = ignoredBoundsNote(action);
  const withNote = (text) => (note === '' ? text : `${text} ${note}`);
  const category = String(action?.filters?.category ?? '').trim();
  if (category !== '') return withNote(`I couldn't find any ${category} files in your index.`);
  const query = String(action?.search_query ?? '').trim();
  if (query !== '') return withNote(`I couldn't find any files matching '${query}'. Make sure they are indexed.`);
  return withNote("I couldn't find any matching files in your index. Make sure they are indexed.");
}

// What an answer shows: the reply, else the one-line description.
export function replyText(action) {
  return hasText(action?.response_text) ? action.response_text : String(action?.description ?? '');
}

export function proposalText(action) {
  const description = String(action?.description ?? '').trim();
  const what = description === '' ? 'I prepared file operations for your review.' : description;
  return `Planned action: ${what} Review the proposed operations below and confirm to apply them.`;
}

export const errorReplyText = (message) => `Sorry, I encountered an error: ${message}`;

// A copy of the set with the item taken out when it was in, put in when it was not.
export function toggled(set, item) {
  const next = new Set(set);
  if (next.has(item)) next.delete(item);
  else next.add(item);
  return next;
}

// The {id, path} list a search leaves for the next request.
export const resultRefs = (files) => (files ?? []).map((f) => ({ id: f.id, path: f.path }));

const kCollapsedNames = 3;

// The label of a message's result block: "View 4 files", and collapsed ": a, b, c…"; as phrase
// parts (lib/bidi.mjs), each file name a part of its own.
export function resultsLabelParts(results, expanded) {
  const n = results.length;
  const head = `View ${n} file${n === 1 ? '' : 's'}`;
  if (expanded) return [head];
  const names = results.slice(0, kCollapsedNames).flatMap((f, i) => (i === 0 ? [name(f.filename)] : [', ', name(f.filename)]));
  return [`${head}: `, ...names, n > kCollapsedNames ? '…' : ''];
}

export const resultsLabel = (results, expanded) => phraseText(resultsLabelParts(results, expanded));

export const hasSearchResults = (message) =>
  message?.action?.action_type === 'search' && (message.searchResults ?? []).length > 0;
