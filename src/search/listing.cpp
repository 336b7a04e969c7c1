#include "search/listing.h"

#include <algorithm>

#include "common/log_line.h"
#include "db/file_queries.h"
#include "search/search_page.h"
#include "search/search_terms.h"

namespace quelvora::search {

namespace {

// What the filters and the exclusions read. The entities and the dates lie past the text (the
// modification time past the vector too), so they are read only when a filter asks for them.
constexpr const char* kLeanRows =
    "SELECT id, path, filename, category, cluster, CASE WHEN ?1 THEN entities END, "
    "CASE WHEN ?2 THEN document_date END, "
    "CASE WHEN ?2 AND document_date IS NULL THEN modified_at END "
    "FROM files WHERE is_hidden = 0 ORDER BY indexed_at DESC";

const std::string kWholeRow = std::string(db::kFullColumns) + " FROM files WHERE id = ?1";

constexpr const char* kListingReason = "keyword match";
constexpr double kListingScore = 0.8;

Result<FileRecord> lean_row(const db::Statement& row) {
  FileRecord f;
  QV_ASSIGN_OR_RETURN(f.id, row.read_i64(0));
  QV_ASSIGN_OR_RETURN(f.path, row.read_text(1));
  QV_ASSIGN_OR_RETURN(f.filename, row.read_text(2));
  QV_ASSIGN_OR_RETURN(f.category, row.read_optional_text(3));
  QV_ASSIGN_OR_RETURN(f.cluster, row.read_optional_text(4));
  QV_ASSIGN_OR_RETURN(f.entities, row.read_optional_text(5));
  QV_ASSIGN_OR_RETURN(f.document_date, row.read_optional_text(6));
  std::optional<std::string> modified;
  QV_ASSIGN_OR_RETURN(modified, row.read_optional_text(7));
  f.modified_at = modified.value_or("");
  return f;
}

bool has_date_bound(const ActionFilters& filters) {
  return (filters.date_from && read_date_bound(*filters.date_from)) ||
         (filters.date_to && read_date_bound(*filters.date_to));
}

// Steps `stmt` (bound to one id) to its row and hands the row to `use`; a row that is gone fails
// as a single-row query does.
template <class Use>
Status with_whole_row(db::Statement& stmt, int64_t id, const Use& use) {
  stmt.reset();
  if (auto st = stmt.bind(1, id); !st) return st;
  auto step = stmt.step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return make_error("Query returned no rows");
  return use(stmt);
}

}  // namespace

Result<Answered> list_answered(db::Connection& conn, const ActionFilters& filters,
                               const text::SystemFolders& folders, std::size_t keep) {
  // With a limit the walk ends once the answer is full: "the newest 10" must not read a hundred
  // thousand rows to name files it leaves out.
  const bool limited = filters.limit && *filters.limit >= 0;
  const std::size_t wanted = limited ? static_cast<std::size_t>(*filters.limit) : 0;
  Answered out;
  if (limited && wanted == 0) return out;
  const bool vendor = filters.vendor && !filters.vendor->empty();
  auto stmt = db::prepare_bound(conn, kLeanRows, int64_t{vendor ? 1 : 0},
                                int64_t{has_date_bound(filters) ? 1 : 0});
  if (!stmt) return stmt.error();
  std::string log;
  while (!limited || out.total < wanted) {
    auto step = stmt->step();
    if (!step) return step.error();
    if (*step == db::StepResult::kDone) break;
    auto row = lean_row(*stmt);
    if (!row) return row.error();
    if (is_system_file(*row, folders) || !matches_filters(*row, filters)) continue;
    ++out.total;
    if (out.files.size() >= keep) continue;
    log.append("RESULT: filename='").append(row->filename).append("' cluster='");
    log.append(row->cluster.value_or("")).append("' category='");
    log.append(row->category.value_or("")).append("'\n");
    out.files.push_back(std::move(*row));
  }
  write_log(log);
  return out;
}

Result<std::vector<FileRecord>> read_whole_rows(db::Connection& conn,
                                                const std::vector<FileRecord>& answered) {
  auto stmt = conn.prepare(kWholeRow);
  if (!stmt) return stmt.error();
  std::vector<FileRecord> whole;
  whole.reserve(answered.size());
  for (const auto& file : answered) {
    Status read = with_whole_row(*stmt, file.id, [&](const db::Statement& row) -> Status {
      auto record = db::file_record_from_row(row, db::RowForm::kFull);
      if (!record) return record.error();
      whole.push_back(std::move(*record));
      return {};
    });
    if (!read) return read.error();
  }
  return whole;
}

Result<ListingAnswer> listing_answer(db::Connection& conn, const ActionFilters& filters,
                                     const text::SystemFolders& folders) {
  auto answered = list_answered(conn, filters, folders, kPageResults);
  if (!answered) return answered.error();
  auto stmt = conn.prepare(kWholeRow);
  if (!stmt) return stmt.error();
  std::vector<SearchResult> page;
  page.reserve(answered->files.size());
  for (const auto& file : answered->files) {
    // Read as a view, so the stored vector is never copied.
    Status read = with_whole_row(*stmt, file.id, [&](const db::Statement& row) -> Status {
      auto view = db::file_view_from_row(row, db::RowForm::kFull);
      if (!view) return view.error();
      page.push_back(
          {page_record(db::record_from_view(*view, false)), kListingScore, {kListingReason}});
      return {};
    });
    if (!read) return read.error();
  }
  ListingAnswer out;
  out.json = search_page_to_json(page, answered->total);
  out.total = answered->total;
  out.matches = recent_matches_of(page);
  return out;
}

}  // namespace quelvora::search
