// File search through quelvora-test-host, side by side with the bare SQLite queries on the same
// library.
// usage: bench_search_bench [--files N] [--runs N] [--dims N] [--only keyword|rare|semantic]
//                           [--data DIR] [--host PATH] [--load N]
// Builds a private library of N generated files (text from a small vocabulary, every file with a
// stored embedding of --dims numbers), serves the embeddings operation on loopback with a fixed
// vector answered at once, starts the test host on the library with that address, and times:
//   keyword   cmd_search_files {"query":"invoice"} (no key set), and the rare word "escrow" (in
//             one file in 2,000), each vs the bare form: the top 100 chosen in FTS5 by rank in a
//             subquery, then joined to `files` (and the former whole-row sort beside them)
//   semantic  cmd_search_files {"query":"quarterly invoice report"}   vs the bare candidate query
// plus the candidate query with its index switched off, and the semantic road's phases in this
// process (the candidate rows, the scoring, the whole road without the request, the answer's
// JSON). Prints p50 and p95 of each. --data keeps the library in DIR (made there when DIR holds
// none yet, read as it is otherwise), so that runs of two builds can share one; --host times
// another build's quelvora-test-host (the phases in this process stay this build's). --load N
// keeps N busy processes spinning (on no particular core) while everything is timed, so that a
// loaded machine can be reproduced; they are killed before the figures are printed. The client
// keeps its connection open between requests, as the page does.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/log_line.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "db/records_json.h"
#include "db/schema.h"
#include "platform/paths.h"
#include "search/file_search.h"
#include "search/result_order.h"
#include "search/search_terms.h"
#include "search/semantic.h"
#include "support/host_process.h"
#include "support/test_kit.h"

namespace {

using namespace quelvora;
using Clock = std::chrono::steady_clock;

struct Options {
  int files = 10000;
  int runs = 40;
  int dims = 1536;
  std::string only;  // "keyword", "rare" or "semantic": time that road alone (for profiling)
  std::string data;  // the library's data home, kept; empty: a fresh one, removed at the end
  std::string host;  // the test host to time; empty: the one next to this program
  int load = 0;      // busy processes running meanwhile
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    int value = std::atoi(argv[i + 1]);
    if (key == "--files") o.files = std::max(1, value);
    if (key == "--runs") o.runs = std::max(1, value);
    if (key == "--dims") o.dims = std::max(1, value);
    if (key == "--only") o.only = argv[i + 1];
    if (key == "--data") o.data = argv[i + 1];
    if (key == "--host") o.host = argv[i + 1];
    if (key == "--load") o.load = std::max(0, value);
  }
  return o;
}

std::vector<float> random_vector(int dims, std::mt19937& rng) {
  std::normal_distribution<float> d(0.0f, 0.03f);
  std::vector<float> v(static_cast<size_t>(dims));
  for (auto& x : v) x = d(rng);
  return v;
}

const char* const kWords[] = {
    "invoice", "total",   "amount",  "due",      "contract", "party",    "report",  "quarterly",
    "revenue", "payment", "receipt", "customer", "supplier", "services", "account", "balance",
    "tax",     "annual",  "summary", "meeting",  "project",  "budget",   "office",  "travel",
    "salary",  "bank",    "policy",  "renewal",  "schedule", "delivery", "order",   "statement"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string stamp(int64_t seconds) {
  int64_t day = seconds / 86400, rest = seconds % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-%02d-%02d %02d:%02d:%02d",
                static_cast<int>(day / 28 % 12 + 1), static_cast<int>(day % 28 + 1),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

bool check(int rc, sqlite3* db) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
  return false;
}

// The rows go in through one prepared statement in one transaction; embeddings cycle through a
// pool of distinct vectors so that generating 100,000 files stays cheap.
bool fill_library(const std::string& db_path, const Options& o) {
  auto conn = db::init_db(db_path);
  if (!conn) {
    std::fprintf(stderr, "init_db: %s\n", conn.error().message.c_str());
    return false;
  }
  std::mt19937 rng(42);
  std::vector<std::string> pool;
  for (int i = 0; i < 64; ++i) pool.push_back(embedding_to_json(random_vector(o.dims, rng)));
  sqlite3* db = conn->raw();
  sqlite3_stmt* stmt = nullptr;
  const char* sql =
      "INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, "
      "category, cluster, confidence, summary, entities, embedding, indexed_at, modified_at) "
      "VALUES (?1, ?2, 'pdf', 50000, ?3, ?4, ?5, ?6, 0.9, ?7, ?8, ?9, ?10, ?10)";
  if (!check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db)) return false;
  if (!check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db)) return false;
  std::uniform_int_distribution<int> word(0, kWordCount - 1);
  const char* categories[] = {"invoice", "contract", "report", "bank_statement", "other"};
  for (int i = 0; i < o.files; ++i) {
    std::string text;
    for (int w = 0; w < 100; ++w) text += std::string(kWords[word(rng)]) + " ";
    if (i % 2000 == 7) text += "escrow";
    std::string name =
        std::string(kWords[word(rng)]) + "_" + kWords[word(rng)] + "_" + std::to_string(i) + ".pdf";
    std::string path = "/home/user/Documents/library/" + name;
    std::string category = categories[i % 5];
    std::string cluster = category + "-acme-2024";
    std::string when = stamp(i);
    const std::string& embedding = pool[static_cast<size_t>(i) % pool.size()];
    auto bind = [&](int pos, const std::string& v) {
      sqlite3_bind_text(stmt, pos, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    };
    bind(1, path);
    bind(2, name);
    bind(3, std::string(64, 'a'));
    bind(4, text);
    bind(5, category);
    bind(6, cluster);
    bind(7, "A " + category + " from a supplier.");
    bind(8, R"({"vendor":"Acme","total_amount":"10.00","currency":"EUR","dates":[],)"
            R"("invoice_number":"1","contract_parties":[]})");
    bind(9, embedding);
    bind(10, when);
    if (!check(sqlite3_step(stmt), db)) return false;
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  if (!check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db)) return false;
  auto st = db::rebuild_fts(*conn);
  if (!st) std::fprintf(stderr, "fts: %s\n", st.error().message.c_str());
  return static_cast<bool>(st);
}

struct Figures {
  double p50 = 0, p95 = 0;
};

// Three warm-up runs, then `runs` timed ones.
Figures time_runs(int runs, const std::function<bool()>& once) {
  for (int i = 0; i < 3; ++i) once();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!once()) {
      std::fprintf(stderr, "a run failed\n");
      return {};
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    size_t i = static_cast<size_t>(std::ceil(q * static_cast<double>(ms.size()))) - 1;
    return ms[std::min(i, ms.size() - 1)];
  };
  return {at(0.5), at(0.95)};
}

// Steps the statement to its end reading every column, as a caller must to use the rows.
bool run_bare(sqlite3* db, const std::string& sql, const std::string& param, size_t* rows) {
  sqlite3_stmt* stmt = nullptr;
  if (!check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db)) return false;
  if (!param.empty()) {
    sqlite3_bind_text(stmt, 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
  }
  size_t n = 0, bytes = 0;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      sqlite3_column_text(stmt, c);
      bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
    }
    ++n;
  }
  sqlite3_finalize(stmt);
  if (rows != nullptr) *rows = n;
  return rc == SQLITE_DONE && bytes > 0;
}

// The semantic road in this process, phase by phase, on the same library and with the same
// query vector the fake service answers (standard error goes to /dev/null meanwhile, as the
// host's does in this benchmark).
struct Phases {
  Figures candidates, scoring, road, answer;
};

Phases time_phases(const std::string& db_path, const std::vector<float>& query_embedding,
                   int runs) {
  auto conn = db::Connection::open(db_path);
  if (!conn) return {};
  db::DbCell cell(std::move(*conn));
  const std::string query = "quarterly invoice report";
  const auto words = search::tokenize_query(query);
  const text::SystemFolders folders;
  search::SearchRequest request{query, ActionFilters{}, true};
  search::Embedder embed = [&](const std::string&) -> Result<std::vector<float>> {
    return query_embedding;
  };
  fflush(stderr);
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  Phases p;
  db::EmbeddedCandidates read;
  p.candidates = time_runs(runs, [&] {
    auto r = db::get_embedded_candidates(*cell.lock(),
                                         static_cast<int64_t>(search::kSemanticCandidates));
    if (!r) return false;
    read = std::move(*r);
    return true;
  });
  // As the host keeps them between searches while the library is unchanged.
  search::KeptCandidates kept;
  const auto stamp = db::change_stamp(cell.lock());
  if (!stamp) return {};
  const auto rows = std::make_shared<const db::EmbeddedCandidates>(std::move(read));
  std::vector<SearchResult> hits;
  p.scoring = time_runs(runs, [&] {
    std::vector<FileRecord> chosen;
    std::vector<std::size_t> chosen_rows;
    std::string log;
    for (std::size_t i = 0; i < rows->files.size(); ++i) {
      if (!search::passes_search_filters(rows->files[i], true, query, words, request.filters,
                                         log)) {
        continue;
      }
      chosen.push_back(rows->files[i]);
      chosen_rows.push_back(i);
    }
    quelvora::write_log(log);
    const auto similarity = kept.similarities(*stamp, rows, chosen_rows, query_embedding);
    hits = search::sort_results_by_score(
        search::score_by_similarity(std::move(chosen), similarity, query, true, words));
    return !hits.empty();
  });
  p.road = time_runs(runs, [&] {
    auto r = search::semantic_search(cell, embed, request, folders, &kept);
    if (!r) return false;
    hits = std::move(*r);
    return true;
  });
  p.answer = time_runs(runs, [&] { return !search_results_to_json(hits).empty(); });
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(devnull);
  return p;
}

// The first three fields of /proc/loadavg.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  char buf[64] = {};
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!read) return "?";
  std::string text(buf);
  std::size_t cut = 0;
  for (int field = 0; field < 3 && cut != std::string::npos; ++field) {
    cut = text.find(' ', cut == 0 ? 0 : cut + 1);
  }
  return text.substr(0, cut);
}

// Busy processes, each spinning until it is killed (or this process ends).
class Load {
 public:
  explicit Load(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;
  ~Load() { stop(); }
  void stop() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  const std::filesystem::path binary =
      !o.host.empty()
          ? std::filesystem::path(o.host)
          : std::filesystem::canonical("/proc/self/exe").parent_path() / "quelvora-test-host";
  const test_support::TempDir root_dir("qv-bench-search");
  const std::filesystem::path data_home =
      o.data.empty() ? root_dir.path() / "data" : std::filesystem::path(o.data);
  auto app_dir = data_home / platform::kAppIdentifier;
  const std::string db_path = (app_dir / db::kDbFileName).string();
  auto g0 = Clock::now();
  if (!std::filesystem::exists(db_path) &&
      (!platform::create_private_dirs(app_dir) || !fill_library(db_path, o))) {
    return 1;
  }
  double gen_s = std::chrono::duration<double>(Clock::now() - g0).count();
  // Before any thread of this process exists, so the children only spin.
  Load load(o.load);

  // The embeddings operation, answered at once with one fixed vector.
  std::mt19937 rng(7);
  const std::vector<float> query_vector = random_vector(o.dims, rng);
  const std::string reply =
      R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":)" +
      embedding_to_json(query_vector) + R"(}],"model":"text-embedding-3-small"})";
  httplib::Server fake;
  // As a real service answers: without it, Nagle and the delayed ACK hold small answers ~40 ms.
  fake.set_tcp_nodelay(true);
  fake.Post("/v1/embeddings", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/json");
  });
  int fake_port = fake.bind_to_any_port("127.0.0.1");
  std::thread fake_thread([&] { fake.listen_after_bind(); });

  test_support::HostProcess host;
  test_support::HostOptions host_options;
  host_options.binary = binary;
  host_options.data_home = data_home;
  host_options.args = {"--ai-base-url", "http://127.0.0.1:" + std::to_string(fake_port) + "/v1",
                       "--port", "0"};
  if (!host.start(host_options)) {
    std::fprintf(stderr, "the test host did not start (%s)\n", binary.c_str());
    return 1;
  }
  httplib::Client client("127.0.0.1", host.port());
  client.set_read_timeout(600, 0);
  // One connection for every request, as the page's own: a connection a request would time its
  // setup and teardown too. Without TCP_NODELAY the body, written after the head, would wait
  // for the host's delayed acknowledgement (about 40 ms) on a connection past its first requests.
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  size_t answer_bytes = 0;
  // The answers land in one buffer that keeps its room: httplib's own body grows from nothing at
  // every answer, and on this machine the fresh pages of a 1 MB answer cost the client more than
  // the host takes to answer.
  std::string answer;
  answer.reserve(8u << 20);
  auto ipc = [&](const std::string& body) {
    httplib::Request req;
    req.method = "POST";
    req.path = "/ipc";
    req.headers = {{"X-Quelvora-Token", host.token()}, {"Content-Type", "application/json"}};
    req.body = body;
    answer.clear();
    req.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      answer.append(data, size);
      return true;
    };
    auto res = client.send(req);
    if (!res || res->status != 200 || answer.rfind("{\"ok\":true", 0) != 0) return false;
    answer_bytes = answer.size();
    return true;
  };
  const std::string keyword = R"({"cmd":"cmd_search_files","args":{"query":"invoice"}})";
  const std::string rare = R"({"cmd":"cmd_search_files","args":{"query":"escrow"}})";
  // The names hold no "escrow", so with the keyword test on no hit stays: this one answers all 50.
  const std::string rare_unfiltered =
      R"({"cmd":"cmd_search_files","args":{"query":"escrow","applyKeywordFilter":false}})";
  const std::string semantic =
      R"({"cmd":"cmd_search_files","args":{"query":"quarterly invoice report"}})";

  sqlite3* bare = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &bare, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 1;
  const std::string candidates =
      "SELECT id, path, filename, extension, size_bytes, file_hash, extracted_text, category, "
      "cluster, confidence, summary, entities, embedding, document_date, date_source, indexed_at, "
      "modified_at, is_hidden FROM files WHERE is_hidden=0 AND embedding IS NOT NULL ORDER BY "
      "indexed_at DESC LIMIT 300";
  std::string unindexed = candidates;
  unindexed.replace(unindexed.find("FROM files"), 10, "FROM files NOT INDEXED");

  const std::string fts_bare =
      "SELECT f.id, f.path, f.filename, f.extension, f.size_bytes, f.file_hash, f.extracted_text, "
      "f.category, f.cluster, f.confidence, f.summary, f.entities, f.embedding, f.document_date, "
      "f.date_source, f.indexed_at, f.modified_at, f.is_hidden FROM (SELECT rowid AS hit, rank "
      "FROM files_fts WHERE files_fts MATCH ?1 ORDER BY rank LIMIT 100) AS top JOIN files f ON "
      "f.id = top.hit ORDER BY top.rank";
  const std::string fts_whole_sort =
      "SELECT f.id, f.path, f.filename, f.extension, f.size_bytes, f.file_hash, f.extracted_text, "
      "f.category, f.cluster, f.confidence, f.summary, f.entities, f.embedding, f.document_date, "
      "f.date_source, f.indexed_at, f.modified_at, f.is_hidden FROM files f JOIN files_fts fts ON "
      "fts.rowid = f.id WHERE f.is_hidden = 0 AND files_fts MATCH ?1 ORDER BY bm25(files_fts) ASC "
      "LIMIT 100";

  size_t fts_rows = 0, rare_rows = 0, candidate_rows = 0, kw_bytes = 0, rare_bytes = 0,
         rare_all_bytes = 0, sem_bytes = 0;
  Figures kw, kw_bare, kw_whole, rw, rw_all, rw_bare, rw_whole, sem, sem_bare, sem_unindexed, idle;
  const std::string load_before = load_average();
  const bool common_word = o.only.empty() || o.only == "keyword";
  const bool rare_word = o.only.empty() || o.only == "keyword" || o.only == "rare";
  const bool semantic_road = o.only.empty() || o.only == "semantic";
  if (common_word) {
    kw = time_runs(o.runs, [&] { return ipc(keyword); });
    kw_bytes = answer_bytes;
    kw_bare = time_runs(o.runs, [&] { return run_bare(bare, fts_bare, "invoice", &fts_rows); });
    kw_whole = time_runs(std::min(o.runs, 10),
                         [&] { return run_bare(bare, fts_whole_sort, "invoice", nullptr); });
  }
  if (rare_word) {
    rw = time_runs(o.runs, [&] { return ipc(rare); });
    rare_bytes = answer_bytes;
    rw_all = time_runs(o.runs, [&] { return ipc(rare_unfiltered); });
    rare_all_bytes = answer_bytes;
    // What any command costs through the host: the same hand-offs, no work.
    idle = time_runs(o.runs, [&] { return ipc(R"({"cmd":"cmd_get_api_key","args":{}})"); });
    rw_bare = time_runs(o.runs, [&] { return run_bare(bare, fts_bare, "escrow", &rare_rows); });
    rw_whole = time_runs(o.runs, [&] { return run_bare(bare, fts_whole_sort, "escrow", nullptr); });
  }
  if (semantic_road) {
    if (!ipc(R"({"cmd":"cmd_set_api_key","args":{"key":"sk-bench"}})")) return 1;
    sem = time_runs(o.runs, [&] { return ipc(semantic); });
    sem_bytes = answer_bytes;
    sem_bare = time_runs(o.runs, [&] { return run_bare(bare, candidates, "", &candidate_rows); });
    sem_unindexed =
        time_runs(std::min(o.runs, 3), [&] { return run_bare(bare, unindexed, "", nullptr); });
  }
  sqlite3_close(bare);
  const std::string load_after = load_average();

  host.end(SIGTERM);
  fake.stop();
  fake_thread.join();
  Phases phases;
  if (semantic_road) phases = time_phases(db_path, query_vector, o.runs);
  load.stop();

  std::printf("search: %d files, %d-number embeddings, library generated in %.1f s, %d runs\n",
              o.files, o.dims, gen_s, o.runs);
  std::printf("host %s; %d busy processes; load average before %s, after %s\n", binary.c_str(),
              o.load, load_before.c_str(), load_after.c_str());
  std::printf("%-44s %9s %9s\n", "", "p50 ms", "p95 ms");
  auto row = [](const char* what, Figures f) {
    std::printf("%-44s %9.2f %9.2f\n", what, f.p50, f.p95);
  };
  row("keyword \"invoice\" through the host", kw);
  row("bare: FTS5 top 100 by rank, then files", kw_bare);
  row("former statement: every match sorted whole", kw_whole);
  row("keyword \"escrow\" (rare) through the host", rw);
  row("  the same, keyword test off (50 hits)", rw_all);
  row("  a command doing nothing (cmd_get_api_key)", idle);
  row("bare: FTS5 top 100 by rank, then files", rw_bare);
  row("former statement: every match sorted whole", rw_whole);
  row("semantic search through the host", sem);
  row("bare candidate query (newest 300)", sem_bare);
  row("candidate query without the listing index", sem_unindexed);
  if (semantic_road) {
    row("in process: the candidate rows", phases.candidates);
    row("in process: row copy, filters, scoring", phases.scoring);
    row("in process: the semantic road (no request)", phases.road);
    row("in process: the answer's JSON", phases.answer);
  }
  std::printf(
      "rows: FTS %zu (rare %zu), candidates %zu; answers: keyword %zu bytes (rare %zu, test off "
      "%zu), semantic %zu bytes\n",
      fts_rows, rare_rows, candidate_rows, kw_bytes, rare_bytes, rare_all_bytes, sem_bytes);
  std::printf(
      "keyword p95 / bare p95: common %.2fx, rare %.2fx, rare test off %.2fx (goal <= 1.5x)\n",
      kw.p95 / kw_bare.p95, rw.p95 / rw_bare.p95, rw_all.p95 / rw_bare.p95);
  std::printf("semantic p95 - bare candidate p95: %.2f ms (goal <= 10 ms)\n",
              sem.p95 - sem_bare.p95);
  return 0;
}
