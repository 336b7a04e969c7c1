// fake-ai-service [--port N]: the tests' stand-in AI service as a program of its own, for the
// node and browser suites. Prints "FAKE_AI_SERVICE BASE_URL" once ready; ends on SIGTERM/SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_ai_service.h"

int main(int argc, char** argv) {
  quelvora::testing::FakeAiOptions options;
  options.control_endpoints = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: fake-ai-service [--port N]\n");
      return 2;
    }
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before the server's threads start, so that only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  auto service = quelvora::testing::FakeAiService::start(options);
  if (!service) {
    std::fprintf(stderr, "fake-ai-service: cannot bind 127.0.0.1:%d\n", options.port);
    return 1;
  }
  std::printf("FAKE_AI_SERVICE %s\n", service->base_url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  service.reset();
  return 0;
}
