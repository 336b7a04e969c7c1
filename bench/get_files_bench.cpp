// cmd_get_files on a library of stored files, beside its peer, in one run:
//   - the answer written in process, from the rows straight to JSON, and by the old road (every
//     row read into records, system paths dropped, the records written), checked byte-identical;
//   - the plain-script peer (bench/get_files_peer.py: python3's sqlite3 and json.dumps of the
//     same rows);
//   - the round trip through quelvora-test-host (POST /ipc, read whole by a plain socket).
// usage: bench_get_files_bench [--files N] [--text-chars N] [--embedding-dims N] [--runs N]
// Each figure: median of the runs, with the least and the most.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/large_text.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/file_queries.h"
#include "db/records_json.h"
#include "platform/paths.h"
#include "search/system_paths.h"
#include "support/host_process.h"
#include "support/test_kit.h"

namespace {

using namespace quelvora;

struct Options {
  int files = 10000;
  int text_chars = 4000;
  int embedding_dims = 1536;
  int runs = 5;
};

// Pairs of flag and value, as many as are complete. At least one run is forced, since the figures
// printed at the end divide by medians.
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

// Takes the caller's generator, so each row continues the sequence and gets numbers of its own.
// to_string writes six decimals, so a number takes 8 or 9 characters, and 1,536 of them make
// roughly 14.6 KB of text per row.
std::string embedding_text(int dims, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  std::string out = "[";
  for (int i = 0; i < dims; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(d(rng));
  }
  return out + "]";
}

// Works on a connection of its own that closes on return, so the later readers in main open a
// library that is already committed.
bool fill_library(const std::string& db_path, const Options& o) {
  auto conn = db::init_db(db_path);
  if (!conn) {
    std::fprintf(stderr, "init_db: %s\n", conn.error().message.c_str());
    return false;
  }
  std::mt19937 rng(42);
  std::string words = "invoice total amount due contract party report quarterly revenue ";
  std::string text;
  while (static_cast<int>(text.size()) < o.text_chars) text += words;
  // Cuts the last repeat: 62 turns of 65 characters give 4,030, trimmed to 4,000.
  text.resize(static_cast<size_t>(o.text_chars));
  if (!conn->execute_batch("BEGIN")) return false;
  for (int i = 0; i < o.files; ++i) {
    std::string name = "document-" + std::to_string(i) + ".pdf";
    // The values bind in order to ?1 to ?8. indexed_at and is_hidden are not named, so the
    // schema's defaults decide them.
    auto st = db::execute_statement(
        *conn,
        "INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, "
        "category, cluster, confidence, summary, entities, embedding, document_date, date_source) "
        "VALUES (?1, ?2, 'pdf', ?3, ?4, ?5, 'invoice', 'invoices', 0.9, ?6, ?7, ?8, "
        "'2024-03-01', 'content')",
        "/home/user/Documents/library/" + name, name, int64_t{100000 + i}, std::string(64, 'a'),
        text, std::string("An invoice from a supplier."),
        std::string(R"({"vendor":"Acme","total_amount":"10.00","currency":"EUR","dates":[],)"
                    R"("invoice_number":"1","contract_parties":[]})"),
        o.embedding_dims > 0 ? embedding_text(o.embedding_dims, rng) : std::string("[]"));
    if (!st) {
      std::fprintf(stderr, "insert: %s\n", st.error().message.c_str());
      return false;
    }
  }
  return static_cast<bool>(conn->execute_batch("COMMIT"));
}

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Collects the samples of one contender. Both methods sort ms in place, so the order of the runs
// is lost after the first call.
struct Figures {
  std::vector<double> ms;
  std::string text() {
    if (ms.empty()) return "no runs";
    std::sort(ms.begin(), ms.end());
    char buf[128];
    // Runs of 12.2, 10.4 and 30.1 ms print as "12 ms (10-30)".
    std::snprintf(buf, sizeof buf, "%.0f ms (%.0f-%.0f)", ms[ms.size() / 2], ms.front(), ms.back());
    return buf;
  }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
};

// The caller owns the returned descriptor and must close it. On failure the result is -1 and
// nothing is left to close.
int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int yes = 1;
  // Turns off Nagle's algorithm, which could hold back a small segment until earlier data is
  // acknowledged and add that wait to the measured time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads one answer whole, with a Content-Length body or a chunked one; the body's size, or 0
// when it is not an ok answer or ends short.
std::size_t read_answer(int fd) {
  // Holds what has been received but not yet used up. One recv can bring the head together with
  // part of the body, so both branches below go on from this string.
  std::string in;
  std::vector<char> buf(1u << 20);
  // A closed connection and a socket error both give false, and each caller then reports the
  // answer as cut short by returning 0.
  const auto more = [&] {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) return false;
    in.append(buf.data(), static_cast<std::size_t>(n));
    return true;
  };
  std::size_t head_end;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return 0;
  }
  head_end += 4;
  const std::string head = in.substr(0, head_end);
  auto at = head.find("Content-Length: ");
  if (at != std::string::npos) {
    // 16 is the length of "Content-Length: ", so parsing starts at the first digit. The name is
    // matched in exactly this case, and within the head only, so text in the body cannot be taken
    // for it.
    const std::size_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    make_room(in, length);
    while (in.size() < head_end + length) {
      if (!more()) return 0;
    }
    // The ten characters compared are the start of a successful answer; a shorter or different
    // body gives 0.
    return in.compare(head_end, 10, "{\"ok\":true") == 0 ? length : 0;
  }
  // Chunked: the chunks are counted, not kept.
  std::size_t body = 0, pos = head_end;
  bool ok_seen = false;
  for (;;) {
    std::size_t line_end;
    while ((line_end = in.find("\r\n", pos)) == std::string::npos) {
      if (!more()) return 0;
    }
    // Chunk sizes are hexadecimal, and parsing stops at the line's end: "1a3" means 419 bytes.
    const std::size_t size = std::strtoull(in.c_str() + pos, nullptr, 16);
    // Waits for the size line, its CRLF, the data and the CRLF after it. For "5\r\nhello\r\n" at
    // the start of the string, line_end is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed.
    while (in.size() < line_end + 2 + size + 2) {
      if (!more()) return 0;
    }
    if (size == 0) return ok_seen ? body : 0;
    // Checked only on the first chunk, while body is still 0, so that chunk has to carry the whole
    // ten-character prefix for the answer to count.
    if (body == 0) ok_seen = in.compare(line_end + 2, 10, "{\"ok\":true") == 0;
    body += size;
    // Drops the chunk just counted, and on the first pass the head too, so the string does not
    // grow to the size of the whole answer. Positions start again from 0 after this.
    in.erase(0, line_end + 2 + size + 2);
    pos = 0;
  }
}

// The host's peak memory so far (VmHWM), in MiB.
double peak_mib(pid_t pid) {
  // The process must still exist, as its /proc entry goes away with it. A file that cannot be
  // opened, or one without the line, gives 0.
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib / 1024.0;
}

// One POST /ipc on a fresh connection, the answer read whole; the body's size, or 0.
std::size_t round_trip(int port, const std::string& token) {
  const std::string body = R"({"cmd":"cmd_get_files","args":{}})";
  const std::string request =
      "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-Quelvora-Token: " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  const int fd = connect_loopback(port);
  if (fd < 0) return 0;
  std::size_t got = 0;
  // The request has to leave in one send; a partial send counts as a failure and gives 0.
  // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
  // benchmark.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    got = read_answer(fd);
  }
  close(fd);
  return got;
}

// The floor under any round trip: the same number of bytes, already in memory, sent over
// loopback by a plain socket and read by the same reader.
double loopback_floor(std::size_t bytes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is zero, so the kernel picks a free one at bind. getsockname then writes the
  // chosen port back into addr, where the connect below reads it.
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener);
    return 0;
  }
  std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
  std::string value = "{\"ok\":true";
  // Keeps the prefix that read_answer checks and pads with "x" up to the size asked for.
  value.resize(bytes, 'x');
  // The thread uses listener, answer and value by reference, so it must be joined before the
  // listener is closed and before the strings go out of scope.
  std::thread server([&] {
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    std::size_t sent = 0;
    while (sent < value.size()) {
      // One send may take only part of a large body, so the loop goes on from the count already
      // sent.
      ssize_t n = send(c, value.data() + sent, value.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    close(c);
  });
  // Starts after the body is built, so only connecting, sending and reading are timed. round_trip
  // opens a connection per request too, which keeps the two comparable.
  const auto t0 = Clock::now();
  const int fd = connect_loopback(ntohs(addr.sin_port));
  const std::size_t got = fd < 0 ? 0 : read_answer(fd);
  const double ms = ms_since(t0);
  if (fd >= 0) close(fd);
  server.join();
  close(listener);
  return got == bytes ? ms : 0;
}

// The peer's runs on the same database file: one line per run, "MS BYTES".
bool run_peer(const std::string& db_path, int runs, Figures& figures, std::size_t& bytes,
              double& peak_mib) {
  // The script is looked up beside this source file, by the path the compiler was given, so the
  // source tree must still be there at run time.
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "get_files_peer.py").string();
  const std::string command = "python3 '" + script + "' '" + db_path + "' " + std::to_string(runs);
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  char line[256];
  while (fgets(line, sizeof line, p) != nullptr) {
    double ms = 0;
    unsigned long long b = 0, peak_kib = 0;
    // The third number, the peak in KiB, is optional and counts as 0 when absent. "812.5 150000000
    // 204800" adds a run of 812.5 ms and sets 200 MiB. Lines without two numbers are skipped; size
    // and peak are those of the last line that fits.
    if (std::sscanf(line, "%lf %llu %llu", &ms, &b, &peak_kib) >= 2) {
      figures.ms.push_back(ms);
      bytes = b;
      peak_mib = static_cast<double>(peak_kib) / 1024.0;
    }
  }
  // pclose waits for the script to end, so it no longer competes for the machine when the host is
  // started. A non-zero exit status fails the peer even if some runs were read.
  return pclose(p) == 0 && !figures.ms.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  auto binary = std::filesystem::canonical("/proc/self/exe").parent_path() / "quelvora-test-host";
  const test_support::TempDir root_dir("qv-bench-get-files");
  const std::filesystem::path& root = root_dir.path();
  // The host is later given root / "data" as its data home, so this path must match the one it
  // derives from there, or it would not serve the library built here.
  auto app_dir = root / "data" / platform::kAppIdentifier;
  const std::string db_path = (app_dir / db::kDbFileName).string();
  if (!platform::create_private_dirs(app_dir) || !fill_library(db_path, o)) return 1;

  // In process, on a connection of its own, both roads over the same rows.
  Figures direct, old_road;
  std::size_t direct_bytes = 0;
  bool identical = true;
  {
    auto conn = db::Connection::open(db_path);
    if (!conn) return 1;
    const auto folders = platform::current_system_folders();
    // The two roads take turns within each run, so a slow spell of the machine is likely to touch
    // both and not just one.
    for (int r = 0; r < o.runs; ++r) {
      auto t0 = Clock::now();
      auto text = db::all_files_json(
          *conn, [&](std::string_view path) { return text::is_system_path(path, folders); });
      direct.ms.push_back(ms_since(t0));
      t0 = Clock::now();
      auto all = db::get_all_files(*conn);
      if (!text || !all) return 1;
      std::string old = file_list_to_json(search::exclude_system_files(std::move(*all), folders));
      old_road.ms.push_back(ms_since(t0));
      // Compared after both clocks are read, so the check costs neither road any time. One
      // mismatch keeps the flag false through the later runs and decides the exit code.
      identical = identical && old == *text;
      direct_bytes = text->size();
    }
  }

  Figures peer;
  std::size_t peer_bytes = 0;
  double peer_peak = 0;
  if (!run_peer(db_path, o.runs, peer, peer_bytes, peer_peak)) {
    std::fprintf(stderr, "the python peer failed\n");
    return 1;
  }

  test_support::HostProcess host;
  test_support::HostOptions host_options;
  host_options.binary = binary;
  host_options.data_home = root / "data";
  if (!host.start(host_options)) {
    std::fprintf(stderr, "the test host did not start (%s)\n", binary.c_str());
    return 1;
  }
  Figures trip;
  std::size_t bytes = 0;
  for (int r = 0; r < o.runs; ++r) {
    auto t0 = Clock::now();
    bytes = round_trip(host.port(), host.token());
    // A failed request adds no sample. It leaves bytes at 0, which also skips the loopback runs
    // below.
    if (bytes == 0) {
      std::fprintf(stderr, "request failed\n");
      break;
    }
    trip.ms.push_back(ms_since(t0));
  }
  // Read before the host is ended, while its /proc entry still exists.
  const double host_peak = peak_mib(host.pid());
  Figures floor;
  for (int r = 0; r < o.runs && bytes > 0; ++r) floor.ms.push_back(loopback_floor(bytes));
  host.end(SIGTERM);
  // Without a single timed trip the ratios below would divide by a median of 0.
  if (trip.ms.empty()) return 1;
  std::printf("cmd_get_files: %d files, %d text chars, %d embedding dims, %d runs\n", o.files,
              o.text_chars, o.embedding_dims, o.runs);
  std::printf("answer: %zu bytes (%.1f MiB); peer's JSON %zu bytes\n", bytes,
              bytes / (1024.0 * 1024.0), peer_bytes);
  // Milliseconds times 1e6 are nanoseconds: 50 ms over 100,000,000 bytes print as 0.50 ns a byte.
  std::printf("in process, rows straight to JSON: %s (%.2f ns a byte)\n", direct.text().c_str(),
              direct.median() * 1e6 / static_cast<double>(direct_bytes));
  std::printf("in process, through records:       %s; byte-identical: %s\n",
              old_road.text().c_str(), identical ? "yes" : "NO");
  std::printf("python3 sqlite3 + json.dumps:      %s; peak %.0f MiB\n", peer.text().c_str(),
              peer_peak);
  std::printf("round trip through the test host:  %s; host peak %.0f MiB\n", trip.text().c_str(),
              host_peak);
  std::printf("the same bytes sent over loopback:  %s\n", floor.text().c_str());
  // Above 1 the peer is the slower one: 300 ms against 100 ms prints 3.00x. The goal is only
  // printed; missing it does not change the exit code.
  std::printf("peer / round trip: %.2fx; peer / in process: %.2fx (goal: 3x)\n",
              peer.median() / trip.median(), peer.median() / direct.median());
  return identical ? 0 : 1;
}
