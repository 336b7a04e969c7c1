// Activity log: entry kinds, titles and grouping by batch. No DOM access.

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

export function entryTitle(entry) {
  const base = baseOperation(entry);
  if (base === 'move') {
    const name = lastSegment(entry.new_path) || lastSegment(entry.old_path) || 'file';
    const parts = segments(entry.new_path);
    const folder = parts.length >= 2 ? parts[parts.length - 2] : '';
    return folder ? `Moved ${name} → ${folder}` : `Moved ${name}`;
  }
  if (base === 'rename') {
    return `Renamed ${entry.old_name || 'file'} → ${entry.new_name || ''}`.trim();
  }
  if (base === 'delete') return `Deleted ${lastSegment(entry.old_path) || 'file'}`;
  return capitalise(base);
}

const kGroupVerbs = { move: 'Moved', rename: 'Renamed', delete: 'Deleted' };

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
  for (const group of groups) {
    if (group.title) continue;
    if (group.logs.length === 1) {
      group.title = entryTitle(group.logs[0]);
    } else {
      const verb = kGroupVerbs[baseOperation(group.logs[0])] ?? 'Updated';
      group.title = `${verb} ${group.logs.length} files`;
    }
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
