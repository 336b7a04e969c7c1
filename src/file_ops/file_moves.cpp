// The three operations. Each checks both of its ends, then hands its disk change and the rows
// that record it to carry_out, so the library and the disk never disagree about a file after it.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_ops/internal.h"
#include "file_ops/pending_operations.h"
#include "file_ops/row_updates.h"
#include "platform/paths.h"
#include "text/path_text.h"

namespace quelvora::file_ops {

namespace {

// Distinct texts, in order: the spellings under which the source's row may be stored, the
// first one's real spelling (through links) last.
std::vector<std::string> spellings(std::initializer_list<std::string> texts) {
  // Order is kept and repeats are dropped, so a path that is already normal and passes through no
  // link yields a single spelling.
  std::vector<std::string> out;
  auto add = [&](const std::string& t) {
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  for (const auto& t : texts) add(t);
  if (texts.size() > 0) {
    // The real spelling needs the parent folder to resolve on disk; when it does not, the list
    // simply goes without it.
    if (auto real = real_location(*texts.begin())) add(*real);
  }
  return out;
}

void set_batch(PendingOperation& op, const std::optional<Batch>& batch) {
  if (!batch) return;
  op.batch_id = batch->id;
  op.batch_title = batch->title;
}

}  // namespace

// Moves a file or folder to a place given relative to the source's own parent folder and returns
// the full new path. Both ends are located and the row id is checked before carry_out, so a
// failure in any of these returns before the move is handed over.
Result<std::string> execute_move(db::Connection& conn, int64_t file_id, const std::string& source,
                                 const std::string& new_path, const std::optional<Batch>& batch,
                                 const PathGuard& guard) {
  const std::string received = text::lexical_form(source);
  const auto name = final_component(received);
  if (!name) return make_error(kInvalidFilenameText);
  // A NUL byte would end the path early in system calls, so the disk would see a shorter path than
  // the text held here.
  if (new_path.find('\0') != std::string::npos) return make_error(kInvalidFilenameText);
  // Only the reviewed file moves: a file of the same name elsewhere is another file.
  const std::string& moved = received;
  // Asked before locate_source so that a missing source is reported with the path as the caller
  // gave it; a dangling link counts as present.
  auto kind = entry_kind(moved);
  if (!kind) return kind.error();
  if (*kind == EntryKind::kMissing) return make_error("Source path not found on disk: " + source);
  auto from = locate_source(conn, moved, guard);
  if (!from) return from.error();
  const bool is_folder = from->object->is_folder;
  const auto parent = parent_folder(moved);
  if (!parent) return make_error(kNoParentText);
  const std::string destination = text::lexical_form(join_path(*parent, new_path));
  // new_path names the folder to move into, but for a folder it may also end in the folder's own
  // name. Folder /w/docs goes to /w/b/docs for both "b" and "b/docs"; file /w/x.txt with "b" goes
  // to /w/b/x.txt. A file never gets the short form: "x.txt" would give /w/x.txt/x.txt.
  const std::string target = is_folder && final_component(destination) == name
                                 ? destination
                                 : text::lexical_form(join_path(destination, *name));
  auto to = locate_target(conn, target, destination, guard);
  if (!to) return to.error();
  PendingOperation op;
  op.kind = PendingKind::kMove;
  op.source = moved;
  op.target = target;
  set_batch(op, batch);
  // Folders still absent on the way to the target are listed before carry_out runs, while the gap
  // can still be seen.
  op.created_folders = to->missing_paths();
  auto id = checked_row_id(conn, file_id, spellings({moved, received, source}));
  if (!id) return id.error();
  op.row_id = *id;
  // The identity comes from the place already located, not from a second lookup by path, so the
  // operation describes the same object that was checked.
  op.object = *from->object;
  if (auto st = carry_out(conn, op, *from, &*to); !st) return st.error();
  return target;
}

// Gives the entry a new name within its present folder and returns the full new path. The name is
// checked before the disk or the database is touched.
Result<std::string> execute_rename(db::Connection& conn, int64_t file_id, const std::string& source,
                                   const std::string& new_name, const std::optional<Batch>& batch,
                                   const PathGuard& guard) {
  if (!is_valid_new_name(new_name)) return make_error(kInvalidNewNameText);
  const std::string from = text::lexical_form(source);
  auto here = locate_source(conn, from, guard);
  if (!here) return here.error();
  const auto parent = parent_folder(from);
  if (!parent) return make_error(kNoParentText);
  const std::string target = join_path(*parent, new_name);
  auto there = locate_target(conn, target, target, guard);
  if (!there) return there.error();
  PendingOperation op;
  op.kind = PendingKind::kRename;
  op.source = from;
  op.target = target;
  op.filename = new_name;
  set_batch(op, batch);
  // Computed before the rename, with the normal form first and the caller's own text after it,
  // since the row may hold either.
  auto id = checked_row_id(conn, file_id, spellings({from, source}));
  if (!id) return id.error();
  op.row_id = *id;
  op.object = *here->object;
  if (auto st = carry_out(conn, op, *here, &*there); !st) return st.error();
  return target;
}

Status execute_delete(db::Connection& conn, int64_t file_id, const std::string& path,
                      const std::optional<Batch>& batch, const PathGuard& guard) {
  const std::string target = text::lexical_form(path);
  auto place = locate_source(conn, target, guard);
  if (!place) return place.error();
  PendingOperation op;
  op.kind = PendingKind::kDelete;
  op.source = target;
  set_batch(op, batch);
  auto id = checked_row_id(conn, file_id, spellings({target, path}));
  if (!id) return id.error();
  op.row_id = *id;
  op.object = *place->object;
  // A delete has no second place, so the target stays empty and a null pointer is passed where a
  // move or rename passes its located target.
  return carry_out(conn, op, *place, nullptr);
}

}  // namespace quelvora::file_ops
