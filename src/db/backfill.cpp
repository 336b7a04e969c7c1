#include "db/backfill.h"

namespace quelvora::db {

namespace {

// The undated rows are listed first from their own index: the rows then change under no scan,
// and a scan of the table itself would read every row whole at each start.
constexpr const char* kUndatedRows =
    "SELECT id, path, filename, extension, COALESCE(extracted_text, ''), "
    "COALESCE(date_source, '') FROM files WHERE id IN (SELECT id FROM files "
    "INDEXED BY idx_files_undated WHERE document_date IS NULL OR document_date = '')";

constexpr const char* kStoreDate =
    "UPDATE files SET document_date = ?1, date_source = ?2 WHERE id = ?3";

struct UndatedRow {
  int64_t id = 0;
  std::string path, filename, extension, text, date_source;
};

Result<UndatedRow> read_row(const Statement& row) {
  UndatedRow out;
  auto id = row.read_i64(0);
  if (!id) return id.error();
  out.id = *id;
  std::string* texts[] = {&out.path, &out.filename, &out.extension, &out.text, &out.date_source};
  for (int col = 1; col <= 5; ++col) {
    auto value = row.read_text(col);
    if (!value) return value.error();
    *texts[col - 1] = std::move(*value);
  }
  return out;
}

}  // namespace

Status backfill_document_dates(Connection& conn, const DateDetector& detect) {
  auto query = prepare_bound(conn, kUndatedRows);
  if (!query) return query.error();
  // The query stays open while rows are updated; an updated row no longer matches it.
  return for_each_row(*query, [&](const Statement& undated) -> Result<bool> {
    auto row = read_row(undated);
    if (!row) return row.error();
    if (!detect) return true;
    DetectedDate found = detect(row->path, row->filename, row->extension, row->text);
    if (!found.date) return true;
    const std::string source = found.source.value_or(row->date_source);
    if (auto st = execute_statement(conn, kStoreDate, *found.date, source, row->id); !st) {
      return st.error();
    }
    return true;
  });
}

}  // namespace quelvora::db
