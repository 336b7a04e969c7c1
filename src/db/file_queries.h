// The read side of `files`: the row reader and the file queries. Each returns every row or an
// error carrying the database's message, never a shortened list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "db/records.h"

namespace quelvora::db {

// kFull: the 18 columns of kFullColumns. kShort: the 16 columns of kShortColumns, without
// document_date and date_source (left none).
enum class RowForm { kFull, kShort };

inline constexpr const char* kFullColumns =
    "SELECT id, path, filename, extension, size_bytes, file_hash, extracted_text, category, "
    "cluster, confidence, summary, entities, embedding, document_date, date_source, indexed_at, "
    "modified_at, is_hidden";
inline constexpr const char* kShortColumns =
    "SELECT id, path, filename, extension, size_bytes, file_hash, extracted_text, category, "
    "cluster, confidence, summary, entities, embedding, indexed_at, modified_at, is_hidden";

// Reads the current row by position. A stored value of the wrong type fails naming the column;
// text must be valid UTF-8.
Result<FileRecord> file_record_from_row(const db::Statement& row, RowForm form);

// The record of a view, its texts copied; without the embedding unless `with_embedding`.
FileRecord record_from_view(const FileRecordView& v, bool with_embedding);

// The same checks as file_record_from_row, without copying the texts: the view is valid until
// the statement steps again.
Result<FileRecordView> file_view_from_row(const db::Statement& row, RowForm form);

// The most bytes the row's JSON can take: each text byte escaped as \u00XX at worst, and the keys,
// numbers and punctuation (room for a hit's score and reason too).
std::size_t record_json_bound(const FileRecordView& r);

// The rows of all_files_json, the same ones in the same order, each as the FileListEntry of its
// record. The columns left out are not read, but their stored types are checked, so a row that
// get_all_files refuses for a wrong type is refused here too (not one with invalid UTF-8 in a
// column left out: seeing that means reading the text).
Result<std::string> file_list_json(db::Connection& conn,
                                   const std::function<bool(std::string_view path)>& leave_out);

// Every row, hidden ones included, newest indexed_at first.
Result<std::vector<FileRecord>> get_all_files(db::Connection& conn);

// The rows of get_all_files but those whose path `leave_out` selects, written straight from the
// rows as the compact JSON array file_list_to_json makes of the same records. Every row is read
// and checked first, so a row that get_all_files refuses fails the answer with the same error.
Result<std::string> all_files_json(db::Connection& conn,
                                   const std::function<bool(std::string_view path)>& leave_out);

// all_files_json a page at a time, for an answer written while it is made: the caller locks the
// database around each call of next() only, so other commands run between pages. The rows
// are those there at the first page, in get_all_files' order then, each read as it is when its
// page is made: one removed meanwhile is left out, one added meanwhile is not in the answer, and
// none comes twice. Unchanged rows give exactly the bytes of all_files_json.
class AllFilesPages {
 public:
  // A page ends once it holds `page_bytes` or more.
  AllFilesPages(std::function<bool(std::string_view path)> leave_out, std::size_t page_bytes);
  // Appends the next piece of the array's text to `out`; true while more follow. A row that
  // get_all_files refuses fails it with the same error.
  Result<bool> next(db::Connection& conn, std::string& out);

 private:
  std::function<bool(std::string_view path)> leave_out_;
  std::size_t page_bytes_;
  std::vector<int64_t> ids_;
  std::size_t at_ = 0;
  bool started_ = false;
  bool written_ = false;  // a row is in the array
};

// The row with that id (hidden or not), or none.
Result<std::optional<FileRecord>> get_file_by_id(db::Connection& conn, int64_t id);

// Visible rows whose category is NULL, oldest first; a negative limit means no limit.
Result<std::vector<FileRecord>> get_unclassified_files(db::Connection& conn, int64_t limit);

// Visible rows with any non-NULL embedding, newest first; a negative limit means no limit.
Result<std::vector<FileRecord>> get_embedded_files(db::Connection& conn, int64_t limit);

// The rows of get_embedded_files, each record without its embedding: the stored texts go one
// after the other into one buffer, since a few hundred separate texts of this size land on
// fresh memory pages at every search. `embedding(i)` is record i's text; when `wants_embedding` is
// given, only of the records it chooses (seen without their embedding), the others' are empty.
struct EmbeddedCandidates {
  std::vector<FileRecord> files;
  std::string texts;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and size in `texts`

  std::string_view embedding(std::size_t i) const {
    return std::string_view(texts).substr(spans[i].first, spans[i].second);
  }
};
Result<EmbeddedCandidates> get_embedded_candidates(
    db::Connection& conn, int64_t limit,
    const std::function<bool(const FileRecord&)>& wants_embedding = nullptr);

// Up to 100 visible rows, newest first, whose name, text, summary, category or cluster contains
// `query` (trimmed; ASCII letters in either case), whole rows.
Result<std::vector<FileRecord>> search_files_like(db::Connection& conn, const std::string& query);

// The visible rows without a stored vector, which the semantic road cannot rank: the condition of
// the partial index that holds them (mostly empty), word for word, so that queries use it.
inline constexpr const char* kUnembeddedRows = "embedding IS NULL AND is_hidden = 0";

// Whether any such row exists (a look into that index).
Result<bool> has_unembedded_files(db::Connection& conn);

// search_files_like among those rows only.
Result<std::vector<FileRecord>> search_unembedded_like(db::Connection& conn,
                                                       const std::string& query);

// The LIKE pattern for "contains `text`", with '\' as the escape character.
std::string like_contains_pattern(std::string_view text);

}  // namespace quelvora::db
