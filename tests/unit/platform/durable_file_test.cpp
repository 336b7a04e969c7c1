/*
 * Exercises replacing, creating and renaming files on a real file system, with the stress on what
 * is left behind when a call fails. Each case plants something at the target or at the temporary's
 * name, makes one call, then compares the errno, the content and often the folder listing. The
 * expected outcome is all or nothing: either the new bytes under the name, or the earlier state
 * untouched with no stray temporary.
 */
#include "platform/durable_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_kit.h"

namespace quelvora::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// Sorted because directory iteration has no set order. Comparing the whole listing exposes any
// temporary left behind, whatever its name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives the result as text, which is what the callback passed to run_unprivileged returns. Success
// reads "done", so it can't be mistaken for an expected errno.
std::string outcome(const Status& st) {
  return st ? "done" : "errno " + std::to_string(st.error().system_errno());
}

TEST(DurableFile, ReplacingLeavesOneFileWithTheNewBytes) {
  test_support::TempDir tmp("qv-durable");
  const fs::path p = tmp.path() / "state";
  // Longer than the next content, so a write in place without truncation would leave a visible
  // tail.
  ASSERT_OK(replace_file(p.native(), "first, longer"));
  ReplaceOptions quick;
  quick.durable = false;
  ASSERT_OK(replace_file(p.native(), "second", quick));
  EXPECT_EQ(read_file(p), "second");
  {
    // The scope ends without a commit, so destroying the object must discard the written bytes and
    // leave "second" in place.
    ReplacingFile cut_short(p.native());
    cut_short.write("never committed");
  }
  EXPECT_EQ(read_file(p), "second");
  // A FIFO or a link in its place is replaced, never written through.
  fs::remove(p);
  ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  ASSERT_OK(replace_file(p.native(), "third"));
  EXPECT_EQ(read_file(p), "third");
  // The mask covers owner, group and others, so the mode must be exactly 0600.
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Checked after all the replacements above, the abandoned one included, so a temporary from any
  // of them would show here.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"state"});
  // A missing parent folder is an error; it is not created on the way.
  EXPECT_FALSE(replace_file((tmp.path() / "missing" / "x").native(), "x"));
}

// Run as nobody (as root, in a child), so that permissions and the file size limit bind.
TEST(DurableFile, AFailedReplaceKeepsTheOldFileAndNoTemporary) {
  struct Case {
    const char* what;
    bool writable_folder;
    rlim_t size_limit;  // RLIM_INFINITY: none
    int expected_errno;
  } cases[] = {
      {"the write fails part-way", true, 4096, EFBIG},
      {"the folder is unwritable", false, RLIM_INFINITY, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp("qv-durable");
    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    const fs::path p = dir / "state";
    write_file(p, "old content");
    test_support::let_unprivileged_in(dir);
    // Under root the folder belongs to root, and the unprivileged child could not create its
    // temporary there. Without root the process already owns it.
    if (c.writable_folder && ::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.c_str(), test_support::kNobody, test_support::kNobody), 0);
    }
    // Done after the old file is written, since an ordinary owner could no longer create it
    // afterwards.
    if (!c.writable_folder) fs::permissions(dir, fs::perms::owner_write, fs::perm_options::remove);
    const std::string got = test_support::run_unprivileged([&] {
      rlimit before{};
      ::getrlimit(RLIMIT_FSIZE, &before);
      rlimit limited = before;
      // Only the soft limit moves, capped by the hard one, so even an unprivileged process may set
      // it and later restore it. RLIM_INFINITY ends up as the hard limit.
      limited.rlim_cur = std::min(c.size_limit, before.rlim_max);
      ::setrlimit(RLIMIT_FSIZE, &limited);
      // Past the limit a write fails with EFBIG instead of ending the process.
      const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
      // At 64 KiB this is sixteen times the 4096-byte limit, so the failure comes after some bytes
      // could already have been written.
      const Status st = replace_file(p.native(), std::string(64 * 1024, 'n'));
      std::signal(SIGXFSZ, old_handler);
      ::setrlimit(RLIMIT_FSIZE, &before);
      return outcome(st);
    });
    EXPECT_EQ(got, "errno " + std::to_string(c.expected_errno));
    EXPECT_EQ(read_file(p), "old content");
    // The temporary must be gone after the partial write too, not just where it could never be
    // created.
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state"});
  }
}

TEST(DurableFile, ALinkAtTheTemporarysNameIsNeverFollowed) {
  struct Case {
    const char* what;
    bool target_exists;
  } cases[] = {{"a link to a file", true}, {"a dangling link", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp("qv-durable");
    const fs::path outside = tmp.path() / "outside";
    if (c.target_exists) write_file(outside, "outside");
    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    const fs::path p = dir / "state";
    write_file(p, "old content");
    fs::create_symlink(outside, dir / "state.tmp-Ab12Z9");
    ReplaceOptions pinned;
    // Fixing the suffix makes the temporary's name predictable, here state.tmp-Ab12Z9, so the link
    // can be planted exactly there.
    pinned.temp_suffix = "Ab12Z9";
    const Status st = replace_file(p.native(), "new", pinned);
    EXPECT_EQ(outcome(st), "errno " + std::to_string(EEXIST));
    EXPECT_EQ(read_file(p), "old content");
    // Cleaning up after the failure must not delete an entry the call did not create itself.
    EXPECT_TRUE(fs::is_symlink(dir / "state.tmp-Ab12Z9"));
    // In the dangling case, following the link would have created this file.
    EXPECT_EQ(fs::exists(outside), c.target_exists);
    EXPECT_EQ(read_file(outside), c.target_exists ? "outside" : "");
  }
}

// The trash's info files: a name already taken, by anything, is never written over or through.
TEST(DurableFile, CreatingTakesOnlyAFreeName) {
  struct Case {
    const char* what;
    bool planted_file, planted_link;
    int expected_errno;  // 0: made
    const char* after;
  } cases[] = {
      {"a free name", false, false, 0, "[Trash Info]\n"},
      {"a file there", true, false, EEXIST, "earlier"},
      {"a dangling link there", false, true, EEXIST, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir tmp("qv-durable");
    const fs::path p = tmp.path() / "a.trashinfo";
    if (c.planted_file) write_file(p, "earlier");
    if (c.planted_link) fs::create_symlink(tmp.path() / "elsewhere", p);
    UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.get(), 0);
    const Status st = create_file_at(dir.get(), "a.trashinfo", "[Trash Info]\n");
    // Success maps to 0 because errno values are positive, which lets one column hold both
    // results.
    EXPECT_EQ(st ? 0 : st.error().system_errno(), c.expected_errno);
    // Through a dangling link there is nothing to read, so the expected text is empty.
    EXPECT_EQ(read_file(p), c.after);
    EXPECT_FALSE(fs::exists(tmp.path() / "elsewhere"));
  }
}

// Setting a damaged file aside never replaces an earlier one under the chosen name.
TEST(DurableFile, RenamingAsideTakesOnlyAFreeName) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "the name is taken" : "the name is free");
    test_support::TempDir tmp("qv-durable");
    const fs::path from = tmp.path() / "ostrevane.db";
    const fs::path to = tmp.path() / "ostrevane.db-corrupt-20240101T000000.db";
    write_file(from, "damaged");
    if (taken) write_file(to, "the earlier backup");
    const Status st = rename_no_replace(from.string(), to.string());
    EXPECT_EQ(st ? 0 : st.error().system_errno(), taken ? EEXIST : 0);
    EXPECT_EQ(read_file(to), taken ? "the earlier backup" : "damaged");
    // When the name is taken the source must stay where it was, otherwise the damaged bytes would
    // be lost.
    EXPECT_EQ(fs::exists(from), taken);
  }
}

}  // namespace
}  // namespace quelvora::platform
