/*
 * Covers opening, reading and tidying files that the program keeps for itself, where anything but
 * a regular file at the path must be refused. The opening test builds one kind of entry per case
 * and compares the error text and its classification. The reading test holds the size bound, and
 * the last one checks which leftover temporaries may be deleted, judged by name and by type. All
 * of it runs in temporary folders, apart from the device case.
 */
#include "platform/own_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/durable_file.h"
#include "support/test_kit.h"

namespace quelvora::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

// What stands at the path, made in code; none of them is ever waited on.
enum class Entry { kFile, kMissing, kFifo, kLinkToFile, kDanglingLink, kFolder, kSocket, kDevice };

// Returns void because the ASSERT macros need it. A failed one leaves this function only, and the
// caller carries on.
void make(Entry kind, const fs::path& p, const fs::path& target) {
  switch (kind) {
    case Entry::kFile:
      write_file(p, "12345");
      break;
    case Entry::kMissing:
    case Entry::kDevice:  // /dev/null
      break;
    case Entry::kFifo:
      ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      break;
    case Entry::kLinkToFile:
      write_file(target, "12345");
      fs::create_symlink(target, p);
      break;
    case Entry::kDanglingLink:
      // The target is deliberately not created, so the link leads nowhere.
      fs::create_symlink(target, p);
      break;
    case Entry::kFolder:
      fs::create_directory(p);
      break;
    case Entry::kSocket: {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // Strictly shorter than the array, so that a zero from the cleared structure still ends the
      // path.
      ASSERT_LT(p.native().size(), sizeof addr.sun_path);
      p.native().copy(addr.sun_path, p.native().size());
      // Binding creates the socket's entry in the file system, and it stays there after the
      // descriptor is closed.
      ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(s);
      break;
    }
  }
}

TEST(OwnFile, OnlyRegularFilesAreOpenedAndNothingIsWaitedOn) {
  test_support::TempDir tmp("qv-own");
  // A plain open of a FIFO for reading or for writing alone waits for the other end, which nobody
  // opens here, so a wrong order of checks would hang the test. A folder opens without complaint
  // under O_RDONLY, so its refusal can't be left to open itself.
  struct Case {
    const char* name;
    Entry entry;
    int flags;
    const char* error;  // empty: opened
    bool absent = false;
  } cases[] = {
      {"file", Entry::kFile, O_RDONLY, ""},
      {"file for appending", Entry::kFile, O_RDWR | O_APPEND, ""},
      {"missing", Entry::kMissing, O_RDONLY, "No such file or directory (os error 2)", true},
      {"missing, created", Entry::kMissing, O_RDWR | O_CREAT, ""},
      {"FIFO", Entry::kFifo, O_RDONLY, "Not a regular file (a FIFO)"},
      {"FIFO for writing", Entry::kFifo, O_WRONLY, "Not a regular file (a FIFO)"},
      {"FIFO for appending", Entry::kFifo, O_RDWR | O_CREAT | O_APPEND,
       "Not a regular file (a FIFO)"},
      {"link to a file", Entry::kLinkToFile, O_RDONLY, "Not a regular file (a symbolic link)"},
      {"dangling link, created", Entry::kDanglingLink, O_RDWR | O_CREAT,
       "Not a regular file (a symbolic link)"},
      {"folder", Entry::kFolder, O_RDONLY, "Is a directory (os error 21)"},
      {"socket", Entry::kSocket, O_RDONLY, "Not a regular file (a socket)"},
      {"device", Entry::kDevice, O_RDONLY, "Not a regular file (a device)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own numbered folder, so an entry or target made earlier can't affect a
    // later one.
    const fs::path dir = tmp.path() / std::to_string(n++);
    fs::create_directory(dir);
    const fs::path p = c.entry == Entry::kDevice ? fs::path("/dev/null") : dir / "own";
    make(c.entry, p, dir / "target");
    auto fd = open_own_file(p.native(), c.flags);
    if (*c.error == '\0') {
      EXPECT_OK(fd);
      continue;
    }
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().message, c.error);
    EXPECT_EQ(is_absent(fd.error()), c.absent);
    // Each failure here is exactly one of the two kinds. The folder counts as not regular even
    // though its message is worded like a system error.
    EXPECT_EQ(is_not_regular(fd.error()), !c.absent);
    if (c.entry == Entry::kDanglingLink) {
      // Creating through the dangling link would have made the target.
      EXPECT_FALSE(fs::exists(dir / "target"));
    }
  }
}

TEST(OwnFile, ReadsAreBounded) {
  test_support::TempDir tmp("qv-own");
  const fs::path p = tmp.path() / "own";
  // The bound is inclusive: 4096 bytes pass a bound of 4096 and 4097 do not. A bound of 0 still
  // admits an empty file.
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t bound;
    bool sparse;
    bool read;
  } cases[] = {
      {"empty", 0, 0, false, true},
      {"at the bound", 4096, 4096, false, true},
      {"one byte over", 4097, 4096, false, false},
      // A hole costs no disk, and holding it would take 4 GiB.
      {"sparse and huge", std::size_t{4} << 30, 1u << 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; on the first pass there is none, which is not an error.
    fs::remove(p);
    if (c.sparse) {
      write_file(p, "");
      // Growing an empty file sets its length without writing data, so the refusal has to come
      // from the size.
      fs::resize_file(p, c.size);
    } else {
      write_file(p, std::string(c.size, 'x'));
    }
    auto bytes = read_own_file(p.native(), c.bound);
    if (c.read) {
      ASSERT_OK(bytes);
      EXPECT_EQ(bytes->size(), c.size);
    } else {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().message, "Larger than " + std::to_string(c.bound) + " bytes");
      // Being too large must stay distinct from being the wrong kind of file, as callers can ask
      // about the latter.
      EXPECT_FALSE(is_not_regular(bytes.error()));
    }
  }
}

TEST(OwnFile, LeftoversAreTheTemporaryFilesOfOneNameOnly) {
  test_support::TempDir tmp("qv-own");
  const fs::path dir = tmp.path() / "data";
  fs::create_directory(dir);
  const fs::path outside = tmp.path() / "outside";
  write_file(outside, "x");
  // A match needs the exact name, ".tmp-" in lower case and then six letters or digits. "abcde" is
  // one short, "abcdefg" one long, and "ab.def" has six characters but one is a dot.
  struct Case {
    const char* name;
    bool removed;
  } cases[] = {
      {"log.json.tmp-Ab12Z9", true},  {"log.json.tmp-abcdef", true},
      {"log.json.tmp-abcde", false},  {"log.json.tmp-abcdefg", false},
      {"log.json.tmp-ab.def", false}, {"log.json", false},
      {"other.tmp-abcdef", false},    {"xlog.json.tmp-abcdef", false},
      {"log.json.tmp_abcdef", false}, {"log.json.TMP-abcdef", false},
  };
  for (const Case& c : cases) write_file(dir / c.name, "x");
  // "link00" and "folder" are both six characters long and fit the name pattern, so only the type
  // of the entry keeps these two from being removed.
  fs::create_symlink(outside, dir / "log.json.tmp-link00");
  fs::create_directory(dir / "log.json.tmp-folder");
  const auto is_leftover = [](std::string_view name) {
    return is_replacing_temp_name(name, "log.json");
  };
  // The two are the rows marked as removed; the link and the folder are not counted.
  EXPECT_EQ(remove_leftovers(dir.native(), is_leftover), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir / c.name), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "log.json.tmp-link00"));
  EXPECT_TRUE(fs::is_directory(dir / "log.json.tmp-folder"));
  EXPECT_TRUE(fs::exists(outside));
  // A missing folder counts as nothing to remove, and looking for leftovers must not create it.
  EXPECT_EQ(remove_leftovers((tmp.path() / "none").native(), is_leftover), 0u);
  EXPECT_FALSE(fs::exists(tmp.path() / "none"));
}

}  // namespace
}  // namespace quelvora::platform
