// Activity log: entry kinds, titles and grouping by batch, and the local time of an entry. No DOM access.
import { name, phraseText } from './bidi.mjs';

export function baseOperation(entry) {
  return String(entry?.operation ?? '').replace(/_failed$/, '');
}

// extra_data as an object; a text that is not JSON counts as the error itself.
export function parseExtra(entry) {
  const raw = entry?.extra_data;
  if (raw === null || raw === undefined || raw === '') return {};
  try {
    const value = JSON.parse(raw);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return { error: raw };
  }
}

export function isFailed(entry) {
  return parseExtra(entry).status === 'failed' || String(entry?.operation ?? '').endsWith('_failed');
}

export function isUndoable(entry) {
  return !entry.undone && !isFailed(entry) && baseOperation(entry) !== 'delete';
}

// The error text an entry carries, or null.
export function entryError(entry) {
  const error = parseExtra(entry).error;
  if (error === undefined || error === null || error === '') return null;
  return typeof error === 'string' ? error : JSON.stringify(error);
}

function segments(path) {
  return String(path ?? '').split(/[/\\]/).filter((s) => s.length > 0);
}

function lastSegment(path) {
  const parts = segments(path);
  return parts.length > 0 ? parts[parts.length - 1] : '';
}

function capitalise(text) {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

// An entry's title as phrase parts (lib/bidi.mjs), each name a part of its own. A failed entry
// says so: its title must not read like the work was done.
export function entryTitleParts(entry) {
  const base = baseOperation(entry);
  const failed = isFailed(entry);
  if (base === 'move') {
    // A failed move never reached its target: its new_path is the folder it was meant for.
    const file = failed ? lastSegment(entry.old_path) || 'file'
      : lastSegment(entry.new_path) || lastSegment(entry.old_path) || 'file';
    const parts = segments(entry.new_path);
    const folder = failed ? lastSegment(entry.new_path) : (parts.length >= 2 ? parts[parts.length - 2] : '');
    const verb = failed ? 'Could not move ' : 'Moved ';
    return folder ? [verb, name(file), ' → ', name(folder)] : [verb, name(file)];
  }
  if (base === 'rename') {
    const verb = failed ? 'Could not rename ' : 'Renamed ';
    const to = entry.new_name || '';
    return to.trim() === '' ? [verb, name(entry.old_name || 'file'), ' →']
      : [verb, name(entry.old_name || 'file'), ' → ', name(to)];
  }
  if (base === 'delete') return [failed ? 'Could not delete ' : 'Deleted ', name(lastSegment(entry.old_path) || 'file')];
  return [capitalise(base)];
}

// Where a deleted file went and how to get it back; null for every other entry.
export function entryNote(entry) {
  if (baseOperation(entry) !== 'delete' || isFailed(entry) || entry.undone) return null;
  return 'Moved to the Trash. To get it back, open the Trash in your file manager, select the file and choose Restore.';
}

// The short note of a group's row: its deleted files are in the Trash.
export function groupNote(group) {
  const deleted = group.logs.filter((e) => entryNote(e) !== null).length;
  if (deleted === 0) return null;
  return deleted === 1 ? 'The deleted file is in the Trash, where your file manager can restore it.'
    : `The ${deleted} deleted files are in the Trash, where your file manager can restore them.`;
}

export const entryTitle = (entry) => phraseText(entryTitleParts(entry));

const kGroupVerbs = { move: 'Moved', rename: 'Renamed', delete: 'Deleted' };
const kFailedGroupVerbs = { move: 'Could not move', rename: 'Could not rename', delete: 'Could not delete' };

// Consecutive entries of one batch form one group; list order is kept.
export function groupActivity(entries) {
  const groups = [];
  for (const entry of entries ?? []) {
    const batch = entry.batch_id ? String(entry.batch_id) : '';
    const last = groups[groups.length - 1];
    if (batch && last && last.key === `batch:${batch}`) {
      last.logs.push(entry);
      continue;
    }
    groups.push({
      key: batch ? `batch:${batch}` : `single:${entry.id}`,
      title: entry.batch_title || '',
      logs: [entry],
      createdAt: entry.created_at,
    });
  }
  // titleParts: the title as phrase parts, for the page to isolate the names in it.
  for (const group of groups) {
    if (group.title) {
      group.titleParts = [group.title];
    } else if (group.logs.length === 1) {
      group.titleParts = entryTitleParts(group.logs[0]);
    } else {
      // A group none of whose operations worked must not read as done.
      const verbs = group.logs.every(isFailed) ? kFailedGroupVerbs : kGroupVerbs;
      const verb = verbs[baseOperation(group.logs[0])] ?? (verbs === kGroupVerbs ? 'Updated' : 'Could not update');
      group.titleParts = [`${verb} ${group.logs.length} files`];
    }
    group.title = phraseText(group.titleParts);
  }
  return groups;
}

export function activityFigures(groups) {
  const entries = groups.flatMap((g) => g.logs);
  return {
    commands: groups.length,
    operations: entries.length,
    failed: entries.filter(isFailed).length,
    undoable: entries.filter(isUndoable).length,
  };
}

const kDbTime = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/;

// The log stamps its rows in UTC ("%Y-%m-%d %H:%M:%S"); the page shows the moment in the user's
// local time, as a short month and day like the conversation list, with the time of day. A text of
// any other form is shown as it is.
export function localTime(text, locale) {
  const m = kDbTime.exec(String(text ?? ''));
  if (!m) return String(text ?? '');
  const [year, month, day, hour, minute, second] = m.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
  if (Number.isNaN(date.getTime())) return String(text);
  const options = { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' };
  if (date.getFullYear() !== new Date().getFullYear()) options.year = 'numeric';
  return date.toLocaleString(locale, options);
}
