// Figures, filters and counts of the library views. No DOM access.
// Hidden rows (deleted files, conversation renderings) are not indexed files and are never counted.
import { shownName } from './bidi.mjs';
import { displayCategoryName } from './format.mjs';

export function visibleFiles(files) {
  return (files ?? []).filter((f) => f && !f.is_hidden);
}

// The selected ids' records in selection order; ids without a record, or whose record the
// library hides (a deleted file), are left out.
export function selectedRecords(ids, files) {
  const byId = new Map((files ?? []).map((f) => [f.id, f]));
  return (ids ?? []).map((id) => byId.get(id)).filter((f) => f && !f.is_hidden);
}

// The ids without those whose record is hidden.
export function withoutHidden(ids, files) {
  const hidden = new Set((files ?? []).filter((f) => f && f.is_hidden).map((f) => f.id));
  return (ids ?? []).filter((id) => !hidden.has(id));
}

function trimmed(text) {
  return String(text ?? '').trim();
}

// [{name, count}] largest first; equal counts keep the order of first appearance.
function countBy(items, keyOf) {
  const counts = new Map();
  for (const item of items) {
    const key = keyOf(item);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return [...counts].map(([name, count]) => ({ name, count })).sort((a, b) => b.count - a.count);
}

export function dashboardFigures(files, categories) {
  const shown = visibleFiles(files);
  const total = shown.length;
  const classified = shown.filter((f) => trimmed(f.category) !== '');
  const meaningful = classified.filter((f) => trimmed(f.category).toLowerCase() !== 'other');
  return {
    total,
    classified: classified.length,
    meaningful: meaningful.length,
    unclassified: total - classified.length,
    totalSize: shown.reduce((sum, f) => sum + (Number(f.size_bytes) || 0), 0),
    categoryCounts: countBy(shown, (f) => trimmed(f.category) || 'unclassified'),
    typeCounts: countBy(shown, (f) => trimmed(f.extension).toLowerCase() || '—').slice(0, 6),
    visibleCategories: (categories ?? []).filter((c) => !c.is_hidden).length,
    coverage: total === 0 ? 0 : Math.round((classified.length / total) * 100),
  };
}

// The files view: counts per category, filter options and the files a filter shows.
// filter is null for "All Categories", else a category name matched exactly.
export function filesViewModel(files, categories, filter) {
  const visible = visibleFiles(files);
  const counts = new Map();
  for (const f of visible) {
    const name = trimmed(f.category);
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  const countOf = (name) => counts.get(name) ?? 0;
  const options = (categories ?? [])
    .filter((c) => !c.is_hidden && countOf(c.name) > 0)
    .map((c) => ({ name: c.name, count: countOf(c.name) }))
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
  const shown = filter === null ? visible : visible.filter((f) => f.category === filter);
  const unclassified = visible.filter((f) => !f.category).length;
  return { visible, options, shown, unclassified, countOf };
}

// Paths compare exactly with "/" as the separator, as Linux file systems do.
function folderKey(path) {
  return String(path ?? '').replace(/\/+$/, '');
}

export function folderFileCount(folderPath, files) {
  const key = folderKey(folderPath);
  return visibleFiles(files).filter((f) => {
    const path = String(f.path ?? '');
    return path === key || path.startsWith(`${key}/`);
  }).length;
}

export function folderFigures(folders, files) {
  const counts = (folders ?? []).map((folder) => folderFileCount(folder.path, files));
  return { counts, total: counts.reduce((a, b) => a + b, 0) };
}

export function categoryGroups(categories) {
  const all = categories ?? [];
  return { builtin: all.filter((c) => c.is_builtin), custom: all.filter((c) => !c.is_builtin) };
}

// The back end refuses a second category of a name with the database's own words; the page says
// what that means.
const kDuplicateCategory = 'UNIQUE constraint failed: categories.name';

// Names the page shows alike (underscores as spaces, first letters capitalised, runs of white
// space as one) are one category to the user, whatever their case.
const shownKey = (text) => String(text ?? '').replace(/[_\s]+/g, ' ').trim().toLowerCase();

// The category whose name looks like `categoryName`, or null.
export function lookAlikeCategory(categoryName, categories) {
  const key = shownKey(categoryName);
  return (categories ?? []).find((c) => c && shownKey(c.name) === key) ?? null;
}

export const lookAlikeText = (category) => `A category named ${shownName(displayCategoryName(category.name))} already exists`;

export function categoryErrorText(message, categoryName) {
  return message === kDuplicateCategory ? `A category named ${shownName(categoryName)} already exists` : message;
}
