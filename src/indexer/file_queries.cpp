/*
 * Reads rows of the files table into FileRecord values. The queries select one of two column
 * lists, and the RowForm passed along with the SQL tells file_record_from_row where each field
 * stands, so the SQL and the form must be changed together. query_files runs the queries that
 * return lists, while get_file_by_id steps its own statement. The first database error ends a call
 * and is returned in place of the rows read so far.
 */
#include "indexer/file_queries.h"

#include "text/unicode.h"

namespace quelvora::indexer {

namespace {

const std::string kAllFiles = std::string(kFullColumns) + " FROM files ORDER BY indexed_at DESC";
const std::string kFileById = std::string(kFullColumns) + " FROM files WHERE id=?1";
// Oldest first, so files that have waited longest for a category come before newer ones when the
// limit cuts the list.
const std::string kUnclassified =
    std::string(kFullColumns) +
    " FROM files WHERE category IS NULL AND is_hidden=0 ORDER BY indexed_at ASC LIMIT ?1";
const std::string kEmbedded =
    std::string(kFullColumns) +
    " FROM files WHERE is_hidden=0 AND embedding IS NOT NULL ORDER BY indexed_at DESC LIMIT ?1";
// The user's text is matched literally: the pattern escapes LIKE's wildcards with '\'.
const std::string kSearchLike =
    std::string(kShortColumns) +
    "\n"
    "           FROM files\n"
    "           WHERE is_hidden = 0\n"
    "           AND (\n"
    "               filename LIKE ?1 ESCAPE '\\' OR\n"
    "               COALESCE(extracted_text, '') LIKE ?1 ESCAPE '\\' OR\n"
    "               COALESCE(summary, '') LIKE ?1 ESCAPE '\\' OR\n"
    "               COALESCE(category, '') LIKE ?1 ESCAPE '\\' OR\n"
    "               COALESCE(cluster, '') LIKE ?1 ESCAPE '\\'\n"
    "           )\n"
    "           ORDER BY indexed_at DESC\n"
    "           LIMIT 100";

// Column positions of the fields that follow `embedding`, per form.
struct Layout {
  int document_date, date_source, indexed_at, modified_at, is_hidden;
};
// Positions count from 0 and follow `embedding` at 12. A column added to or moved in a column list
// needs these numbers changed too.
constexpr Layout kFullLayout{13, 14, 15, 16, 17};
// The short form has no date columns; -1 marks them as absent and must not reach a read call.
constexpr Layout kShortLayout{-1, -1, 13, 14, 15};

// Evaluates `expr` once, then stores its value or returns its error from the enclosing function.
// The do/while makes it one statement, so it can stand after an `if` without braces.
#define QV_READ(target, expr)   \
  do {                          \
    auto r_ = (expr);           \
    if (!r_) return r_.error(); \
    target = std::move(*r_);    \
  } while (0)

// `args` are the values for the placeholders of `sql`, in order. Rows are gathered until the
// statement reports that it is done; no matching row gives an empty vector, not an error.
template <class... Args>
Result<std::vector<FileRecord>> query_files(db::Connection& conn, const std::string& sql,
                                            RowForm form, const Args&... args) {
  auto stmt = db::prepare_bound(conn, sql, args...);
  if (!stmt) return stmt.error();
  std::vector<FileRecord> files;
  for (;;) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) return files;
    auto record = file_record_from_row(*stmt, form);
    if (!record) return record.error();
    files.push_back(std::move(*record));
  }
}

}  // namespace

// Columns 0 to 12 are the same in both forms; `form` must be the one the row was selected with, or
// the later fields are read from the wrong columns.
Result<FileRecord> file_record_from_row(const db::Statement& row, RowForm form) {
  const Layout& at = form == RowForm::kFull ? kFullLayout : kShortLayout;
  FileRecord f;
  QV_READ(f.id, row.read_i64(0));
  QV_READ(f.path, row.read_text(1));
  QV_READ(f.filename, row.read_text(2));
  QV_READ(f.extension, row.read_text(3));
  QV_READ(f.size_bytes, row.read_i64(4));
  QV_READ(f.file_hash, row.read_optional_text(5));
  QV_READ(f.extracted_text, row.read_optional_text(6));
  QV_READ(f.category, row.read_optional_text(7));
  QV_READ(f.cluster, row.read_optional_text(8));
  QV_READ(f.confidence, row.read_f64(9));
  QV_READ(f.summary, row.read_optional_text(10));
  QV_READ(f.entities, row.read_optional_text(11));
  QV_READ(f.embedding, row.read_optional_text(12));
  // In the short form these two fields keep their default values, so an unset date there does not
  // mean that the table has none.
  if (form == RowForm::kFull) {
    QV_READ(f.document_date, row.read_optional_text(at.document_date));
    QV_READ(f.date_source, row.read_optional_text(at.date_source));
  }
  QV_READ(f.indexed_at, row.read_text(at.indexed_at));
  QV_READ(f.modified_at, row.read_text(at.modified_at));
  int64_t hidden = 0;
  QV_READ(hidden, row.read_i64(at.is_hidden));
  // The flag is stored as an integer; any value but 0 means hidden.
  f.is_hidden = hidden != 0;
  return f;
}

#undef QV_READ

// Has neither a limit nor a filter: hidden files are included.
Result<std::vector<FileRecord>> get_all_files(db::Connection& conn) {
  return query_files(conn, kAllFiles, RowForm::kFull);
}

// Keeps three outcomes apart: an error, an empty optional when no row has this id, and the record.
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

// Wraps the text in '%' so it may match anywhere, and puts '\' before each wildcard and each '\'
// itself: 50%_a becomes %50\%\_a%. The query must name the same character in its ESCAPE clause.
std::string like_contains_pattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Result<std::vector<FileRecord>> search_files_like(db::Connection& conn, const std::string& query) {
  // A blank query becomes "%%", which matches every row, so the search then returns the newest
  // visible files up to its limit of 100.
  const std::string pattern = like_contains_pattern(text::trim_white_space(query));
  return query_files(conn, kSearchLike, RowForm::kShort, pattern);
}

}  // namespace quelvora::indexer
