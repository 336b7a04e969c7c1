// The agent's file lines on a large library: the whole file list filtered afterwards (before),
// the narrow read that stops at 50 kept files (after), and the bare statement alone.
// usage: bench_agent_context_bench [--files N] [--text-chars N] [--embedding-dims N] [--runs N]
// Builds a library of N files in a private temporary folder (every 50th hidden, every 40th in the
// trash), then prints the median and the best of each way over the runs.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "agent/agent_context.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "platform/paths.h"
#include "search/system_paths.h"
#include "support/test_kit.h"

namespace {

using namespace quelvora;

struct Options {
  int files = 100000;
  int text_chars = 2000;
  int embedding_dims = 1536;
  int runs = 5;
};

// Flags are read in pairs, so a flag left without a value is dropped: with "--files 500 --runs"
// the loop ends at i = 3 and runs keeps its 5. An unknown flag is passed over together with its
// value, and atoi turns a word that is no number into 0. The clamp on runs matters because time_it
// reads the middle and the first of its samples, so it needs at least one.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (key == "--files") o.files = value;
    if (key == "--text-chars") o.text_chars = value;
    if (key == "--embedding-dims") o.embedding_dims = value;
    if (key == "--runs") o.runs = std::max(1, value);
  }
  return o;
}

// The text, summary and embedding are built once and shared by every row; only path, name, time
// and the hidden mark differ. The seed is fixed, so the same options give the same library again.
bool fill_library(db::Connection& conn, const Options& o) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  std::string embedding = "[";
  for (int i = 0; i < o.embedding_dims; ++i) {
    embedding += (i > 0 ? "," : "") + std::to_string(d(rng));
  }
  embedding += "]";
  std::string text;
  while (static_cast<int>(text.size()) < o.text_chars) text += "invoice total amount due party ";
  // The loop overshoots by part of a phrase: at 31 characters a turn it reaches 2,015 after 65
  // turns, and this cuts it to exactly 2,000.
  text.resize(static_cast<std::size_t>(o.text_chars));
  std::vector<int> order(static_cast<std::size_t>(o.files));
  for (int i = 0; i < o.files; ++i) order[static_cast<std::size_t>(i)] = i;
  // The shuffled numbers 0 to N-1 become the seconds in indexed_at. Each file gets a time of its
  // own, so newest-first order has no ties, and it does not follow the order of insertion.
  std::shuffle(order.begin(), order.end(), rng);
  if (auto st = conn.execute_batch("BEGIN"); !st) {
    std::fprintf(stderr, "%s\n", st.error().message.c_str());
    return false;
  }
  // ?6 is the file's number in the shuffled order: 90 is stored as 2020-01-01 00:01:30.
  const char* kInsert =
      "INSERT INTO files (path, filename, extension, size_bytes, extracted_text, category, "
      "cluster, summary, entities, embedding, indexed_at, is_hidden) VALUES (?1, ?2, 'pdf', 1, "
      "?3, 'invoice', 'acme', ?4, '{\"vendor\":\"Acme\"}', ?5, "
      "datetime('2020-01-01', '+' || ?6 || ' seconds'), ?7)";
  const std::string summary = "Invoice from Acme for the quarter, total due";
  for (int i = 0; i < o.files; ++i) {
    std::string name = "document-" + std::to_string(i) + ".pdf";
    // The two marks meet at multiples of 200: of every 200 files 5 go to the trash folder, 4 are
    // hidden, and 8 carry at least one mark.
    std::string dir = i % 40 == 0 ? "/media/usb/.Trash-1000/files/" : "/home/user/Documents/";
    auto st = db::execute_statement(conn, kInsert, dir + name, name, text, summary, embedding,
                                    int64_t{order[static_cast<std::size_t>(i)]},
                                    int64_t{i % 50 == 0 ? 1 : 0});
    if (!st) {
      std::fprintf(stderr, "%s\n", st.error().message.c_str());
      return false;
    }
  }
  return static_cast<bool>(conn.execute_batch("COMMIT"));
}

ai::FileLines before(db::Connection& conn, const text::SystemFolders& folders) {
  auto all = db::get_all_files(conn);
  if (!all) return {};
  std::vector<FileRecord> visible;
  for (auto& f : *all) {
    // Moved, not copied, so that the long text and embedding of each record are not duplicated
    // inside the timed work; the source list is not used again.
    if (!f.is_hidden) visible.push_back(std::move(f));
  }
  return ai::file_lines_from_records(search::exclude_system_files(std::move(visible), folders),
                                     ai::kContextFileLimit);
}

ai::FileLines after(db::Connection& conn, const text::SystemFolders& folders) {
  auto lines = ai::read_context_file_lines(conn, folders, ai::kContextFileLimit);
  return lines ? *lines : ai::FileLines{};
}

// The narrow statement alone: its first 50 rows stepped, nothing read or formatted.
ai::FileLines bare(db::Connection& conn, const text::SystemFolders&) {
  auto stmt = conn.prepare(
      "SELECT id, path, filename, category, cluster, summary, entities FROM files "
      "WHERE is_hidden=0 ORDER BY indexed_at DESC");
  if (!stmt) return {};
  // Fewer than 50 matching rows end the loop early. The result stays empty, so the "bare" line
  // reports 0 lines.
  for (int i = 0; i < 50; ++i) {
    auto step = stmt->step();
    if (!step || *step == db::StepResult::kDone) break;
  }
  return {};
}

void time_it(const char* name, int runs, const std::function<ai::FileLines()>& f) {
  std::vector<double> ms;
  std::size_t ids = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // The temporary result is destroyed at the end of this statement, so freeing it counts in the
    // measured time.
    ids = f().ids.size();
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 5 runs this prints the third smallest; with an even count, the upper of the two middle
  // ones.
  std::printf("%-8s median %9.2f ms  best %9.2f ms  (%zu lines)\n", name, ms[ms.size() / 2],
              ms.front(), ids);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // Declared outside the block that holds the connection, so the connection is closed before this
  // object is destroyed.
  const test_support::TempDir root_dir("qv-agent-bench");
  const std::filesystem::path& root = root_dir.path();
  int rc = 0;
  {
    auto conn = db::init_db((root / "lib.db").string());
    if (!conn || !fill_library(*conn, o)) {
      std::fprintf(stderr, "could not build the library\n");
      rc = 1;
    } else {
      auto folders = platform::current_system_folders();
      std::printf("%d files, %d text characters, %d embedding numbers each, %d runs\n", o.files,
                  o.text_chars, o.embedding_dims, o.runs);
      // Both ways must agree before their times mean anything. A mismatch makes the exit code 1,
      // but the timings are still printed. This also runs each way once before the clock starts.
      if (before(*conn, folders) != after(*conn, folders)) {
        std::fprintf(stderr, "the two ways give different lines\n");
        rc = 1;
      }
      time_it("before", o.runs, [&] { return before(*conn, folders); });
      time_it("after", o.runs, [&] { return after(*conn, folders); });
      time_it("bare", o.runs, [&] { return bare(*conn, folders); });
    }
  }
  return rc;
}
