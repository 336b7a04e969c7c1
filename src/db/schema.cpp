/*
 * Brings a SQLite database, whether new, older or already up to date, to the current schema and
 * then repairs its stored data. create_schema runs a script of tables, built-in categories and
 * indexes, then the column migrations, then the indexes that need migrated columns. The two
 * category fixes update rows in place and collect the ids they changed; handed to ensure_fts_table
 * as `changed`, these let it renew the full-text entries before it checks the table. The fixes and
 * the full-text step work on tables that create_schema makes, so create_schema comes first.
 */
#include "db/schema.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace quelvora::db {

namespace {

// IF NOT EXISTS leaves a table that is already there as it is, so a column added to a CREATE TABLE
// here reaches new databases only; an existing one needs an entry in kMigrations. INSERT OR IGNORE
// likewise skips a category whose name exists, so the UPDATEs after it bring the colours to older
// rows, and set them again at each run. Their is_builtin = 1 leaves alone a category of the same
// name that is not built in. 'receipt' and 'proforma_invoice' are not inserted here, so their
// UPDATE hides only rows that a database already holds.
constexpr const char* kSchemaScript = R"SQL(
CREATE TABLE IF NOT EXISTS watched_folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    added_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    path TEXT NOT NULL UNIQUE,
    filename TEXT NOT NULL,
    extension TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    file_hash TEXT,
    extracted_text TEXT,
    category TEXT,
    cluster TEXT,
    confidence REAL DEFAULT 0.0,
    summary TEXT,
    entities TEXT,
    embedding TEXT,
    indexed_at TEXT NOT NULL DEFAULT (datetime('now')),
    modified_at TEXT NOT NULL DEFAULT (datetime('now')),
    is_hidden INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    is_builtin INTEGER NOT NULL DEFAULT 0,
    is_hidden INTEGER NOT NULL DEFAULT 0,
    color TEXT DEFAULT '#6366f1',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS activity_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation TEXT NOT NULL,
    file_id INTEGER,
    old_path TEXT,
    new_path TEXT,
    old_name TEXT,
    new_name TEXT,
    extra_data TEXT,
    undone INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    FOREIGN KEY(file_id) REFERENCES files(id)
);

CREATE TABLE IF NOT EXISTS move_transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER,
    original_path TEXT NOT NULL,
    new_path TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- A file operation whose disk change may have begun: written and committed before the disk is
-- touched, removed with the rows that record the finished change, so the next start can tell
-- from the disk which of the two happened.
CREATE TABLE IF NOT EXISTS pending_file_operations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    operation TEXT NOT NULL,
    log_id INTEGER,
    row_id INTEGER,
    source TEXT NOT NULL,
    target TEXT,
    filename TEXT,
    batch_id TEXT,
    batch_title TEXT,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    birth_time INTEGER,
    is_folder INTEGER NOT NULL,
    created_folders TEXT NOT NULL DEFAULT '[]',
    removed_folders TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

-- What a logged move or rename moved, so its undo acts on that object only, and the folders the
-- move created, which its undo removes again when they are empty. source_folders (added by a
-- migration) holds the identities of the folders the object left, innermost first, so an undo
-- can tell a folder renamed since from one removed.
CREATE TABLE IF NOT EXISTS operation_objects (
    log_id INTEGER PRIMARY KEY,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    birth_time INTEGER,
    is_folder INTEGER NOT NULL,
    created_folders TEXT NOT NULL DEFAULT '[]',
    FOREIGN KEY(log_id) REFERENCES activity_log(id) ON DELETE CASCADE
);

-- What each watched folder's path reached when it was added or found at a start: a path that
-- another program has since turned into a link leads elsewhere, and is refused.
CREATE TABLE IF NOT EXISTS watched_folder_objects (
    path TEXT PRIMARY KEY,
    device INTEGER NOT NULL,
    inode INTEGER NOT NULL,
    birth_time INTEGER
);
CREATE TRIGGER IF NOT EXISTS watched_folder_objects_follow AFTER DELETE ON watched_folders
BEGIN
    DELETE FROM watched_folder_objects WHERE path = OLD.path;
END;

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS extraction_stops (
    path TEXT PRIMARY KEY,
    size_bytes INTEGER NOT NULL,
    modified_ns INTEGER NOT NULL,
    reason TEXT NOT NULL,
    stopped_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT OR IGNORE INTO categories (name, is_builtin, color) VALUES
    ('invoice', 1, '#ffffff'),
    ('bill', 1, '#e5e5e5'),
    ('contract', 1, '#d4d4d4'),
    ('tax_document', 1, '#c4c4c4'),
    ('bank_statement', 1, '#b3b3b3'),
    ('payroll', 1, '#a3a3a3'),
    ('report', 1, '#939393'),
    ('proposal', 1, '#828282'),
    ('employee_record', 1, '#737373'),
    ('presentation', 1, '#636363'),
    ('image', 1, '#5b5b5b'),
    ('other', 1, '#525252');

UPDATE categories SET is_hidden = 1 WHERE is_builtin = 1 AND name IN ('receipt', 'proforma_invoice');

UPDATE categories SET color = '#ffffff' WHERE is_builtin = 1 AND name = 'invoice';
UPDATE categories SET color = '#e5e5e5' WHERE is_builtin = 1 AND name = 'bill';
UPDATE categories SET color = '#d4d4d4' WHERE is_builtin = 1 AND name = 'contract';
UPDATE categories SET color = '#c4c4c4' WHERE is_builtin = 1 AND name = 'tax_document';
UPDATE categories SET color = '#b3b3b3' WHERE is_builtin = 1 AND name = 'bank_statement';
UPDATE categories SET color = '#a3a3a3' WHERE is_builtin = 1 AND name = 'payroll';
UPDATE categories SET color = '#939393' WHERE is_builtin = 1 AND name = 'report';
UPDATE categories SET color = '#828282' WHERE is_builtin = 1 AND name = 'proposal';
UPDATE categories SET color = '#737373' WHERE is_builtin = 1 AND name = 'employee_record';
UPDATE categories SET color = '#636363' WHERE is_builtin = 1 AND name = 'presentation';
UPDATE categories SET color = '#5b5b5b', is_hidden = 0 WHERE is_builtin = 1 AND name = 'image';
UPDATE categories SET color = '#525252' WHERE is_builtin = 1 AND name = 'other';

CREATE INDEX IF NOT EXISTS idx_files_category ON files(category);
CREATE INDEX IF NOT EXISTS idx_files_cluster ON files(cluster);
-- files(path) is already indexed by its UNIQUE constraint; a second index only slowed writes.
DROP INDEX IF EXISTS idx_files_path;
-- The category list counts visible files by this key; without it every row is read to its end,
-- past the text and the vector, where is_hidden lies.
CREATE INDEX IF NOT EXISTS idx_files_category_key ON files(LOWER(TRIM(category)), is_hidden);
CREATE INDEX IF NOT EXISTS idx_activity_file ON activity_log(file_id);
CREATE INDEX IF NOT EXISTS idx_move_transactions_file ON move_transactions(file_id);
CREATE INDEX IF NOT EXISTS idx_move_transactions_new_path ON move_transactions(new_path);
)SQL";

// After the migrations, which may have just added a column these index.
constexpr const char* kLateIndexes = R"SQL(
-- Rows newest first, holding what the lists and the candidate queries read past the text and the
-- vector; it takes the place of the index on indexed_at alone.
DROP INDEX IF EXISTS idx_files_indexed_at;
CREATE INDEX IF NOT EXISTS idx_files_listing ON files(indexed_at, is_hidden, document_date);
-- The rows that the start-up fixes change, and the undated ones, each in an index of their own
-- (mostly empty): otherwise every start reads every row.
DROP INDEX IF EXISTS idx_files_type;
CREATE INDEX IF NOT EXISTS idx_files_image_fix ON files(id)
  WHERE LOWER(TRIM(extension)) IN ('jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp')
  AND LOWER(TRIM(COALESCE(category, ''))) != 'image';
CREATE INDEX IF NOT EXISTS idx_files_conversation ON files(id)
  WHERE LOWER(TRIM(COALESCE(category, ''))) = 'conversation';
CREATE INDEX IF NOT EXISTS idx_files_cluster_case ON files(id) WHERE cluster <> LOWER(cluster);
CREATE INDEX IF NOT EXISTS idx_files_undated ON files(id)
  WHERE document_date IS NULL OR document_date = '';
-- The visible files without a stored vector, newest first: the semantic road finds them by their
-- words, and must not read the whole library to learn that there are none.
CREATE INDEX IF NOT EXISTS idx_files_unembedded ON files(indexed_at)
  WHERE embedding IS NULL AND is_hidden = 0;
)SQL";

// One column to add. SQLite's ADD COLUMN has no IF NOT EXISTS and fails on a column that is
// already there, so the statement is paired with a query that tells whether it is still needed.
struct Migration {
  // Must give a row when the column exists and none when it does not: run_migration decides by
  // whether a row came.
  const char* probe;
  const char* alter;
};

// Existing rows take the new column's default. For the first four that is NULL, which is why
// idx_files_undated tests document_date for NULL as well as ''. source_folders is NOT NULL, and
// SQLite adds such a column only with a default that is not NULL, here '[]'.
constexpr Migration kMigrations[] = {
    {"SELECT 1 FROM pragma_table_info('files') WHERE name='document_date' LIMIT 1",
     "ALTER TABLE files ADD COLUMN document_date TEXT"},
    {"SELECT 1 FROM pragma_table_info('files') WHERE name='date_source' LIMIT 1",
     "ALTER TABLE files ADD COLUMN date_source TEXT"},
    {"SELECT 1 FROM pragma_table_info('activity_log') WHERE name='batch_id' LIMIT 1",
     "ALTER TABLE activity_log ADD COLUMN batch_id TEXT"},
    {"SELECT 1 FROM pragma_table_info('activity_log') WHERE name='batch_title' LIMIT 1",
     "ALTER TABLE activity_log ADD COLUMN batch_title TEXT"},
    {"SELECT 1 FROM pragma_table_info('operation_objects') WHERE name='source_folders' LIMIT 1",
     "ALTER TABLE operation_objects ADD COLUMN source_folders TEXT NOT NULL DEFAULT '[]'"},
};

// The WHERE clauses below are those of the partial indexes above, which they read.
constexpr const char* kImageCategoryFix =
    "UPDATE files SET category = 'image' "
    "WHERE LOWER(TRIM(extension)) IN ('jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp') "
    "AND LOWER(TRIM(COALESCE(category, ''))) != 'image' RETURNING id";

// Rows hidden at an earlier start are left as they are: rewriting them would write every saved
// conversation's row, and renew its entry, at each start.
constexpr const char* kHideConversations =
    "UPDATE files SET is_hidden = 1 WHERE LOWER(TRIM(COALESCE(category, ''))) = 'conversation' "
    "AND is_hidden = 0 RETURNING id";

// Only the clusters that change (a NULL one never does): rewriting every row would write the
// whole library at each start.
constexpr const char* kLowercaseClusters =
    "UPDATE files SET cluster = LOWER(cluster) WHERE cluster <> LOWER(cluster)";

// EXISTS gives one row holding 0 or 1 in either case, so a missing table arrives as the value 0
// and not as a "not found" error.
constexpr const char* kFtsExists =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='files_fts')";

// Gives no row when files_fts is missing, so ensure_fts_table asks kFtsExists first. COALESCE
// turns a NULL definition into '', in which no content= is found.
constexpr const char* kFtsDefinition =
    "SELECT COALESCE(sql, '') FROM sqlite_master WHERE type='table' AND name='files_fts'";

// Adds the column unless the probe finds it. On a new database the script creates `files` without
// document_date, so the probe finds no row and the ALTER runs; at the next start the probe reads 1
// and the function returns before it.
Status run_migration(Connection& conn, const Migration& m) {
  auto found = conn.query_single_i64(m.probe);
  if (found) return {};
  // Only "not found" means that the column is missing. Another failure, such as a locked database,
  // says nothing about the column, so it goes to the caller and no ALTER is tried.
  if (!found.error().is_not_found()) return found.error();
  return conn.execute_batch(m.alter);
}

// Older libraries declared files_fts with content='files'. Such a table deletes entries by
// re-reading the current `files` row, so it drifts once a row changes before its entry is
// replaced, and it reports corruption once rows it indexed become hidden.
Result<bool> fts_is_external_content(Connection& conn) {
  auto sql = conn.query_single_text(kFtsDefinition);
  if (!sql) return sql.error();
  // sqlite_master keeps the text of the CREATE statement, so a plain search is enough.
  // content='files' matches, and so would content=''; content_rowid= alone does not, since the =
  // must follow directly.
  return sql->find("content=") != std::string::npos;
}

// Runs an UPDATE ... RETURNING id and adds the ids it changed to `touched` (when given).
Status update_collecting_ids(Connection& conn, const char* sql, std::vector<int64_t>* touched) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return stmt.error();
  // SQLite makes all the changes of an UPDATE ... RETURNING before it hands out the first row, so
  // this loop only gathers ids and does not drive the update.
  return for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
    auto id = row.read_i64(0);
    // With a null `touched` the rows are updated all the same and their ids dropped. Ids are
    // appended to what the list holds, so both fixes can fill the same one.
    if (id && touched != nullptr) touched->push_back(*id);
    return true;
  });
}

}  // namespace

// The order is needed: the migrations alter tables that the script creates, and idx_files_listing
// and idx_files_undated name document_date, which on a new database exists only after the first
// migration. The first failure ends the run; a later call passes over the tables and columns
// already made and goes on from there.
Status create_schema(Connection& conn) {
  if (auto st = conn.execute_batch(kSchemaScript); !st) return st;
  for (const Migration& m : kMigrations) {
    if (auto st = run_migration(conn, m); !st) return st;
  }
  return conn.execute_batch(kLateIndexes);
}

// The extension is compared trimmed, lower-cased and without a dot, so ' JPG ' matches and '.jpg'
// does not. The order with hide_conversation_files matters for a row that fits both: a visible png
// filed under conversation becomes image here and stays visible, but if the other fix ran first it
// would be hidden, and would stay hidden as an image.
Status fix_image_categories(Connection& conn, std::vector<int64_t>* touched) {
  return update_collecting_ids(conn, kImageCategoryFix, touched);
}

// A NULL category counts as '' and does not match. Hiding a row does not remove its full-text
// entry; that happens once its id reaches fts_sync_rows, for instance through the `changed` list
// of ensure_fts_table.
Status hide_conversation_files(Connection& conn, std::vector<int64_t>* touched) {
  return update_collecting_ids(conn, kHideConversations, touched);
}

// SQLite's built-in LOWER folds ASCII letters only, and it stands on both sides of the comparison:
// 'Tax 2024' becomes 'tax 2024', which the next run no longer matches.
Status lowercase_clusters(Connection& conn) { return conn.execute_batch(kLowercaseClusters); }

// Looks for a reason to rebuild in three steps: the table is missing, it is of the older kind, or
// its content is damaged or out of step. `changed` is used only in the third step, because in the
// first two a rebuild takes the place of the sync.
Status ensure_fts_table(Connection& conn, bool thorough, std::span<const int64_t> changed) {
  auto existed = conn.query_single_i64(kFtsExists);
  if (!existed) return existed.error();
  if (*existed == 0) return rebuild_fts(conn);
  auto external = fts_is_external_content(conn);
  if (!external) return external.error();
  // This has to be settled before the sync below. Such a table deletes an entry by the current
  // row, and the rows in `changed` have already been rewritten, so syncing them would remove the
  // wrong words.
  if (*external) return rebuild_fts(conn);
  // The fixes' own changes first: a row they just hid still has its entry, and the counts below
  // would take it for drift. A damaged index that fails this write is rebuilt below.
  auto synced = fts_sync_rows(conn, changed);
  // Corruption is the one error let through, since a rebuild replaces the damaged index. Any other
  // failure, such as a full disk, is returned.
  if (!synced && !synced.error().is_corruption()) return synced.error();
  // A crash between a row change and its entry (in older versions), or a damaged index page,
  // would otherwise stay until the user happened to notice missing or wrong search hits.
  auto sound = synced ? fts_looks_sound(conn, thorough) : Result<bool>(false);
  // After a corrupt sync `sound` is already false and no check was run. A check that itself fails
  // has shown nothing about the index, so its error is returned and not taken as a reason to
  // rebuild.
  if (!sound) return sound.error();
  if (!*sound) {
    // The two rebuilds further up, for a missing or an older table, print nothing here; this line
    // marks an index that had the right form but the wrong content.
    std::fprintf(stderr, "[DB] Full-text index out of step with the files; rebuilding it\n");
    return rebuild_fts(conn);
  }
  return {};
}

}  // namespace quelvora::db
