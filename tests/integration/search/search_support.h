// Library rows for the search tests, written straight into a real library file.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/records.h"
#include "db/records_json.h"
#include "db/schema.h"
#include "support/test_kit.h"

namespace quelvora::search::testing {

struct Row {
  std::string path{};
  std::string text{};
  std::optional<std::string> category{};
  std::optional<std::string> cluster{};
  std::optional<std::string> entities{};
  std::optional<std::vector<float>> embedding{};
  std::string indexed_at = "2024-01-01 00:00:00";
  std::string modified_at = "2024-01-01 00:00:00";
  std::optional<std::string> document_date{};
  bool hidden = false;
  std::optional<std::string> summary{};
};

// The full-text statement that joins every match to its row and sorts them whole, visible rows
// only: what the search's own statement must answer.
inline constexpr const char* kWholeSortFtsSql =
    "SELECT f.id, f.path, f.filename, f.extension, f.size_bytes, f.file_hash, f.extracted_text, "
    "f.category, f.cluster, f.confidence, f.summary, f.entities, f.embedding, f.document_date, "
    "f.date_source, f.indexed_at, f.modified_at, f.is_hidden\n"
    "FROM files f\n"
    "JOIN files_fts fts ON fts.rowid = f.id\n"
    "WHERE f.is_hidden = 0 AND files_fts MATCH ?1\n"
    "ORDER BY bm25(files_fts) ASC LIMIT 100";

inline std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Inserts the row and returns its id; the full-text table is left to rebuild_fts.
inline int64_t insert_row(db::Connection& conn, const Row& r) {
  std::optional<std::string> embedding;
  if (r.embedding) embedding = embedding_to_json(*r.embedding);
  std::string ext = r.path.substr(r.path.rfind('.') + 1);
  auto st = db::execute_statement(
      conn,
      "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, category, "
      "cluster, entities, embedding, indexed_at, modified_at, document_date, is_hidden, summary) "
      "VALUES (?1, ?2, ?3, 10, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      r.path, name_of(r.path), ext, r.text, r.category, r.cluster, r.entities, embedding,
      r.indexed_at, r.modified_at, r.document_date, int64_t{r.hidden ? 1 : 0}, r.summary);
  EXPECT_OK(st);
  return conn.last_insert_rowid();
}

inline void insert_rows(db::Connection& conn, const std::vector<Row>& rows) {
  for (const auto& r : rows) insert_row(conn, r);
  auto st = db::rebuild_fts(conn);
  ASSERT_OK(st);
}

inline std::vector<std::string> names(const std::vector<FileRecord>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.filename);
  return out;
}

inline std::vector<std::string> names(const std::vector<SearchResult>& v) {
  std::vector<std::string> out;
  for (const auto& r : v) out.push_back(r.file.filename);
  return out;
}

}  // namespace quelvora::search::testing
