#include "indexer/index_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>

#include "common/log_line.h"
#include "db/fts.h"
#include "indexer/document_date.h"
#include "indexer/file_hash.h"
#include "indexer/folder_walk.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "text/time_format.h"
#include "text/unicode.h"

namespace quelvora::indexer {
namespace {

constexpr const char* kUpsertSql =
    "INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, "
    "document_date, date_source, modified_at, indexed_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "ON CONFLICT(path) DO UPDATE SET\n"
    "filename=excluded.filename,\n"
    "size_bytes=excluded.size_bytes,\n"
    "file_hash=excluded.file_hash,\n"
    "-- Keep the existing text when re-extraction yields nothing, so a\n"
    "-- previously stored vision description for an image (OCR-empty) is\n"
    "-- not wiped by an empty OCR pass on reindex.\n"
    "extracted_text=CASE WHEN COALESCE(excluded.extracted_text, '') != ''\n"
    "THEN excluded.extracted_text\n"
    "ELSE files.extracted_text END,\n"
    "document_date=excluded.document_date,\n"
    "date_source=excluded.date_source,\n"
    "modified_at=excluded.modified_at,\n"
    "indexed_at=excluded.indexed_at\n"
    "RETURNING id";

// A re-run over an unchanged file renews only its indexing time when its row already holds
// everything else the upsert would write (an empty new text keeps the stored one) and its
// full-text entry already matches the row (none for a hidden row); otherwise the file is stored
// as usual, which also puts right an entry that fell out of step.
constexpr const char* kRenewUnchangedSql =
    "UPDATE files SET indexed_at=?9 WHERE path=?1 AND filename=?2 AND size_bytes=?3 AND "
    "file_hash=?4 AND (?5 = '' OR extracted_text=?5) AND document_date IS ?6 AND "
    "date_source IS ?7 AND modified_at=?8 AND CASE WHEN is_hidden = 0 THEN EXISTS (SELECT 1 "
    "FROM files_fts f WHERE f.rowid = files.id AND f.filename IS files.filename AND "
    "f.extracted_text IS files.extracted_text AND f.summary IS files.summary AND f.category IS "
    "files.category) ELSE NOT EXISTS (SELECT 1 FROM files_fts f WHERE f.rowid = files.id) END "
    "RETURNING id";

// A file found again at the path of a row that a delete hid (restored from the trash, or a new
// file saved there) is shown again. When its content differs it is another file: the text and
// classification of the deleted one no longer describe it. Saved conversations stay hidden.
constexpr const char* kReviveDeletedSql =
    "UPDATE files SET is_hidden = 0, "
    "extracted_text = CASE WHEN file_hash IS ?2 THEN extracted_text ELSE '' END, "
    "category = CASE WHEN file_hash IS ?2 THEN category END, "
    "cluster = CASE WHEN file_hash IS ?2 THEN cluster END, "
    "confidence = CASE WHEN file_hash IS ?2 THEN confidence ELSE 0.0 END, "
    "summary = CASE WHEN file_hash IS ?2 THEN summary END, "
    "entities = CASE WHEN file_hash IS ?2 THEN entities END, "
    "embedding = CASE WHEN file_hash IS ?2 THEN embedding END "
    "WHERE path = ?1 AND is_hidden != 0 AND LOWER(TRIM(COALESCE(category, ''))) != 'conversation'";

struct FileMeta {
  int64_t size_bytes = 0;
  std::string modified_at;
};

// What the path named when preparation began. A link is never followed and a FIFO never waited
// on: only a regular file is read. One that cannot be opened (gone, no permission) is still part
// of the run, stored unread, as before.
// The file is opened here once, and everything after reads it through this descriptor.
struct FirstLook {
  bool regular = false;  // opened, and a regular file
  bool other = false;    // a link, FIFO, folder or device: not a file the walk takes
  struct stat st {};     // of the opened file, or of the unopenable regular one
  bool has_stat = false;
  int open_error = 0;
  platform::UniqueFd fd;  // open when `regular`
};

FirstLook look_at(const std::string& path) {
  FirstLook look;
  platform::UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() >= 0) {
    look.has_stat = ::fstat(fd.get(), &look.st) == 0;
    look.regular = look.has_stat && S_ISREG(look.st.st_mode);
    if (look.regular) look.fd = std::move(fd);
    look.other = look.has_stat && !look.regular;
    return look;
  }
  look.open_error = errno;
  look.has_stat = ::lstat(path.c_str(), &look.st) == 0;
  look.other = errno == ELOOP || (look.has_stat && !S_ISREG(look.st.st_mode));
  return look;
}

// Whether `path` still names, without following links, the regular file first opened. Programs
// that read by path (the OCR tools) ran between the two looks, so their text is only kept when it
// holds.
bool still_same_file(const std::string& path, const struct stat& first) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == first.st_dev &&
         now.st_ino == first.st_ino;
}

FileMeta read_meta(const FirstLook& look) {
  FileMeta meta;
  const auto now = std::chrono::system_clock::now();
  if (!look.has_stat) {
    meta.modified_at = text::format_db_time(now);
    return meta;
  }
  const struct stat& st = look.st;
  meta.size_bytes = static_cast<int64_t>(st.st_size);
  // Times before the epoch are not trusted, nor those past what the clock can hold (the year
  // 2262 for nanoseconds; file systems store later ones).
  const auto kLastSecond = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::time_point::max().time_since_epoch())
                               .count();
  if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_sec > kLastSecond) {
    meta.modified_at = text::format_db_time(now);
  } else {
    meta.modified_at = text::format_db_time(
        std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec)));
  }
  return meta;
}

void log_file_lines(const std::string& path, const std::string& filename,
                    const std::string& extension, int64_t size, const std::string& text) {
  const std::string_view preview = text::truncate_chars(text, kPreviewMaxChars);
  std::string lines = "[INDEXER] Processing file: " + path + "\n[INDEXER] Filename: " + filename +
                      ", Extension: " + extension + ", Size: " + std::to_string(size) +
                      " bytes\n[INDEXER] Extracted text length: " + std::to_string(text.size()) +
                      " chars\n[INDEXER] ";
  if (text.empty()) {
    lines += "WARNING: No text extracted from file!";
  } else {
    lines += "Text preview: ";
    lines += preview;
    if (preview.size() < text.size()) lines += "...";
  }
  write_log(lines + "\n");
}

// The upsert gives the row id itself, so a file costs one statement rather than two.
Result<int64_t> upsert_row(db::Statement& stmt, const PreparedFile& f) {
  stmt.reset();
  Status s;
  if (!(s = stmt.bind(1, std::string_view(f.path)))) return s.error();
  if (!(s = stmt.bind(2, std::string_view(f.filename)))) return s.error();
  if (!(s = stmt.bind(3, std::string_view(f.extension)))) return s.error();
  if (!(s = stmt.bind(4, f.size_bytes))) return s.error();
  if (!(s = stmt.bind(5, std::string_view(f.file_hash)))) return s.error();
  if (!(s = stmt.bind(6, std::string_view(f.text)))) return s.error();
  if (!(s = stmt.bind(7, f.document_date))) return s.error();
  if (!(s = stmt.bind(8, f.date_source))) return s.error();
  if (!(s = stmt.bind(9, std::string_view(f.modified_at)))) return s.error();
  if (!(s = stmt.bind(10, std::string_view(f.indexed_at)))) return s.error();
  auto step = stmt.step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) {
    return make_error(std::string(db::kNoRowsMessage), Error::Kind::kNotFound);
  }
  auto id = stmt.read_i64(0);
  if (!id) return id.error();
  if (auto done = stmt.step(); !done) return done.error();
  return id;
}

// The id of the file's row when it already holds what the file gives, with its indexing time
// renewed; none when the file is new or changed.
Result<std::optional<int64_t>> renew_if_unchanged(db::Statement& stmt, const PreparedFile& f) {
  stmt.reset();
  Status s;
  if (!(s = stmt.bind(1, std::string_view(f.path)))) return s.error();
  if (!(s = stmt.bind(2, std::string_view(f.filename)))) return s.error();
  if (!(s = stmt.bind(3, f.size_bytes))) return s.error();
  if (!(s = stmt.bind(4, std::string_view(f.file_hash)))) return s.error();
  if (!(s = stmt.bind(5, std::string_view(f.text)))) return s.error();
  if (!(s = stmt.bind(6, f.document_date))) return s.error();
  if (!(s = stmt.bind(7, f.date_source))) return s.error();
  if (!(s = stmt.bind(8, std::string_view(f.modified_at)))) return s.error();
  if (!(s = stmt.bind(9, std::string_view(f.indexed_at)))) return s.error();
  auto step = stmt.step();
  if (!step) return step.error();
  if (*step == db::StepResult::kDone) return std::optional<int64_t>();
  auto id = stmt.read_i64(0);
  if (!id) return id.error();
  if (auto done = stmt.step(); !done) return done.error();
  return std::optional<int64_t>(*id);
}

// Only a file that is there comes back; one that could not even be looked at stays as it was.
Status revive_if_deleted(db::Statement& stmt, const PreparedFile& f) {
  if (!f.identity) return {};
  stmt.reset();
  Status s;
  if (!(s = stmt.bind(1, std::string_view(f.path)))) return s;
  if (!(s = stmt.bind(2, std::string_view(f.file_hash)))) return s;
  auto step = stmt.step();
  if (!step) return step.error();
  return {};
}

// The stops are few, and nothing else reads them: kept to the newest of a bounded number, so
// files removed from disk do not leave them growing.
constexpr const char* kRememberStopSql =
    "INSERT OR REPLACE INTO extraction_stops (path, size_bytes, modified_ns, reason) "
    "VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kForgetStopSql = "DELETE FROM extraction_stops WHERE path = ?1";
constexpr const char* kTrimStopsSql =
    "DELETE FROM extraction_stops WHERE rowid IN (SELECT rowid FROM extraction_stops "
    "ORDER BY stopped_at DESC, rowid DESC LIMIT -1 OFFSET 10000)";

Status record_reader_stops(db::Connection& conn, std::span<const PreparedFile> files) {
  bool added = false;
  for (const PreparedFile& f : files) {
    if (f.reader_stop) {
      if (auto st =
              db::execute_statement(conn, kRememberStopSql, std::string_view(f.path), f.size_bytes,
                                    f.modified_ns, std::string_view(*f.reader_stop));
          !st) {
        return st;
      }
      added = true;
    } else if (f.forget_reader_stop) {
      if (auto st = db::execute_statement(conn, kForgetStopSql, std::string_view(f.path)); !st) {
        return st;
      }
    }
  }
  if (!added) return {};
  return db::execute_statement(conn, kTrimStopsSql);
}

// Stores `files` in one transaction: rows first, then the full-text entries of the new and
// changed ones in a few large statements. All or nothing.
Result<std::vector<int64_t>> store_together(db::Connection& conn,
                                            std::span<const PreparedFile> files) {
  auto tx = db::Transaction::begin(conn);
  if (!tx) return tx.error();
  auto revive = conn.prepare(kReviveDeletedSql);
  if (!revive) return revive.error();
  auto renew = conn.prepare(kRenewUnchangedSql);
  if (!renew) return renew.error();
  auto stmt = conn.prepare(kUpsertSql);
  if (!stmt) return stmt.error();
  std::vector<int64_t> ids;
  std::vector<int64_t> changed;
  ids.reserve(files.size());
  for (const PreparedFile& f : files) {
    if (auto st = revive_if_deleted(*revive, f); !st) return st.error();
    std::optional<int64_t> same;
    QV_ASSIGN_OR_RETURN(same, renew_if_unchanged(*renew, f));
    if (same) {
      ids.push_back(*same);
      continue;
    }
    auto id = upsert_row(*stmt, f);
    if (!id) return id.error();
    ids.push_back(*id);
    changed.push_back(*id);
  }
  if (auto st = db::fts_sync_rows(conn, changed); !st) return st.error();
  if (auto st = record_reader_stops(conn, files); !st) return st.error();
  if (auto st = tx->commit(); !st) return st.error();
  return ids;
}

}  // namespace

StoredBatch store_prepared_files(db::Connection& conn, std::span<const PreparedFile> files) {
  if (files.empty()) return {};
  if (auto all = store_together(conn, files)) return {std::move(*all), {}};
  // Something in the batch failed and nothing of it stays: redo it file by file, so exactly the
  // files before the failing one are stored.
  StoredBatch stored;
  for (const PreparedFile& f : files) {
    auto one = store_together(conn, std::span<const PreparedFile>(&f, 1));
    if (!one) {
      stored.status = one.error();
      break;
    }
    stored.ids.push_back(one->front());
  }
  return stored;
}

Result<IndexedFile> index_file(db::Connection& conn, const std::string& path) {
  static const OcrEngine engine = default_ocr_engine();
  return index_file(conn, path, engine);
}

namespace {

// The remembered stop that still describes the file as it is now.
const ReaderStop* matching_stop(const ReaderStops* stops, const PreparedFile& file) {
  if (stops == nullptr) return nullptr;
  auto it = stops->find(file.path);
  if (it == stops->end()) return nullptr;
  const ReaderStop& stop = it->second;
  return stop.size_bytes == file.size_bytes && stop.modified_ns == file.modified_ns ? &stop
                                                                                    : nullptr;
}

Result<std::string> skip_stopped(const PreparedFile& file, const ReaderStop& stop) {
  std::string message = "not read again: it stopped the text reader before (" + stop.reason +
                        ") and has not changed since";
  write_log("[EXTRACTOR] ERROR extracting from " + file.path + ": " + message + "\n");
  return make_error(std::move(message), Error::Kind::kStopped);
}

}  // namespace

PreparedFile prepare_file(const std::string& path, const OcrEngine& ocr, const ReaderStops* stops) {
  // The file's lines come out together, not mixed with those of files prepared beside it.
  LogGroup lines;
  PreparedFile file;
  file.path = path;
  file.filename = text::is_valid_utf8(path) ? path_filename(path) : "";
  file.extension = path_extension(path);
  const FirstLook look = look_at(path);
  if (look.other) {
    file.skipped = true;
    return file;
  }
  if (look.has_stat) {
    file.identity = {look.st.st_dev, look.st.st_ino};
    // Only compared for equality: wrapping (for times past 2262) is harmless and defined so.
    file.modified_ns = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(look.st.st_mtim.tv_sec) * 1'000'000'000u +
        static_cast<std::uint64_t>(look.st.st_mtim.tv_nsec));
  }
  const FileMeta meta = read_meta(look);
  file.size_bytes = meta.size_bytes;
  file.modified_at = meta.modified_at;

  std::uint64_t method_ms = 0;
  Result<std::string> extracted =
      system_error(platform::os_error_text(look.open_error), look.open_error);
  const SourceFile source(path, look.fd.get());
  if (look.regular) {
    file.file_hash = compute_file_hash(look.fd.get());
    const ReaderStop* stop = matching_stop(stops, file);
    if (stop != nullptr) {
      extracted = skip_stopped(file, *stop);
    } else {
      try {
        extracted = extract_text(source, file.extension, ocr, &method_ms);
      } catch (const std::exception& e) {
        extracted = make_error(e.what());  // out of memory, most likely: the file stays unread
      }
      file.forget_reader_stop = stops != nullptr && stops->count(path) != 0;
    }
    if (!still_same_file(path, look.st)) {
      file.skipped = true;
      return file;
    }
  }
  if (!extracted) {
    write_log("[INDEXER] Extraction failed: " + extracted.error().message + "\n");
  } else {
    file.text = std::move(*extracted);
  }
  file.extraction = make_extraction_data(
      file.extension, extracted ? Result<std::string>(file.text) : extracted, method_ms);
  if (!extracted && extracted.error().kind == Error::Kind::kStopped) {
    file.extraction.extraction_error = extracted.error().message;
    // A new stop is remembered; a remembered one stays as it is.
    if (!matching_stop(stops, file)) file.reader_stop = extracted.error().message;
    file.forget_reader_stop = false;
  }

  file.indexed_at = text::format_db_time(std::chrono::system_clock::now());
  log_file_lines(path, file.filename, file.extension, file.size_bytes, file.text);
  DocumentDate date =
      detect_document_date(source, file.filename, file.extension, file.text,
                           ocr.imagemagick.value_or(installed_imagemagick()), ocr.reader);
  file.document_date = std::move(date.document_date);
  file.date_source = std::move(date.date_source);
  return file;
}

Result<ReaderStops> load_reader_stops(db::Connection& conn) {
  auto stmt = conn.prepare("SELECT path, size_bytes, modified_ns, reason FROM extraction_stops");
  if (!stmt) return stmt.error();
  ReaderStops stops;
  auto st = db::for_each_row(*stmt, [&](const db::Statement& row) -> Result<bool> {
    auto path = row.read_text(0);
    auto size = row.read_i64(1);
    auto ns = row.read_i64(2);
    auto reason = row.read_text(3);
    if (!path || !size || !ns || !reason) return make_error("unreadable extraction stop");
    stops[std::move(*path)] = ReaderStop{*size, *ns, std::move(*reason)};
    return true;
  });
  if (!st) return st.error();
  return stops;
}

bool still_in_place(const PreparedFile& file) {
  struct stat now {};
  if (!file.identity || ::lstat(file.path.c_str(), &now) != 0) return false;
  return S_ISREG(now.st_mode) && now.st_dev == file.identity->first &&
         now.st_ino == file.identity->second;
}

Result<int64_t> store_prepared_file(db::Connection& conn, const PreparedFile& file) {
  auto ids = store_together(conn, std::span<const PreparedFile>(&file, 1));
  if (!ids) return ids.error();
  return ids->front();
}

Result<IndexedFile> index_file(db::Connection& conn, const std::string& path,
                               const OcrEngine& ocr) {
  PreparedFile file = prepare_file(path, ocr);
  if (file.skipped) return make_error("Not a regular file");
  auto id = store_prepared_file(conn, file);
  if (!id) return id.error();
  return IndexedFile{*id, std::move(file.extraction)};
}

}  // namespace quelvora::indexer
