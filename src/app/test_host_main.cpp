// quelvora-test-host [--port N] [--ai-base-url URL]: the back end and the embedded page over
// loopback HTTP for black-box and browser tests. Prints the QUELVORA_TEST_HOST line once setup
// has finished; ends on SIGTERM or SIGINT.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/backend.h"
#include "platform/hardening.h"
#include "platform/heap.h"
#include "platform/test_host_server.h"

namespace {

using namespace quelvora;

constexpr const char* kUsage = "usage: quelvora-test-host [--port N] [--ai-base-url URL]\n";

struct Options {
  int port = 0;
  std::string ai_base_url = ai::HttpClient::kDefaultBaseUrl;
};

std::optional<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

// The value of `--name V` or `--name=V`; advances `i` past a separate value.
std::optional<std::string> option_value(int argc, char** argv, int& i, std::string_view name) {
  std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) return std::nullopt;
    return std::string(argv[++i]);
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    return std::string(arg.substr(name.size() + 1));
  }
  return std::nullopt;
}

// Fails with the text to print.
Result<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--port", 0) == 0) {
      auto value = option_value(argc, argv, i, "--port");
      auto port = value ? parse_port(*value) : std::nullopt;
      if (!port) return make_error("invalid --port value\n" + std::string(kUsage));
      options.port = *port;
    } else if (arg.rfind("--ai-base-url", 0) == 0) {
      auto value = option_value(argc, argv, i, "--ai-base-url");
      if (!value) return make_error("missing --ai-base-url value\n" + std::string(kUsage));
      if (!app::is_loopback_url(*value)) {
        return make_error("--ai-base-url must be an http(s) address on a loopback host\n");
      }
      while (!value->empty() && value->back() == '/') value->pop_back();
      options.ai_base_url = *value;
    } else {
      return make_error("unknown argument: " + std::string(arg) + "\n" + kUsage);
    }
  }
  return options;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

int serve(const Options& options) {
  auto backend = app::Backend::start(app::SetupOptions{options.ai_base_url});
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().message.c_str());
    return 1;
  }
  platform::TestHostServer server({options.port, app::kAppVersion}, (*backend)->handler(),
                                  (*backend)->outbox());
  if (auto st = server.start(); !st) {
    std::fprintf(stderr, "failed to start the test host: %s\n", st.error().message.c_str());
    return 1;
  }
  // Blocked in every thread (set before any was started); only this one takes them.
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    sigset_t set = stop_signals();
    int sig = 0;
    sigwait(&set, &sig);
    signalled = true;
    server.stop();
  });
  std::printf("%s\n", server.ready_line().c_str());
  std::fflush(stdout);
  server.run();
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!(*backend)->shutdown(platform::TaskRunner::kDefaultShutdownBound)) {
    // Commands still run and use the state: end without destroying it under them.
    std::fprintf(stderr, "[DEBUG] commands still running at exit\n");
    std::fflush(stderr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::limit_heap_retention();
  // The host holds the AI service key as the application does.
  if (auto st = platform::make_process_undumpable(); !st) {
    std::fprintf(stderr, "[DEBUG] Could not mark the process non-dumpable: %s\n",
                 st.error().message.c_str());
  }
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(options.error().message.c_str(), stderr);
    return 2;
  }
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return serve(*options);
}
