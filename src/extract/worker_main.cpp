// quelvora-extract: the confined reader of PDF and DOCX files (and PNG dates) that the app starts,
// one per preparing thread, and talks to through the socket it hands over.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "extract/confinement.h"
#include "extract/pdf_text.h"
#include "extract/worker.h"
#include "platform/hardening.h"

namespace {

using namespace quelvora::extract;

[[noreturn]] void out_of_memory() { ::_exit(kExitOutOfMemory); }

// What the confinement lets through, for the tests: each attempt and whether it was refused.
int check_confinement(const std::string& folder) {
  const std::string target = folder + "/written-by-reader";
  const int w = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  std::printf("open-for-writing %s\n", w < 0 ? std::strerror(errno) : "allowed");
  char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
  char* const envp[] = {nullptr};
  ::execve("/bin/true", argv, envp);
  std::printf("exec %s\n", std::strerror(errno));
  const int unix_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  std::printf("unix-socket %s\n", unix_socket < 0 ? std::strerror(errno) : "allowed");
  const int inet_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  std::printf("inet-socket %s\n", inet_socket < 0 ? std::strerror(errno) : "allowed");
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  std::printf("fork %s\n", pid < 0 ? std::strerror(errno) : "allowed");
  const int r = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  std::printf("read-outside %s\n", r < 0 ? std::strerror(errno) : "allowed");
  std::printf("landlock %s\n", landlock_in_force() ? "on" : "off");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(out_of_memory);
  WorkerOptions options;
  const char* check_folder = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--socket=", 0) == 0) {
      options.socket = std::atoi(argv[i] + 9);
    } else if (arg == "--test-switches") {
      options.test_switches = true;
    } else if (arg == "--check-confinement" && i + 1 < argc) {
      check_folder = argv[++i];
    } else {
      std::fprintf(stderr, "quelvora-extract: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (check_folder == nullptr && options.socket < 0) {
    std::fprintf(stderr, "quelvora-extract is started by Quelvora, not by hand\n");
    return 2;
  }
  // The limit comes from the app, but a sanitizer's start-up lowers it to 0, which a piped core
  // handler does not obey.
  (void)quelvora::platform::disable_core_dumps();
  prepare_pdf_reader();
  if (auto confined = confine_reader(); !confined) {
    std::fprintf(stderr, "quelvora-extract: %s\n", confined.error().message.c_str());
    return kExitNotConfined;
  }
  // No destructors or leak checks at the end (the filter refuses the tracing a leak check needs):
  // the exit status is all that is read.
  const int status =
      check_folder != nullptr ? check_confinement(check_folder) : serve_requests(options);
  std::fflush(nullptr);
  ::_exit(status);
}
