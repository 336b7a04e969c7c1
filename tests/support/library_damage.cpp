/*
 * Picks the middle leaf page of the `files` table through SQLite's dbstat, overwrites most of it
 * with plain file writes, and finds backup files by their names. The connection lives only inside
 * the page lookup, so it is out of scope before the raw write begins.
 */
#include "library_damage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "db/connection.h"
#include "test_kit.h"

namespace quelvora::test_support {

namespace fs = std::filesystem;

namespace {

// The page's number and the file's page size.
std::pair<int64_t, int64_t> middle_row_page(const std::string& path) {
  auto conn = db::Connection::open(path);
  EXPECT_OK(conn);
  if (!conn) return {0, 0};
  // With seven leaves, 7 / 2 = 3 are skipped and the fourth is taken.
  auto page = conn->query_single_i64(
      "SELECT pageno FROM dbstat WHERE name = 'files' AND pagetype = 'leaf' ORDER BY pageno "
      "LIMIT 1 OFFSET (SELECT COUNT(*) / 2 FROM dbstat WHERE name = 'files' AND "
      "pagetype = 'leaf')");
  EXPECT_OK(page);
  auto size = conn->query_single_i64("PRAGMA page_size");
  EXPECT_OK(size);
  if (!page || !size) return {0, 0};
  return {*page, *size};
}

}  // namespace

void garble_a_middle_row_page(const std::string& path) {
  const auto [page, size] = middle_row_page(path);
  // This also catches the {0, 0} of a failed lookup. Page 1 is refused because it holds SQLite's
  // file header.
  ASSERT_GT(page, 1) << "the library has too few pages of rows";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);
  // The page's header stays and its cells go: it still reads as a page of rows.
  const std::string garbage(static_cast<std::size_t>(size - 8), static_cast<char>(0xA5));
  // Pages count from 1: page 5 of 4096 bytes starts at 16384, so bytes 16392 to 20479 change and
  // the file never grows.
  const ssize_t written = ::pwrite(fd, garbage.data(), garbage.size(), (page - 1) * size + 8);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  const int restored = ::futimens(fd, times);
  ::close(fd);
  // Checked after the close, since a failed ASSERT returns at once.
  ASSERT_EQ(written, static_cast<ssize_t>(garbage.size()));
  ASSERT_EQ(restored, 0);
}

std::vector<std::string> library_backups(const std::string& db_path) {
  std::vector<std::string> found;
  const std::string prefix = fs::path(db_path).filename().string() + "-corrupt-";
  for (const auto& e : fs::directory_iterator(fs::path(db_path).parent_path())) {
    const std::string name = e.path().filename().string();
    // At least one character must stand between the prefix and ".db".
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 3 &&
        name.compare(name.size() - 3, 3, ".db") == 0) {
      found.push_back(e.path().string());
    }
  }
  return found;
}

}  // namespace quelvora::test_support
