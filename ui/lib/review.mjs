// The review of proposed operations in the program's own words: what each one will do (the
// AI-written preview beside it can say anything), which rows and batches delete, and how many
// files a confirmed batch sent to the Trash. No DOM access.
import { name, phraseText } from './bidi.mjs';

// The back end knows exactly these words; any other spelling ("Delete") is refused and changes nothing.
export const isDelete = (op) => op?.operation === 'delete';

const hasValue = (text) => typeof text === 'string' && text.trim() !== '';

// As the back end reads a path: "." and empty segments dropped, ".." takes the folder before it.
export function lexicalPath(path) {
  const text = String(path ?? '');
  const absolute = text.startsWith('/');
  const out = [];
  for (const segment of text.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') {
      if (out.length > 0 && out[out.length - 1] !== '..') out.pop();
      else if (!absolute) out.push('..');
      continue;
    }
    out.push(segment);
  }
  const joined = `${absolute ? '/' : ''}${out.join('/')}`;
  return joined === '' ? '.' : joined;
}

function splitPath(path) {
  const norm = lexicalPath(String(path ?? '').trim());
  const cut = norm.lastIndexOf('/');
  const last = cut < 0 ? norm : norm.slice(cut + 1);
  const file = last === '.' || last === '..' ? '' : last;
  let parent = '';
  if (file !== '' && cut >= 0) parent = cut === 0 ? '/' : norm.slice(0, cut);
  return { file, parent };
}

// The folder a move puts the file in: the target folder itself when absolute, else joined onto
// the file's own folder.
export function moveDestination(filePath, newPath) {
  const target = String(newPath ?? '');
  if (target.startsWith('/')) return lexicalPath(target);
  const { parent } = splitPath(filePath);
  return parent === '' ? lexicalPath(target) : lexicalPath(`${parent}/${target}`);
}

// The path the operation acts on: its own path, else the library's path for its file id.
function sourcePath(op, files) {
  if (hasValue(op?.file_path)) return op.file_path.trim();
  const record = (files ?? []).find((f) => f.id === op?.file_id);
  return record ? String(record.path ?? '') : '';
}

// What the operation will do, as phrase parts (lib/bidi.mjs).
export function operationEffect(op, files) {
  const kind = String(op?.operation ?? '');
  if (!['move', 'rename', 'delete'].includes(kind)) {
    return ['Nothing changes: ', name(kind), ' is not an operation Quelvora carries out'];
  }
  const source = sourcePath(op, files);
  const file = splitPath(source).file;
  if (file === '') return ['Nothing changes: no file is named'];
  if (kind === 'delete') return ['Moves ', name(file), ' to the Trash'];
  if (kind === 'move') {
    if (typeof op.new_path !== 'string') return ['Nothing changes: no target folder is given'];
    return ['Moves ', name(file), ' to ', name(moveDestination(source, op.new_path))];
  }
  if (typeof op.new_name !== 'string') return ['Nothing changes: no new name is given'];
  return ['Renames ', name(file), ' to ', name(op.new_name)];
}

export const operationEffectText = (op, files) => phraseText(operationEffect(op, files));

// Whether the operations that would run (the ticked indexes) hold a delete.
export function batchHoldsDelete(operations, ticked) {
  return (operations ?? []).some((op, index) => ticked.has(index) && isDelete(op));
}

// answers: Map of index -> the answer of each operation that succeeded.
export function trashedCount(operations, answers) {
  let count = 0;
  for (const [index, answer] of answers) {
    if (isDelete(operations[index]) && answer === 'deleted') count += 1;
  }
  return count;
}

// The library ids of the files that went to the Trash: the operations' own ids, and the records
// at their paths (an operation may name its file by path alone).
export function trashedFileIds(operations, answers, files) {
  const ids = new Set();
  for (const [index, answer] of answers) {
    const op = operations[index];
    if (!isDelete(op) || answer !== 'deleted') continue;
    if (Number.isInteger(op.file_id) && op.file_id >= 1) ids.add(op.file_id);
    const path = String(op.file_path ?? '').trim();
    for (const f of files ?? []) if (path !== '' && f.path === path) ids.add(f.id);
  }
  return ids;
}

export const trashText = (count) => `${count} file${count === 1 ? '' : 's'} moved to the Trash.`;

// A move's target folder that no library file lies in may not exist yet: the move creates it. The
// note says so; null when the folder is known to exist or the operation is no move.
export function targetFolderNote(op, files) {
  if (op?.operation !== 'move' || !hasValue(op.new_path)) return null;
  const folder = moveDestination(sourcePath(op, files), op.new_path);
  const inside = `${folder === '/' ? '' : folder}/`;
  const known = (files ?? []).some((f) => String(f?.path ?? '').startsWith(inside));
  return known ? null : 'The folder is created if it does not exist yet.';
}
