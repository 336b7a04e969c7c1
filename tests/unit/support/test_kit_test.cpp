// The shared test kit: what the other tests rely on it to put back, remove and refuse.
#include "support/test_kit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/host_process.h"

namespace quelvora::test_support {
namespace {

namespace fs = std::filesystem;

// An empty port in the table means that the line must be refused as a whole. Ports 0 and 70000
// fall outside the accepted range, 1 is accepted, and both "\n" and "\r\n" may end the line. A
// token may not be empty or contain a space.
TEST(ReadyLine, OnlyTheWholeLineCounts) {
  struct Case {
    const char* line;
    std::optional<int> port;
    const char* token;
  } cases[] = {
      {"QUELVORA_TEST_HOST http://127.0.0.1:41234/?token=00ff\n", 41234, "00ff"},
      {"QUELVORA_TEST_HOST http://127.0.0.1:1/?token=a\r\n", 1, "a"},
      {"QUELVORA_TEST_HOST http://127.0.0.1:41234/?token=\n", std::nullopt, ""},
      {"QUELVORA_TEST_HOST http://127.0.0.1:41234/\n", std::nullopt, ""},
      {"QUELVORA_TEST_HOST http://127.0.0.1:/?token=ab\n", std::nullopt, ""},
      {"QUELVORA_TEST_HOST http://127.0.0.1:70000/?token=ab\n", std::nullopt, ""},
      {"QUELVORA_TEST_HOST http://127.0.0.1:0/?token=ab\n", std::nullopt, ""},
      {"QUELVORA_TEST_HOST http://127.0.0.1:80x/?token=ab\n", std::nullopt, ""},
      {"QUELVORA_TEST_HOST http://127.0.0.1:80/?token=a b\n", std::nullopt, ""},
      {"[DEBUG] token=ab\n", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto ready = parse_ready_line(c.line);
    ASSERT_EQ(ready.has_value(), c.port.has_value());
    if (!ready) continue;
    EXPECT_EQ(ready->port, *c.port);
    EXPECT_EQ(ready->token, c.token);
  }
}

// The scopes are nested so that each one has a different earlier state to restore: absent, then
// "one" twice. An empty value and an absent variable must stay distinct, which is why one is
// compared as a string and the other with nullptr.
TEST(ScopedEnvTest, PutsBackTheValueOrItsAbsence) {
  const char* kName = "QV_TEST_KIT_VARIABLE";
  ::unsetenv(kName);
  {
    ScopedEnv set(kName, "one");
    EXPECT_STREQ(std::getenv(kName), "one");
    {
      ScopedEnv unset(kName, nullptr);
      EXPECT_EQ(std::getenv(kName), nullptr);
    }
    EXPECT_STREQ(std::getenv(kName), "one");
    {
      ScopedEnv empty(kName, "");
      EXPECT_STREQ(std::getenv(kName), "");
    }
    EXPECT_STREQ(std::getenv(kName), "one");
  }
  EXPECT_EQ(std::getenv(kName), nullptr);
}

TEST(TempDirTest, UnderTmpdirAndGoneWithWhatALockedFolderHolds) {
  const TempDir outer("qv-kit-outer");
  fs::path inner_path;
  {
    ScopedEnv tmpdir("TMPDIR", outer.path().c_str());
    EXPECT_EQ(temp_root(), outer.path());
    // Declared after the TMPDIR override, so it is destroyed first, while the variable still
    // points at the outer folder.
    const TempDir inner;
    inner_path = inner.path();
    EXPECT_EQ(inner_path.parent_path(), outer.path());
    // The mask leaves out the set-id and sticky bits, so only the ordinary permissions have to be
    // owner-only.
    EXPECT_EQ(fs::status(inner_path).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(inner_path / "locked" / "deeper");
    std::ofstream(inner_path / "locked" / "deeper" / "f") << "x";
    // The deeper folder is locked first: once its parent has no permissions, an ordinary user can
    // no longer reach it. Cleanup has to unlock from the outside in.
    fs::permissions(inner_path / "locked" / "deeper", fs::perms::none);
    fs::permissions(inner_path / "locked", fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(inner_path));
  {
    // A relative TMPDIR is not used, as it would depend on the working folder; the root falls back
    // to "/tmp".
    ScopedEnv relative("TMPDIR", "relative/tmp");
    EXPECT_EQ(temp_root(), "/tmp");
  }
}

TEST(ReadFile, WholeBytesOrNothing) {
  const TempDir dir;
  // The length is given because the second byte is zero, and a plain C string would end after "a".
  const std::string bytes("a\0b\r\n\xff", 6);
  std::ofstream(dir.path() / "f", std::ios::binary) << bytes;
  EXPECT_EQ(read_file(dir.path() / "f"), bytes);
  // A missing file reads as an empty string, so a caller can't tell it from an empty file by the
  // result.
  EXPECT_EQ(read_file(dir.path() / "missing"), "");
}

TEST(RunUnprivileged, RunsAsNobodyWhenRoot) {
  // The callback's string comes back as the result, so what it saw under the other user can be
  // checked here. Without root there is nobody to switch to and the user id stays the same.
  const std::string uid = run_unprivileged([] { return std::to_string(::geteuid()); });
  EXPECT_EQ(uid, std::to_string(::geteuid() == 0 ? kNobody : ::geteuid()));
  // Kept out of a folder it was let into, once the test locks it.
  const TempDir dir;
  std::ofstream(dir.path() / "secret") << "x";
  // Mode 0 denies reading to the owner as well, so the refusal is expected even when the test runs
  // as an ordinary user. Opening up the folder afterwards must not undo this lock.
  ASSERT_EQ(::chmod((dir.path() / "secret").c_str(), 0), 0);
  let_unprivileged_in(dir.path());
  const std::string seen = run_unprivileged([&] {
    std::ifstream in(dir.path() / "secret");
    return std::string(in ? "read" : "refused");
  });
  EXPECT_EQ(seen, "refused");
}

TEST(AssertOk, PrintsTheErrorsMessage) {
  const Result<int> bad = make_error("disk on fire");
  // Called directly rather than through EXPECT_OK, which would fail this test; the outcome can
  // then be inspected. Its message is the given label, a colon and the error's own message.
  const auto outcome = result_is_ok("bad", bad);
  EXPECT_FALSE(outcome);
  EXPECT_STREQ(outcome.message(), "bad: disk on fire");
  EXPECT_OK(Result<int>(3));
  EXPECT_OK(Status());
}

}  // namespace
}  // namespace quelvora::test_support
