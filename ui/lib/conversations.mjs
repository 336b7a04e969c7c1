// Saved conversations and confirmed operations: the save payload, reading a transcript back, the
// list's search and dates, batch titles and the reports after a batch. No DOM access.
import { hasSearchResults, kPageResults, keptRecord, randomId, resultRefs, withCappedNote } from './chat.mjs';
import { operationErrorText } from './errors.mjs';
import { name, phraseText } from './bidi.mjs';
import { trashText } from './review.mjs';

const isBlank = (text) => String(text ?? '').trim() === '';

export const hasUserText = (messages) => (messages ?? []).some((m) => m.role === 'user' && !isBlank(m.text));

function isoTime(timestamp) {
  const date = timestamp instanceof Date ? timestamp : new Date(timestamp);
  return Number.isNaN(date.getTime()) ? new Date().toISOString() : date.toISOString();
}

// A message as the back end stores it; fields without a value are left out.
export function savedMessage(message) {
  const saved = { role: message.role, text: message.text, timestamp: isoTime(message.timestamp) };
  if (message.action != null) saved.action = message.action;
  if (message.searchResults != null) saved.searchResults = message.searchResults.map(keptRecord);
  if (message.operationDone != null) saved.operationDone = message.operationDone;
  return saved;
}

export function savePayload(currentId, title, messages) {
  const payload = {};
  if (currentId) payload.conversation_id = currentId;
  const trimmed = String(title ?? '').trim();
  if (trimmed !== '') payload.title = trimmed;
  payload.messages = (messages ?? []).filter((m) => !isBlank(m.text)).map(savedMessage);
  return payload;
}

function parsedTime(text) {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? new Date() : date;
}

// The view's state from a loaded transcript: messages, the shown file and the last results.
export function loadedConversation(transcript) {
  const messages = (transcript?.messages ?? []).map((m, index) => {
    const message = {
      id: `loaded-${index}-${randomId()}`,
      role: m.role === 'assistant' ? 'assistant' : 'user',
      text: String(m.text ?? ''),
      timestamp: parsedTime(m.timestamp),
    };
    if (m.action != null) message.action = m.action;
    if (Array.isArray(m.searchResults)) {
      // A conversation saved before searches were cut to a page keeps its first page, and says so.
      const found = m.searchResults;
      message.searchResults = found.slice(0, kPageResults).map(keptRecord);
      message.text = withCappedNote(message.text, message.searchResults.length, found.length);
    } else if (m.searchResults != null) {
      message.searchResults = m.searchResults;
    }
    if (m.operationDone != null) message.operationDone = m.operationDone;
    return message;
  });
  const lastSearch = [...messages].reverse().find(hasSearchResults);
  return {
    messages,
    shownFile: lastSearch ? lastSearch.searchResults[0] : null,
    lastResults: lastSearch ? resultRefs(lastSearch.searchResults) : [],
    id: transcript?.metadata?.id ?? null,
    title: transcript?.metadata?.title ?? '',
  };
}

// Whether the conversation waits to be saved: changed since its last save, nothing saving or
// loading, something the user wrote, and not the change count a save last failed at (no retry
// until the next change).
export function wantsAutosave({ dirty, saving, loading, messages, changes, failedAt }) {
  return dirty && !saving && !loading && hasUserText(messages) && failedAt !== changes;
}

// The status line's text and kind: a save or load under way, else the last status, else a save
// that waits.
export function statusLine({ saving, loading, status, pendingSave }) {
  if (saving) return { text: 'Saving to history…', kind: '' };
  if (loading) return { text: 'Loading conversation…', kind: '' };
  if (status) return { text: status.message, kind: status.kind };
  if (pendingSave) return { text: 'Auto-saving to history…', kind: '' };
  return { text: '', kind: '' };
}

const byUpdatedDesc = (a, b) => (Date.parse(b.updated_at) || 0) - (Date.parse(a.updated_at) || 0);

// The saved conversations as the list shows them: the last changed first.
export const newestFirst = (list) => [...(list ?? [])].sort(byUpdatedDesc);

// The list once `summary` is saved: its row replaces the one of the same id.
export const withSaved = (list, summary) => newestFirst([summary, ...list.filter((c) => c.id !== summary.id)]);

export function loadFailureText(error) {
  return error instanceof Error ? `Failed to load conversation: ${error.message}` : 'Failed to load conversation';
}

// Every word of the search must occur in the title, preview and id.
export function conversationMatches(conversation, search) {
  const words = String(search ?? '').trim().toLowerCase().split(/\s+/).filter(Boolean);
  const haystack = [conversation.title, conversation.preview, conversation.id]
    .map((t) => String(t ?? '')).join(' ').toLowerCase();
  return words.every((w) => haystack.includes(w));
}

export const filterConversations = (conversations, search) =>
  (conversations ?? []).filter((c) => conversationMatches(c, search));

// Short month and day in the user's locale; the raw text when it is not a date.
export function conversationDate(updatedAt, locale) {
  const date = new Date(updatedAt);
  if (typeof updatedAt !== 'string' || Number.isNaN(date.getTime())) return String(updatedAt ?? '');
  return date.toLocaleDateString(locale, { month: 'short', day: 'numeric' });
}

export const conversationTitle = (c) => (isBlank(c?.title) ? 'Untitled chat' : c.title);
export const deleteButtonTitle = (c) => `Delete ${isBlank(c?.title) ? 'conversation' : c.title}`;
const deleteName = (c) => (isBlank(c?.title) ? 'this conversation' : c.title);
export const deleteQuestion = (c) => `Delete "${deleteName(c)}" from conversation history?`;
export const deletedText = (c) => `Deleted "${deleteName(c)}".`;
export const noMatchText = (search) => `No conversations match "${search}".`;

export const kNewChatQuestion = 'Start a new conversation and discard unsaved progress?';
export const kOpenOtherQuestion = 'You have unsaved changes. Open this conversation anyway?';

const kLeadingIntent = /^(i\s+will|i'll|i\s+am\s+going\s+to|let\s+me|i\s+can)\s+/i;

// The activity log's name for a confirmed batch: the plan's description without "I will ".
export function batchTitle(description) {
  const text = String(description ?? '').trim().replace(kLeadingIntent, '');
  if (text === '') return null;
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export const reviewHeader = (n) => `Preview — ${n} operation${n === 1 ? '' : 's'} pending your confirmation`;
export const confirmLabel = (n, executing) => (executing ? 'Executing...' : `Confirm ${n} Operation${n === 1 ? '' : 's'}`);

// trashed: how many of the successes sent a file to the Trash.
export function successReport(n, trashed = 0) {
  const text = n === 1
    ? 'The operation completed successfully! The file has been updated.'
    : `All ${n} operations completed successfully! Files have been updated.`;
  return trashed > 0 ? `${text} ${trashText(trashed)}` : text;
}

const hasValue = (text) => typeof text === 'string' && text !== '';

// The answers the back end gives before it has tried anything, and the operations the page never
// sent, so no failure row records them.
const kUnloggedFailures = [/^Skipped /, /^new_path required for move$/, /^new_name required for rename$/, /^Not carried out: /];
export const isLoggedFailure = (message) => !kUnloggedFailures.some((re) => re.test(String(message ?? '')));

function activityLogLine(messages) {
  const logged = messages.filter(isLoggedFailure).length;
  if (logged === 0) return '';
  if (logged === messages.length) return '\n\nThe same details are saved in Activity Log.';
  return `\n\nThe details of the ${logged} failed operation${logged === 1 ? '' : 's'} that were attempted are saved in Activity Log.`;
}

// operations: the action's list; failures: Map of index -> error text; successes: a count;
// trashed: how many of the successes sent a file to the Trash.
export function failureReport(operations, failures, successes, trashed = 0) {
  const m = failures.size;
  let first = successes > 0
    ? `Completed ${successes} operation${successes === 1 ? '' : 's'}, but ${m} failed.`
    : `No operations were completed. ${m} failed.`;
  if (trashed > 0) first += ` ${trashText(trashed)}`;
  const indexes = [...failures.keys()].sort((a, b) => a - b);
  const blocks = indexes.map((index) => {
    const message = operationErrorText(failures.get(index));
    const op = operations[index];
    if (!op) return `- Unknown operation\n  Error: ${message}`;
    let block = `- ${String(op.operation ?? '').toUpperCase()}: ${op.preview ?? ''}\n  Source: ${op.file_path ?? ''}`;
    if (hasValue(op.new_path)) block += `\n  Target folder: ${op.new_path}`;
    if (hasValue(op.new_name)) block += `\n  New name: ${op.new_name}`;
    return `${block}\n  Error: ${message}`;
  });
  const closing = activityLogLine(indexes.map((index) => failures.get(index)));
  return `${first}\n\nFailure details:\n${blocks.join('\n\n')}${closing}`;
}

// Where a confirmed operation actually goes, beside the AI-written preview: phrase parts per line.
export function operationDestinationParts(op) {
  const parts = [];
  if (hasValue(op?.new_path)) parts.push(['Target folder: ', name(op.new_path)]);
  if (hasValue(op?.new_name)) parts.push(['New name: ', name(op.new_name)]);
  return parts;
}

export const operationDestination = (op) => operationDestinationParts(op).map(phraseText);
