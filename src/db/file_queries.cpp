/*
 * Reads rows of the files table and hands them out as owned records, as JSON text, or as records
 * with their embedding texts packed apart. The readers turn the current row into a view that
 * borrows SQLite's memory; record_from_view copies it where the result must outlive the row, while
 * the JSON paths write the view straight out. Columns are read by position, so the SELECT lists
 * and the readers have to change together. AllFilesPages keeps its place between calls and is
 * called until it answers false; the other queries answer in one call, and a row that cannot be
 * read fails the whole call.
 */
#include "db/file_queries.h"

#include <algorithm>

#include "common/large_text.h"
#include "db/records_json.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace quelvora::db {

namespace {

const std::string kAllFiles = std::string(kFullColumns) + " FROM files ORDER BY indexed_at DESC";
const std::string kFileById = std::string(kFullColumns) + " FROM files WHERE id=?1";
// Oldest first, so that repeated calls with a small limit work through the backlog in the order it
// was indexed. SQLite takes a negative limit as no limit.
const std::string kUnclassified =
    std::string(kFullColumns) +
    " FROM files WHERE category IS NULL AND is_hidden=0 ORDER BY indexed_at ASC LIMIT ?1";
const std::string kEmbedded =
    std::string(kFullColumns) +
    " FROM files WHERE is_hidden=0 AND embedding IS NOT NULL ORDER BY indexed_at DESC LIMIT ?1";
// The user's text is matched literally: the pattern escapes LIKE's wildcards with '\'.
std::string like_search_sql(const char* rows) {
  // `rows` is spliced in as SQL, so it must be a fixed condition and never user text. ?1 stands in
  // five places but is one parameter, which is why the callers bind a single pattern.
  return std::string(kFullColumns) +
         "\n"
         "           FROM files\n"
         "           WHERE " +
         rows +
         "\n"
         "           AND (\n"
         "               filename LIKE ?1 ESCAPE '\\' OR\n"
         "               COALESCE(extracted_text, '') LIKE ?1 ESCAPE '\\' OR\n"
         "               COALESCE(summary, '') LIKE ?1 ESCAPE '\\' OR\n"
         "               COALESCE(category, '') LIKE ?1 ESCAPE '\\' OR\n"
         "               COALESCE(cluster, '') LIKE ?1 ESCAPE '\\'\n"
         "           )\n"
         "           ORDER BY indexed_at DESC\n"
         "           LIMIT 100";
}
const std::string kSearchLike = like_search_sql("is_hidden = 0");
// The condition of the partial index idx_files_unembedded, so that only those rows are read.
const std::string kSearchLikeUnembedded = like_search_sql(kUnembeddedRows);

// Column positions of the fields that follow `embedding`, per form.
struct Layout {
  // A position of -1 marks a column that the form does not select; it must not be read.
  int document_date, date_source, indexed_at, modified_at, is_hidden;
};
constexpr Layout kFullLayout{13, 14, 15, 16, 17};
// The most that the candidate read sets aside for the stored vectors before it has read them.
constexpr int64_t kMostReserved = int64_t{64} << 20;
// Without the two date columns, indexed_at follows directly on embedding at 12, so the last three
// fields sit two places earlier than in the full form.
constexpr Layout kShortLayout{-1, -1, 13, 14, 15};

// `args` become ?1, ?2 and so on; a count that differs from what `sql` declares fails before any
// row is read. `form` must match the column list in `sql`, as nothing here compares the two.
template <class... Args>
Result<std::vector<FileRecord>> query_files(db::Connection& conn, const std::string& sql,
                                            RowForm form, const Args&... args) {
  auto stmt = db::prepare_bound(conn, sql, args...);
  if (!stmt) return stmt.error();
  return db::collect_rows<FileRecord>(
      *stmt, [form](const db::Statement& row) { return file_record_from_row(row, form); });
}

}  // namespace

std::size_t record_json_bound(const FileRecordView& r) {
  std::size_t text = r.path.size() + r.filename.size() + r.extension.size() + r.indexed_at.size() +
                     r.modified_at.size();
  for (const auto* t : {&r.file_hash, &r.extracted_text, &r.category, &r.cluster, &r.summary,
                        &r.entities, &r.embedding, &r.document_date, &r.date_source}) {
    if (*t) text += (*t)->size();
  }
  return 6 * text + 1024;
}

// The text fields point into the statement's current row, so the view must be used or copied
// before the next step or reset. Columns are read from left to right and the first one of a wrong
// type ends the read with its error.
Result<FileRecordView> file_view_from_row(const db::Statement& row, RowForm form) {
  const Layout& at = form == RowForm::kFull ? kFullLayout : kShortLayout;
  FileRecordView f;
  QV_ASSIGN_OR_RETURN(f.id, row.read_i64(0));
  QV_ASSIGN_OR_RETURN(f.path, row.read_text_view(1));
  QV_ASSIGN_OR_RETURN(f.filename, row.read_text_view(2));
  QV_ASSIGN_OR_RETURN(f.extension, row.read_text_view(3));
  QV_ASSIGN_OR_RETURN(f.size_bytes, row.read_i64(4));
  QV_ASSIGN_OR_RETURN(f.file_hash, row.read_optional_text_view(5));
  QV_ASSIGN_OR_RETURN(f.extracted_text, row.read_optional_text_view(6));
  QV_ASSIGN_OR_RETURN(f.category, row.read_optional_text_view(7));
  QV_ASSIGN_OR_RETURN(f.cluster, row.read_optional_text_view(8));
  QV_ASSIGN_OR_RETURN(f.confidence, row.read_f64(9));
  QV_ASSIGN_OR_RETURN(f.summary, row.read_optional_text_view(10));
  QV_ASSIGN_OR_RETURN(f.entities, row.read_optional_text_view(11));
  QV_ASSIGN_OR_RETURN(f.embedding, row.read_optional_text_view(12));
  // In the short form both date fields stay none, and the -1 positions are never used.
  if (form == RowForm::kFull) {
    QV_ASSIGN_OR_RETURN(f.document_date, row.read_optional_text_view(at.document_date));
    QV_ASSIGN_OR_RETURN(f.date_source, row.read_optional_text_view(at.date_source));
  }
  QV_ASSIGN_OR_RETURN(f.indexed_at, row.read_text_view(at.indexed_at));
  QV_ASSIGN_OR_RETURN(f.modified_at, row.read_text_view(at.modified_at));
  int64_t hidden = 0;
  QV_ASSIGN_OR_RETURN(hidden, row.read_i64(at.is_hidden));
  f.is_hidden = hidden != 0;
  return f;
}

// Copies each text, so the record stays valid after the statement moves on. With `with_embedding`
// false the embedding is none even if the row has one, which spares copying it.
FileRecord record_from_view(const FileRecordView& v, bool with_embedding) {
  auto own = [](const std::optional<std::string_view>& t) {
    return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
  };
  // The values are matched to FileRecord's members by order alone; two neighbours of the same type
  // swapped here would still compile.
  return FileRecord{v.id,
                    std::string(v.path),
                    std::string(v.filename),
                    std::string(v.extension),
                    v.size_bytes,
                    own(v.file_hash),
                    own(v.extracted_text),
                    own(v.category),
                    own(v.cluster),
                    v.confidence,
                    own(v.summary),
                    own(v.entities),
                    with_embedding ? own(v.embedding) : std::nullopt,
                    own(v.document_date),
                    own(v.date_source),
                    std::string(v.indexed_at),
                    std::string(v.modified_at),
                    v.is_hidden};
}

Result<FileRecord> file_record_from_row(const db::Statement& row, RowForm form) {
  auto view = file_view_from_row(row, form);
  if (!view) return view.error();
  return record_from_view(*view, true);
}

Result<std::vector<FileRecord>> get_all_files(db::Connection& conn) {
  return query_files(conn, kAllFiles, RowForm::kFull);
}

namespace {

// The rows of `sql` as one compact JSON array, each read by `read` and written unless its path is
// left out; `room` says how much a row may need, so a large answer grows in few steps.
template <class Read, class Room>
Result<std::string> rows_json(db::Connection& conn, const std::string& sql, Read read, Room room,
                              const std::function<bool(std::string_view path)>& leave_out) {
  // No values are bound, so `sql` must not declare parameters. No rows, or none kept, give "[]";
  // on an error the text written so far is dropped.
  auto stmt = db::prepare_bound(conn, sql);
  if (!stmt) return stmt.error();
  std::string out;
  json::Writer w(out, json::Layout::kCompact);
  w.begin_array();
  auto st = db::for_each_row(*stmt, [&](const db::Statement& at) -> Result<bool> {
    auto row = read(at);
    if (!row) return row.error();
    // The path is known only after the row was read, so an unreadable row fails the answer even if
    // it would have been left out.
    if (leave_out(row->path)) return true;
    make_room(out, room(*row));
    write_json(w, *row);
    return true;
  });
  if (!st) return st.error();
  w.end_array();
  return out;
}

}  // namespace

Result<std::string> all_files_json(db::Connection& conn,
                                   const std::function<bool(std::string_view path)>& leave_out) {
  return rows_json(
      conn, kAllFiles,
      [](const db::Statement& row) { return file_view_from_row(row, RowForm::kFull); },
      [](const FileRecordView& row) { return record_json_bound(row); }, leave_out);
}

// At least one byte per page: with zero, the loop in next would never run and next would answer
// true forever without moving on.
AllFilesPages::AllFilesPages(std::function<bool(std::string_view path)> leave_out,
                             std::size_t page_bytes)
    : leave_out_(std::move(leave_out)), page_bytes_(std::max<std::size_t>(page_bytes, 1)) {}

// Appends one page to `out` and answers whether more is to come. The pages joined in order form
// one JSON array, and only the last call adds the closing bracket, so next must not be called
// again after false. Files added after the first call are not included, while the others are read
// as they stand when their page is made.
Result<bool> AllFilesPages::next(db::Connection& conn, std::string& out) {
  if (!started_) {
    // The order is taken once, from the same ordering as the whole query; the rows themselves
    // are read a page at a time.
    static const std::string kOrder = "SELECT id FROM files ORDER BY indexed_at DESC";
    auto order = db::prepare_bound(conn, kOrder);
    if (!order) return order.error();
    QV_ASSIGN_OR_RETURN(ids_, db::collect_rows<int64_t>(*order, [](const db::Statement& row) {
                          return row.read_i64(0);
                        }));
    started_ = true;
    out += '[';
  }
  // The 0 only satisfies the parameter count; reset clears it before the first step.
  auto stmt = db::prepare_bound(conn, kFileById, int64_t{0});
  if (!stmt) return stmt.error();
  // Measured from what `out` already holds, so a caller may reuse one string or pass an empty one
  // each time.
  const std::size_t page_end = out.size() + page_bytes_;
  // Size is tested before a row, not after, so a page may overshoot by its last row. With 100
  // bytes per page and rows of 60, the first page holds the bracket, two rows and a comma, 122
  // bytes in all.
  for (; at_ < ids_.size() && out.size() < page_end; ++at_) {
    // SQLite refuses new values on a statement that is still in the middle of a run, so the reset
    // has to come before the bind.
    stmt->reset();
    if (auto st = stmt->bind(1, ids_[at_]); !st) return st.error();
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) continue;  // removed since the answer began
    auto row = file_view_from_row(*stmt, RowForm::kFull);
    if (!row) return row.error();
    if (leave_out_(row->path)) continue;
    // Each row has a writer of its own that knows nothing of the rows before it, so the comma is
    // placed by hand. The flag outlives the call, so a later page starts with a comma if anything
    // was written before; rows left out add none.
    if (written_) out += ',';
    written_ = true;
    json::Writer w(out, json::Layout::kCompact);
    write_json(w, *row);
  }
  if (at_ < ids_.size()) return true;
  out += ']';
  // The swap gives the memory back, which clear() would keep.
  std::vector<int64_t>().swap(ids_);
  return false;
}

namespace {

// The full form's columns in their places, those the list leaves out as typeof(), which tells
// their stored type without reading their content; so a bad row fails at the same column with
// the same words as the full read. The order names the table's column, not the alias.
const std::string kFileList =
    "SELECT id, path, filename, extension, size_bytes, typeof(file_hash) AS file_hash, "
    "typeof(extracted_text) AS extracted_text, category, cluster, confidence, summary, entities, "
    "typeof(embedding) AS embedding, document_date, typeof(date_source) AS date_source, "
    "typeof(indexed_at) AS indexed_at, typeof(modified_at) AS modified_at, is_hidden FROM files "
    "ORDER BY files.indexed_at DESC";

// The stored type of a column left out, as typeof() named it, checked by the full read's rule.
Status check_left_out(const db::Statement& row, int col, bool optional) {
  // The column holds a type name such as "text" or "blob" in place of the content, so this read is
  // of text whatever the table stores.
  auto type = row.read_text_view(col);
  if (!type) return type.error();
  if (*type == "text" || (*type == "null" && optional)) return {};
  std::string shown(*type);
  // typeof() answers in lower case, and the shift raises the first letter: "blob" is shown as
  // "Blob".
  if (!shown.empty()) shown[0] = static_cast<char>(shown[0] - 'a' + 'A');
  return make_error("Invalid column type " + shown + " at index: " + std::to_string(col) +
                    ", name: " + row.column_name(col));
}

// The checks stand among the reads in column order, so the leftmost bad column is the one
// reported. Each `optional` flag follows the reader used in file_view_from_row: columns 15 and 16
// are required there and refuse NULL here too.
Result<FileListEntry> list_entry_from_row(const db::Statement& row) {
  FileListEntry f;
  QV_ASSIGN_OR_RETURN(f.id, row.read_i64(0));
  QV_ASSIGN_OR_RETURN(f.path, row.read_text_view(1));
  QV_ASSIGN_OR_RETURN(f.filename, row.read_text_view(2));
  QV_ASSIGN_OR_RETURN(f.extension, row.read_text_view(3));
  QV_ASSIGN_OR_RETURN(f.size_bytes, row.read_i64(4));
  QV_RETURN_IF_ERROR(check_left_out(row, 5, true));
  QV_RETURN_IF_ERROR(check_left_out(row, 6, true));
  QV_ASSIGN_OR_RETURN(f.category, row.read_optional_text_view(7));
  QV_ASSIGN_OR_RETURN(f.cluster, row.read_optional_text_view(8));
  QV_ASSIGN_OR_RETURN(f.confidence, row.read_f64(9));
  QV_ASSIGN_OR_RETURN(f.summary, row.read_optional_text_view(10));
  QV_ASSIGN_OR_RETURN(f.entities, row.read_optional_text_view(11));
  QV_RETURN_IF_ERROR(check_left_out(row, 12, true));
  QV_ASSIGN_OR_RETURN(f.document_date, row.read_optional_text_view(13));
  QV_RETURN_IF_ERROR(check_left_out(row, 14, true));
  QV_RETURN_IF_ERROR(check_left_out(row, 15, false));
  QV_RETURN_IF_ERROR(check_left_out(row, 16, false));
  int64_t hidden = 0;
  QV_ASSIGN_OR_RETURN(hidden, row.read_i64(17));
  f.is_hidden = hidden != 0;
  return f;
}
}  // namespace

Result<std::string> file_list_json(db::Connection& conn,
                                   const std::function<bool(std::string_view path)>& leave_out) {
  // The room is given as zero because an entry carries neither the extracted text nor the
  // embedding, so the string simply grows as it is written.
  return rows_json(
      conn, kFileList, list_entry_from_row, [](const FileListEntry&) { return std::size_t{0}; },
      leave_out);
}

// An unknown id is not an error: it gives none, and errors are left for a failing query or an
// unreadable row.
Result<std::optional<FileRecord>> get_file_by_id(db::Connection& conn, int64_t id) {
  auto stmt = db::prepare_bound(conn, kFileById, id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::optional<FileRecord>();
  auto record = file_record_from_row(*stmt, RowForm::kFull);
  if (!record) return record.error();
  return std::optional<FileRecord>(std::move(*record));
}

Result<std::vector<FileRecord>> get_unclassified_files(db::Connection& conn, int64_t limit) {
  return query_files(conn, kUnclassified, RowForm::kFull, limit);
}

Result<std::vector<FileRecord>> get_embedded_files(db::Connection& conn, int64_t limit) {
  return query_files(conn, kEmbedded, RowForm::kFull, limit);
}

// files[i] and spans[i] belong to the same row; a span is an offset and a length in `texts`.
// Offsets stay right when `texts` grows and moves, where views would dangle. Embeddings "abc", one
// not wanted, and "de" give texts "abcde" and spans (0,3), (3,0), (3,2). An empty
// `wants_embedding` takes them all.
Result<EmbeddedCandidates> get_embedded_candidates(
    db::Connection& conn, int64_t limit,
    const std::function<bool(const FileRecord&)>& wants_embedding) {
  auto stmt = db::prepare_bound(conn, kEmbedded, limit);
  if (!stmt) return stmt.error();
  EmbeddedCandidates out;
  bool reserved = false;
  auto st = db::for_each_row(*stmt, [&](const db::Statement& row) -> Result<bool> {
    auto view = file_view_from_row(row, RowForm::kFull);
    if (!view) return view.error();
    out.files.push_back(record_from_view(*view, false));
    std::string_view text = view->embedding.value_or(std::string_view());
    // The callback sees the record without its embedding. A refused row keeps its place with an
    // empty span, so the two lists stay in step.
    if (wants_embedding && !wants_embedding(out.files.back())) text = {};
    // Stored vectors are of one size as a rule: room for all at once spares the copies and the
    // fresh pages of each growth.
    if (!reserved && !text.empty() && limit > 0) {
      // Sized from the first text kept, plus 64 bytes of slack, and capped in total. 8,000 bytes
      // with a limit of 1,000 reserve 8,064,000; with a limit of 100,000 the share falls to 671
      // each, 67,100,000 in all. The test for a positive limit also keeps the division from zero.
      reserved = true;
      const auto each =
          std::min<int64_t>(static_cast<int64_t>(text.size()) + 64, kMostReserved / limit);
      out.texts.reserve(static_cast<std::size_t>(each * limit));
    }
    // The offset is taken before the append, while the size of `texts` is still where this text
    // will start.
    out.spans.emplace_back(out.texts.size(), text.size());
    out.texts.append(text);
    return true;
  });
  if (!st) return st.error();
  return out;
}

// The backslash must be escaped as well, being the ESCAPE character itself. "50%_a" becomes
// "%50\%\_a%". Bytes of multi-byte UTF-8 characters never equal these ASCII ones, so they pass
// unchanged.
std::string like_contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// A blank query trims to nothing and gives "%%", which matches any text, so the answer is the 100
// most recently indexed files that are not hidden.
Result<std::vector<FileRecord>> search_files_like(db::Connection& conn, const std::string& query) {
  const std::string pattern = like_contains_pattern(text::trim_white_space(query));
  return query_files(conn, kSearchLike, RowForm::kFull, pattern);
}

// kUnembeddedRows takes the place of the is_hidden test here, so it alone decides which rows are
// open to the search.
Result<std::vector<FileRecord>> search_unembedded_like(db::Connection& conn,
                                                       const std::string& query) {
  const std::string pattern = like_contains_pattern(text::trim_white_space(query));
  return query_files(conn, kSearchLikeUnembedded, RowForm::kFull, pattern);
}

// EXISTS gives one row, 0 or 1, even for an empty table, so the no-row error of a single-row query
// does not arise; it also stops at the first match instead of counting.
Result<bool> has_unembedded_files(db::Connection& conn) {
  auto found = conn.query_single_i64(std::string("SELECT EXISTS(SELECT 1 FROM files WHERE ") +
                                     kUnembeddedRows + ")");
  if (!found) return found.error();
  return *found != 0;
}

}  // namespace quelvora::db
