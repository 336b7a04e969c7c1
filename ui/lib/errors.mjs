// Failures in plain words: what went wrong and what to do next. The raw text stays available for
// a details view; a text nothing here recognises is shown as it is.

// The page bridge rejects with this text when the back end does not answer at all.
export const kUnreachablePrefix = 'Cannot reach Quelvora';
export const kUnreachableText = 'Cannot reach Quelvora. It may have stopped or be restarting; this page tries again by itself.';

const kRules = [
  [/^Cannot reach Quelvora|Failed to fetch|NetworkError when attempting to fetch/i, kUnreachableText],
  [/API key not set/i, 'No AI key is set. Enter your key in Settings, then try again.'],
  [/status=401\b|status=403\b|invalid[_ ]api[_ ]key|incorrect api key/i,
    'The AI service refused the API key. Check it in Settings.'],
  [/status=429\b|rate limit/i, 'The AI service is busy right now. Wait a minute, then try again.'],
  [/status=5\d\d\b/, 'The AI service failed to answer. Try again later.'],
  [/status=404\b|model_not_found/i, 'The AI service does not offer the model Quelvora asks for. Check the service\'s address and model.'],
  [/timed? ?out|Timeout was reached/i, 'The AI service took too long to answer. Try again.'],
  [/error sending request|Could not resolve|Couldn't connect|Connection refused|Failed to connect/i,
    'Cannot reach the AI service. Check your network connection, then try again.'],
  [/syntax error while parsing|invalid literal|error decoding response body|No content in response|unreadable answer/i,
    'The AI service sent an answer Quelvora could not read. Try again; if it keeps happening, check the service\'s address.'],
  [/File exists|os error 17\b/i, 'A file with that name is already there. Choose another name or folder.'],
  // The test host's answer to a page whose token is from an earlier start.
  [/^forbidden$/, 'This page belongs to an earlier start of Quelvora. Reload the page to connect again.'],
  [/Permission denied|os error 13\b|Operation not permitted|os error 1\b/i,
    'Quelvora may not change this file or folder. Check its permissions, or choose another place.'],
  [/No such file or directory|os error 2\b/i, 'The file or folder is not where Quelvora expected it. Refresh, then try again.'],
  [/database disk image is malformed|file is not a database/i,
    'The library database is damaged. Quelvora replaces it with a new one at once and says where the damaged file was kept.'],
  [/database is locked|database is busy/i, 'The library is busy. Wait a moment, then try again.'],
  [/^HTTP \d+$/, 'Quelvora answered with an error. Reload the page, then try again.'],
  // The file record and the proposal disagree: another tab or window already moved or renamed it.
  [/^Refused: file_id \d+ names /, 'This file was already moved, renamed or changed since this was proposed. Ask again to act on it where it is now.'],
  [/changed on disk during the operation/, 'This file changed on disk while Quelvora worked on it. Nothing was changed; try again.'],
];

// An operation's failure in a batch report: the refusals that mean the file is no longer as it was
// proposed in words, any other text as it is (the report shows the system's own words).
const kChangedMeanwhile = [/^Refused: file_id \d+ names /, /changed on disk during the operation/];
export function operationErrorText(message) {
  const raw = rawText(message);
  return kChangedMeanwhile.some((re) => re.test(raw)) ? plainError(raw).text : raw;
}

// {text, raw}: text in plain words, raw the original (empty when the plain text is the original).
export function plainError(error) {
  const raw = rawText(error);
  for (const [pattern, text] of kRules) if (pattern.test(raw)) return { text, raw };
  return { text: raw === '' ? 'Something went wrong.' : raw, raw: '' };
}

// One line for a report: the plain words, then the raw text in brackets when they differ.
export function reportedError(error) {
  const { text, raw } = plainError(error);
  return raw ? `${text} (${raw})` : text;
}

export function isUnreachable(error) {
  return plainError(error).text === kUnreachableText;
}

export function rawText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return error === undefined || error === null ? '' : String(error);
}

// The message of a classification run that left files unclassified.
export function classifyFailureText(failed, total, firstError) {
  const files = total === 1 ? 'file' : 'files';
  const head = total > 0 ? `${failed} of ${total} ${files} could not be classified.` : 'Classification failed.';
  return firstError ? `${head} ${plainError(firstError).text}` : head;
}

// The words of the back end's "library_repaired" event ({backup, reason}): what happened, where
// the damaged file went, and what to do next.
export function libraryRepairedText(payload) {
  const backup = typeof payload?.backup === 'string' ? payload.backup : '';
  const kept = backup === '' ? '' : ` The damaged file was kept as ${backup}.`;
  return `The library file was damaged and has been replaced by a new, empty one.${kept} Add your folders again to index your files.`;
}
