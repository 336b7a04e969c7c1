// Storing one file in the library: metadata, content hash, text, date, its row and full-text entry.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "db/connection.h"
#include "debug_tracker/extraction_data.h"
#include "indexer/extract.h"

namespace quelvora::indexer {

struct IndexedFile {
  int64_t id = 0;
  ExtractionData extraction;
};

// Everything index_file learns about a file before it touches the database.
struct PreparedFile {
  std::string path;
  std::string filename;
  std::string extension;
  int64_t size_bytes = 0;
  std::string modified_at;
  std::string file_hash;
  std::string text;
  std::optional<std::string> document_date;
  std::optional<std::string> date_source;
  std::string indexed_at;
  ExtractionData extraction;
  // Not a regular file once opened (a link or FIFO put in its place after the walk), or no longer
  // the file that was read: left out of the run as the walk would have left it.
  bool skipped = false;
  // The file's device and inode as first looked at; none when nothing was at the path.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  std::int64_t modified_ns = 0;  // its modification time to the nanosecond
  // The confined reader had to be stopped on this file: it is remembered, with this reason, so
  // later runs do not read it again until it changes.
  std::optional<std::string> reader_stop;
  // It was remembered so, and has changed since: forgotten.
  bool forget_reader_stop = false;
};

// A file that stopped the confined reader, as it was then.
struct ReaderStop {
  std::int64_t size_bytes = 0;
  std::int64_t modified_ns = 0;
  std::string reason;
};
using ReaderStops = std::unordered_map<std::string, ReaderStop>;

// Every remembered file, by path.
Result<ReaderStops> load_reader_stops(db::Connection& conn);

// Whether the file that was read is still at its path. Checked under the database mutex just
// before the file is stored: a file operation, which holds that mutex, may have moved it since,
// and storing it then would leave a row at a path where nothing is.
bool still_in_place(const PreparedFile& file);

// The database-free half of index_file: metadata, hash, text and date. Never fails (a file that is
// not a regular file comes back `skipped`, with nothing read); safe to run on several threads. A
// file in `stops` with the same size and modification time is not read again: it is prepared as
// a failed extraction naming the earlier reason.
PreparedFile prepare_file(const std::string& path, const OcrEngine& ocr,
                          const ReaderStops* stops = nullptr);

// The other half: upserts the row and its full-text entry, as one transaction, and gives the row
// id. Nothing of a failed call stays.
Result<int64_t> store_prepared_file(db::Connection& conn, const PreparedFile& file);

// The files of a batch that were stored, by their ids in order, and how the batch ended: after a
// failure exactly the files before the failing one are stored (each with its entry).
struct StoredBatch {
  std::vector<int64_t> ids;
  Status status;
};

// Stores several files in one transaction with their full-text entries written in a few large
// statements.
StoredBatch store_prepared_files(db::Connection& conn, std::span<const PreparedFile> files);

// Indexes the file at `path` afresh (nothing stored is used to skip work). Only a database failure
// fails; an unreadable or unextractable file is stored with the empty text, and a stored row keeps
// its text when the new one is empty; what is not a regular file fails, and nothing is stored.
// A row that a delete hid comes back visible, with the new file's text and, when the content
// changed, without the deleted file's classification; saved conversations stay hidden.
Result<IndexedFile> index_file(db::Connection& conn, const std::string& path);
Result<IndexedFile> index_file(db::Connection& conn, const std::string& path, const OcrEngine& ocr);

}  // namespace quelvora::indexer
