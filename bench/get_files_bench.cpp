// cmd_get_files round trip through quelvora-test-host on a library of stored files.
// usage: bench_get_files_bench [--files N] [--text-chars N] [--embedding-dims N] [--runs N]
// Builds a private data folder with a library of N files (each with extracted text and, unless
// --embedding-dims 0, a stored embedding), starts the test host on it, times N runs of
// POST /ipc {"cmd":"cmd_get_files"} and prints the answer size and the times.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/database.h"
#include "platform/paths.h"

namespace {

using namespace quelvora;

struct Options {
  int files = 10000;
  int text_chars = 4000;
  int embedding_dims = 1536;
  int runs = 5;
};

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

std::string embedding_text(int dims, std::mt19937& rng) {
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  std::string out = "[";
  for (int i = 0; i < dims; ++i) {
    if (i > 0) out += ",";
    out += std::to_string(d(rng));
  }
  return out + "]";
}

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
  text.resize(static_cast<size_t>(o.text_chars));
  if (!conn->execute_batch("BEGIN")) return false;
  for (int i = 0; i < o.files; ++i) {
    std::string name = "document-" + std::to_string(i) + ".pdf";
    auto st = db::execute_statement(
        *conn,
        "INSERT INTO files (path, filename, extension, size_bytes, file_hash, extracted_text, "
        "category, cluster, confidence, summary, entities, embedding, document_date, date_source) "
        "VALUES (?1, ?2, 'pdf', ?3, ?4, ?5, 'invoice', 'invoices', 0.9, ?6, ?7, ?8, "
        "'2024-03-01', 'content')",
        "/home/user/Documents/library/" + name, name, int64_t{100000 + i},
        std::string(64, 'a'), text, std::string("An invoice from a supplier."),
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

struct Host {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

Host start_host(const std::filesystem::path& binary, const std::filesystem::path& data) {
  int out[2];
  if (pipe(out) != 0) return {};
  std::string env_entry = "XDG_DATA_HOME=" + data.string();
  std::vector<char*> envp = {env_entry.data()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  std::string bin = binary.string();
  char* argv[] = {bin.data(), nullptr};
  int devnull = open("/dev/null", O_WRONLY);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(devnull, 2);
    execve(bin.c_str(), argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  close(devnull);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  Host host{pid, 0, ""};
  if (fgets(line, sizeof line, f) != nullptr) {
    std::string l = line;
    auto colon = l.find("127.0.0.1:");
    if (colon != std::string::npos) host.port = std::atoi(l.c_str() + colon + 10);
    host.token = l.substr(l.find("token=") + 6);
    host.token.erase(host.token.find_last_not_of("\r\n") + 1);
  }
  fclose(f);
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  auto binary = std::filesystem::canonical("/proc/self/exe").parent_path() / "quelvora-test-host";
  char tmpl[] = "/tmp/qv_bench_get_files_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  std::filesystem::path root = tmpl;
  auto app_dir = root / "data" / platform::kAppIdentifier;
  if (!platform::create_private_dirs(app_dir) ||
      !fill_library((app_dir / db::kDbFileName).string(), o)) {
    return 1;
  }
  Host host = start_host(binary, root / "data");
  if (host.port == 0) {
    std::fprintf(stderr, "the test host did not start (%s)\n", binary.c_str());
    return 1;
  }
  httplib::Client client("127.0.0.1", host.port);
  client.set_read_timeout(600, 0);
  std::vector<double> ms;
  size_t bytes = 0;
  for (int r = 0; r < o.runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = client.Post("/ipc", {{"X-Quelvora-Token", host.token}},
                           R"({"cmd":"cmd_get_files","args":{}})", "application/json");
    auto t1 = std::chrono::steady_clock::now();
    if (!res || res->status != 200 || res->body.rfind("{\"ok\":true", 0) != 0) {
      std::fprintf(stderr, "request failed\n");
      break;
    }
    bytes = res->body.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  kill(host.pid, SIGTERM);
  waitpid(host.pid, nullptr, 0);
  std::filesystem::remove_all(root);
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("cmd_get_files: %d files, %d text chars, %d embedding dims\n", o.files, o.text_chars,
              o.embedding_dims);
  std::printf("answer: %zu bytes (%.1f MiB)\n", bytes, bytes / (1024.0 * 1024.0));
  std::printf("round trip over %zu runs: min %.0f ms, median %.0f ms, max %.0f ms\n", ms.size(),
              ms.front(), ms[ms.size() / 2], ms.back());
  return 0;
}
