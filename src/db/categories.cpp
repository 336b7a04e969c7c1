/*
 * Lists and edits the categories table with one SQL statement per call, and sets the category of a
 * file row. Files refer to a category by its name, not its id, so the listing joins the two tables
 * on trimmed, lower-cased names. No transaction is opened here: each edit stands alone unless the
 * caller already has one open on the same connection.
 */
#include "db/categories.h"

namespace quelvora::db {

namespace {

// The LEFT JOIN keeps categories without files, and COUNT(f.id) skips their NULL, which gives 0.
// The is_hidden test has to stay in ON: in WHERE it would drop every category that has no visible
// file. Names such as " Work" and "work" match.
constexpr const char* kCategoryListSql =
    "SELECT\n"
    "    c.id,\n"
    "    c.name,\n"
    "    c.is_builtin,\n"
    "    c.is_hidden,\n"
    "    c.color,\n"
    "    c.created_at,\n"
    "    COUNT(f.id) as file_count\n"
    "    FROM categories c\n"
    "    LEFT JOIN files f\n"
    "    ON LOWER(TRIM(f.category)) = LOWER(TRIM(c.name))\n"
    "    AND f.is_hidden = 0\n"
    "    WHERE LOWER(TRIM(c.name)) != 'conversation'\n"
    "    GROUP BY c.id, c.name, c.is_builtin, c.is_hidden, c.color, c.created_at\n"
    "    ORDER BY file_count DESC, c.is_builtin DESC, c.name ASC";

// The indexes follow the column order of kCategoryListSql, so the two must change together.
Result<Category> category_from_row(const Statement& row) {
  Category c;
  auto id = row.read_i64(0);
  auto name = row.read_text(1);
  auto builtin = row.read_i64(2);
  auto hidden = row.read_i64(3);
  auto color = row.read_text(4);
  auto created = row.read_text(5);
  auto count = row.read_i64(6);
  // error() may only be asked of a Result that failed, since std::get throws otherwise; the good
  // ones give null.
  for (const Error* e : {id ? nullptr : &id.error(), name ? nullptr : &name.error(),
                         builtin ? nullptr : &builtin.error(), hidden ? nullptr : &hidden.error(),
                         color ? nullptr : &color.error(), created ? nullptr : &created.error(),
                         count ? nullptr : &count.error()}) {
    if (e != nullptr) return *e;
  }
  return Category{*id, *name, *builtin != 0, *hidden != 0, *color, *created, *count};
}

}  // namespace

Result<std::vector<Category>> list_categories(Connection& conn) {
  auto stmt = conn.prepare(kCategoryListSql);
  if (!stmt) return stmt.error();
  std::vector<Category> categories;
  // A failure while stepping ends the list with the rows read so far.
  (void)for_each_row(*stmt, [&](const Statement& row) -> Result<bool> {
    // Returning true after a bad row moves on to the next one; an error would end the walk.
    if (auto c = category_from_row(row)) categories.push_back(std::move(*c));
    return true;
  });
  return categories;
}

Result<int64_t> insert_category(Connection& conn, const std::string& name,
                                const std::string& color) {
  auto st = execute_statement(
      conn, "INSERT INTO categories (name, is_builtin, color) VALUES (?1, 0, ?2)", name, color);
  if (!st) return st.error();
  // Belongs to the connection, so it is read before another insert can replace it.
  return conn.last_insert_rowid();
}

Status set_category_hidden(Connection& conn, int64_t category_id, bool hidden) {
  return execute_statement(conn, "UPDATE categories SET is_hidden=?1 WHERE id=?2",
                           int64_t{hidden ? 1 : 0}, category_id);
}

Result<bool> category_is_builtin(Connection& conn, int64_t category_id) {
  auto stmt = prepare_bound(conn, "SELECT is_builtin FROM categories WHERE id=?1", category_id);
  if (!stmt) return stmt.error();
  auto step = stmt->step();
  if (!step) return step.error();
  if (*step == StepResult::kDone)
    return make_error(std::string(kNoRowsMessage), Error::Kind::kNotFound);
  // Any non-zero integer counts as true, while a NULL comes back as an error, not as false.
  auto builtin = stmt->read_i64(0);
  if (!builtin) return builtin.error();
  return *builtin != 0;
}

Status delete_category(Connection& conn, int64_t category_id) {
  return execute_statement(conn, "DELETE FROM categories WHERE id=?1", category_id);
}

// The name is not looked up in categories; a file whose name matches none is counted under no
// category.
Status set_file_category(Connection& conn, int64_t file_id, const std::string& category,
                         const std::string& cluster) {
  return execute_statement(conn, "UPDATE files SET category=?1, cluster=?2 WHERE id=?3", category,
                           cluster, file_id);
}

}  // namespace quelvora::db
