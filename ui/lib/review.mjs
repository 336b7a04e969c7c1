// The review of proposed operations in the program's own words: what each one will do (the
// AI-written preview beside it can say anything), which rows and batches delete, and how many
// files a confirmed batch sent to the Trash. No DOM access.
import { name, phraseText } from './bidi.mjs';

// The back end knows exactly these words; any other spelling ("Delete") is refused and changes nothing.
export const isDelete = (op) => op?.operation === 'delete';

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

// As the back end reads a file_path: blank, "null" and "unknown" name no file.
function isPlaceholder(text) {
  const t = String(text ?? '').trim().toLowerCase();
  return t === '' || t === 'null' || t === 'unknown';
}

// The records the page knows a file id by, the library first: {id, path} each.
export const knownRecords = (files, selectedFiles, shownFile, lastResults) =>
  [...(files ?? []), ...(selectedFiles ?? []), ...(shownFile ? [shownFile] : []), ...(lastResults ?? [])];

// The file an operation acts on, resolved as the back end does: its own path, else the path of its
// file id. `other` is set when the page knows the id as a different file: the back end then refuses
// the operation, and the page does not send it.
export function operationTarget(op, known) {
  const given = String(op?.file_path ?? '').trim();
  const id = op?.file_id;
  const record = Number.isInteger(id) && id >= 1 ? (known ?? []).find((f) => f.id === id) : undefined;
  const stored = String(record?.path ?? '').trim();
  if (isPlaceholder(given)) return { path: stored };
  if (stored !== '' && lexicalPath(stored) !== lexicalPath(given)) return { path: given, other: stored };
  return { path: given };
}

export const operationSource = (op, known) => operationTarget(op, known).path;

// Why the page does not send an operation, or null when it does.
export function operationRefusal(op, known) {
  const { path, other } = operationTarget(op, known);
  if (other === undefined) return null;
  return `Not carried out: the path ${path} and the file id ${op.file_id} (${other}) name different files.`;
}

// What the operation will do, as phrase parts (lib/bidi.mjs). files: the known records.
export function operationEffect(op, files) {
  const kind = String(op?.operation ?? '');
  if (!['move', 'rename', 'delete'].includes(kind)) {
    return ['Nothing changes: ', name(kind), ' is not an operation Quelvora carries out'];
  }
  const { path: source, other } = operationTarget(op, files);
  if (other !== undefined) return ['Nothing changes: its path is ', name(source), ' but its file id is ', name(other)];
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
  if (op?.operation !== 'move' || typeof op.new_path !== 'string' || op.new_path.trim() === '') return null;
  const folder = moveDestination(operationSource(op, files), op.new_path);
  const inside = `${folder === '/' ? '' : folder}/`;
  const known = (files ?? []).some((f) => String(f?.path ?? '').startsWith(inside));
  return known ? null : 'The folder is created if it does not exist yet.';
}

// Where a move or rename puts the entry: the folder it lands in.
function landingFolder(op, files) {
  const source = operationSource(op, files);
  if (op?.operation === 'move' && typeof op.new_path === 'string' && op.new_path.trim() !== '') {
    return moveDestination(source, op.new_path);
  }
  if (op?.operation === 'rename' && typeof op.new_name === 'string' && op.new_name !== '') {
    return splitPath(moveDestination(source, op.new_name)).parent;
  }
  return null;
}

const isWithin = (path, folder) => {
  const root = lexicalPath(folder);
  return path === root || path.startsWith(root === '/' ? '/' : `${root}/`);
};

// Said before the user confirms: a target outside every watched folder is refused by the back
// end, so the review names it instead of offering it as if it would run. folders: the watched
// folders' records ({path}); null when the target lies inside one, or the page knows none.
export function outsideWatchedNote(op, files, folders) {
  const known = (folders ?? []).map((f) => String(f?.path ?? '')).filter((p) => p.startsWith('/'));
  if (known.length === 0) return null;
  const folder = landingFolder(op, files);
  if (folder === null || folder === '') return null;
  if (known.some((w) => isWithin(folder, w))) return null;
  return 'This target lies outside the watched folders: Quelvora will not carry this operation out.';
}
