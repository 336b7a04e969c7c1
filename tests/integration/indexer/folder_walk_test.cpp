/*
 * Checks how files are chosen for indexing and how they are identified: the extension rules, the
 * folder walk, the compact PathList it returns and the file hash. The walk tests build a small
 * tree, walk it and compare sorted paths, since the file system gives no fixed order. The PathList
 * tests use the unsorted walk as their reference, because keeping entries works by position. The
 * hash tests cover the size at which the hash changes from the full content to its two ends.
 */
#include "indexer/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "indexer/file_hash.h"
#include "support/test_kit.h"

namespace quelvora::indexer {
namespace {

namespace fs = std::filesystem;

using test_support::TempDir;

// Creates the missing parent folders first, so a test can name a nested file directly. The unnamed
// stream is closed before the function returns.
void write_file(const fs::path& p, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

TEST(ExtensionTest, SupportedExtensions) {
  // Only the part after the last dot counts, so "archive.pdf.bak" is a "bak". A name whose one dot
  // comes first has no extension, while ".hidden.txt" has one. Lower-casing goes beyond ASCII: the
  // bytes C3 84 become C3 A4.
  struct Case {
    const char* path;
    bool supported;
    const char* ext;
  } cases[] = {
      {"/d/Invoice.PDF", true, "pdf"},
      {"/d/scan.JPEG", true, "jpeg"},
      {"/d/a.txt", true, "txt"},
      {"/d/b.docx", true, "docx"},
      {"/d/c.png", true, "png"},
      {"/d/notes.md", false, "md"},
      {"/d/scan.tiff", false, "tiff"},
      {"/d/archive.pdf.bak", false, "bak"},
      {"/d/README", false, ""},
      {"/d/.pdf", false, ""},
      {"/d/.hidden.txt", true, "txt"},
      {"/d/x.", false, ""},
      {"/d/\xC3\x84.\xC3\x84", false, "\xC3\xA4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_supported_extension(c.path), c.supported);
    EXPECT_EQ(path_extension(c.path), c.ext);
  }
  EXPECT_EQ(path_filename("/docs/Scan.JPG"), "Scan.JPG");
  // The root path has no last component, so its file name is empty.
  EXPECT_EQ(path_filename("/"), "");
}

TEST(FolderWalkTest, TakesSupportedRegularFilesOnly) {
  TempDir tmp;
  const fs::path root = tmp.path();
  write_file(root / "a.pdf");
  write_file(root / "b.txt");
  write_file(root / "sub" / "c.jpg");
  write_file(root / "sub" / "deeper" / "d.DOCX");
  write_file(root / ".hidden" / "e.png");
  write_file(root / ".dot.txt");
  write_file(root / "notes.md");
  write_file(root / "archive.pdf.bak");
  write_file(root / "noext");
  // A folder named like a PDF, so the name alone must not be enough to take an entry.
  fs::create_directories(root / "old.pdf");
  fs::create_symlink(root / "a.pdf", root / "link.pdf");
  fs::create_directories(root / "elsewhere");
  write_file(root / "elsewhere" / "f.txt");
  // Following this link would list f.txt a second time under another path.
  fs::create_directory_symlink(root / "elsewhere", root / "linked_dir");
  // The byte FF cannot occur in UTF-8, and the file is missing from the expected list although its
  // extension is supported.
  write_file(root / "bad\xFFname.txt");
  ASSERT_EQ(mkfifo((root / "pipe.txt").c_str(), 0600), 0);

  std::vector<std::string> got = collect_folder_files(root.string());
  std::vector<std::string> want = {
      (root / "a.pdf").string(),           (root / "b.txt").string(),
      (root / "sub/c.jpg").string(),       (root / "sub/deeper/d.DOCX").string(),
      (root / ".hidden/e.png").string(),   (root / ".dot.txt").string(),
      (root / "elsewhere/f.txt").string(),
  };
  // A sorted copy is compared, because the original order is still needed for the check below.
  std::vector<std::string> sorted_got = got;
  std::sort(sorted_got.begin(), sorted_got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted_got, want);

  // Pre-order: everything below sub/ comes as one run, before sub's later siblings.
  std::vector<bool> under_sub;
  for (const auto& p : got) under_sub.push_back(p.rfind((root / "sub/").string(), 0) == 0);
  const auto first = std::find(under_sub.begin(), under_sub.end(), true);
  // Searching backwards and taking base() gives the position just past the last path below sub/.
  const auto last = std::find(under_sub.rbegin(), under_sub.rend(), true).base();
  EXPECT_EQ(std::count(first, last, true), 2);
  // Two paths over a distance of two leave no gap. With flags 1, 0, 1 the count would still be 2
  // but the distance 3.
  EXPECT_EQ(last - first, 2);
}

// The compact list spells each path as joining the walk's strings did, whatever the root's
// spelling, and keeping some of them keeps exactly those, in order.
TEST(FolderWalkTest, CompactListSpellsPathsAsWalked) {
  TempDir tmp;
  const std::vector<std::string> relative = {"a.txt", "sub/b.pdf", "sub/deeper/c.docx",
                                             "sub/deeper/d.png", "z/\u00e9t\u00e9.jpg"};
  for (const std::string& r : relative) write_file(tmp.path() / r);
  // The spellings are a plain root, one and two trailing slashes, and a "." in the middle. None is
  // normalised in the result.
  for (const std::string& root : {tmp.path().string(), tmp.path().string() + "/",
                                  tmp.path().string() + "//", tmp.path().string() + "/./sub"}) {
    SCOPED_TRACE(root);
    // A slash is added only where the root has none at its end, so two trailing slashes stay two.
    const std::string prefix = root.back() == '/' ? root : root + "/";
    std::vector<std::string> want;
    for (const std::string& r : relative) {
      // For the sub root only files below it are expected, and substr(4) drops the "sub/" that the
      // root already spells.
      if (root.ends_with("/sub") && r.rfind("sub/", 0) == 0) want.push_back(prefix + r.substr(4));
      if (!root.ends_with("/sub")) want.push_back(prefix + r);
    }
    const PathList list = walk_folder_files(root);
    std::vector<std::string> got = list.paths();
    ASSERT_EQ(got.size(), list.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(list[i], got[i]);
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, want);

    // Pattern 0 keeps everything, 1 the even positions, 2 the odd ones and 3 nothing.
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE(pattern);
      std::vector<bool> keep(got.size());
      std::vector<std::string> kept;
      for (std::size_t i = 0; i < got.size(); ++i) {
        keep[i] = pattern == 0 || (pattern == 1 && i % 2 == 0) || (pattern == 2 && i % 2 == 1);
        if (keep[i]) kept.push_back(got[i]);
      }
      // keep_only changes the list in place, so each pattern starts from a new walk. The flags go
      // by position and rely on the untouched tree being walked in the same order again.
      PathList copy = walk_folder_files(root);
      copy.keep_only(keep);
      EXPECT_EQ(copy.size(), kept.size());
      EXPECT_EQ(copy.paths(), kept);
    }
  }
  // A list can also be built from strings that no walk produced: mixed folders, a relative path,
  // an empty string and a doubled slash come back unchanged.
  const std::vector<std::string> whole = {"/x/a.txt", "relative/b.pdf", "", "c//d.png"};
  EXPECT_EQ(PathList(whole).paths(), whole);
}

// A list longer than one block of names, whose folders' files the walk takes in several stretches
// (a subfolder's files come between), spells and keeps every path across the blocks' edges.
TEST(FolderWalkTest, LongListKeepsEveryPath) {
  TempDir tmp;
  std::vector<std::string> want;
  // 4500 files, 1500 each in the root, a/ and a/b/. With inner.pdf the list has 4501 paths, which
  // passes the block size of 4096.
  for (int i = 0; i < 4500; ++i) {
    const std::string dir = i % 3 == 0 ? "" : i % 3 == 1 ? "a/" : "a/b/";
    want.push_back((tmp.path() / (dir + "f" + std::to_string(i) + ".txt")).string());
    write_file(want.back());
  }
  // Forty subfolders, of which only d7 gets a file, give the walk of a/ more places to be
  // interrupted.
  for (int i = 0; i < 40; ++i) fs::create_directories(tmp.path() / "a" / ("d" + std::to_string(i)));
  write_file(tmp.path() / "a" / "d7" / "inner.pdf");
  want.push_back((tmp.path() / "a" / "d7" / "inner.pdf").string());
  std::sort(want.begin(), want.end());

  const PathList list = walk_folder_files(tmp.path().string());
  const std::vector<std::string> got = list.paths();
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, want);

  struct Case {
    const char* name;
    bool (*keep)(std::size_t);
  };
  // With 4501 paths, the second case keeps the 405 from position 4096 on, and the third keeps six:
  // 0, 1, 4094, 4095, 4096 and 4097.
  const Case cases[] = {
      {"every third", [](std::size_t i) { return i % 3 == 0; }},
      {"all but the first block", [](std::size_t i) { return i >= 4096; }},
      {"only around the edges", [](std::size_t i) { return i % 4096 < 2 || i % 4096 > 4093; }},
      {"none", [](std::size_t) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bool> keep(got.size());
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < got.size(); ++i) {
      keep[i] = c.keep(i);
      if (keep[i]) kept.push_back(got[i]);
    }
    PathList copy = walk_folder_files(tmp.path().string());
    copy.keep_only(keep);
    // Stops the test on a wrong size, so the loop below does not index past the end of the copy.
    ASSERT_EQ(copy.size(), kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(copy[i], kept[i]) << i;
  }
  // The same block edge for a list built from strings: 5000 entries need a second block.
  std::vector<std::string> whole(5000);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = "/w/" + std::to_string(i) + ".txt";
  EXPECT_EQ(PathList(whole).paths(), whole);
}

TEST(FolderWalkTest, RootEdgeCases) {
  TempDir tmp;
  write_file(tmp.path() / "one.pdf");
  // A root that is itself a file is returned as the single result; a missing root gives an empty
  // list, not an error.
  EXPECT_EQ(collect_folder_files((tmp.path() / "one.pdf").string()),
            std::vector<std::string>{(tmp.path() / "one.pdf").string()});
  EXPECT_TRUE(collect_folder_files((tmp.path() / "missing").string()).empty());
  // The link lies beside the temporary directory, not in it, so the test removes it itself at the
  // end.
  fs::create_directory_symlink(
      tmp.path(), tmp.path().parent_path() / (tmp.path().filename().string() + "-link"));
  const fs::path link = tmp.path().parent_path() / (tmp.path().filename().string() + "-link");
  EXPECT_EQ(collect_folder_files(link.string()).size(), 1u);  // the root link is followed
  fs::remove(link);
}

TEST(FolderWalkTest, UnreadableDirectoryIsSkipped) {
  TempDir tmp;
  write_file(tmp.path() / "locked" / "a.txt");
  write_file(tmp.path() / "open" / "b.txt");
  // The folder is locked after its file is written; the other way round the file could not be
  // created without root rights.
  fs::permissions(tmp.path() / "locked", fs::perms::none);
  test_support::let_unprivileged_in(tmp.path());
  // Root reads every directory, so the walk runs as a user the folder keeps out.
  const std::string found = test_support::run_unprivileged([&] {
    std::string paths;
    // The paths are joined into one string, because that is what the unprivileged run hands back.
    for (const auto& path : collect_folder_files(tmp.path().string())) paths += path + "\n";
    return paths;
  });
  EXPECT_EQ(found, (tmp.path() / "open" / "b.txt").string() + "\n");
}

TEST(FileHashTest, SizeBoundaries) {
  TempDir tmp;
  const fs::path empty = tmp.path() / "empty", exact = tmp.path() / "exact",
                 large = tmp.path() / "large", edges = tmp.path() / "edges";
  write_file(empty, "");
  // An empty file and a missing one both give an empty hash, so a caller cannot tell them apart by
  // it.
  EXPECT_EQ(compute_file_hash(empty.string()), "");
  EXPECT_EQ(compute_file_hash((tmp.path() / "missing").string()), "");

  write_file(tmp.path() / "abc", "abc");
  // The SHA-256 digest of "abc" in lower-case hex, so the hash of a small file can be compared
  // with other tools.
  EXPECT_EQ(compute_file_hash((tmp.path() / "abc").string()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  const std::size_t limit = 10 * 1024 * 1024;
  std::string content(limit, '\0');
  // The byte pattern repeats every 251 bytes, which does not divide 65536, so pieces taken from a
  // wrong offset would give another hash.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
  write_file(exact, content);
  const std::string exact_hash = compute_file_hash(exact.string());
  // At exactly 10 MiB the file is still hashed whole: 64 hex digits with no size after them.
  EXPECT_EQ(exact_hash.size(), 64u);

  content.push_back('!');
  write_file(large, content);
  // Above the limit only the first and last 64 KiB count, followed by the size.
  write_file(edges, content.substr(0, 65536) + content.substr(content.size() - 65536));
  // One byte over the limit, the result is that digest followed by "-10485761". The size keeps
  // files with equal ends but different lengths apart.
  EXPECT_EQ(compute_file_hash(large.string()),
            compute_file_hash(edges.string()) + "-" + std::to_string(limit + 1));
}

TEST(FileHashTest, FifoIsNotRead) {
  TempDir tmp;
  const fs::path fifo = tmp.path() / "pipe.pdf";
  // No writer opens the pipe, so a hash that tried to read it would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(compute_file_hash(fifo.string()), "");  // returns instead of blocking
}

}  // namespace
}  // namespace quelvora::indexer
