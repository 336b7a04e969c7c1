// The product window with stub commands, for the window's smoke test:
//   gtk_smoke_host --data-dir DIR --probe FILE [--probe FILE...] [--press KEY...] [--hold-start]
//                  [--fail-start]
// runs each FILE (an async function body) in the loaded page, one after the other, prints
// "PROBE_RESULT <json>" or "PROBE_ERROR <text>" for each and closes. Each --press KEY
// ("<Control>plus") is pressed on the window after the first probe. --hold-start keeps the back
// end's start waiting until the first probe has answered; --fail-start makes it start nothing.
// Exit 77 when GTK cannot start here, 4 when the back end did not start, 5 when the window
// returned before the start had ended.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gtk_host.h"
#include "platform/task_runner.h"

using namespace quelvora::platform;

namespace {

struct Args {
  std::string data_dir;
  std::vector<std::string> probes;
  std::vector<std::string> keys;
  bool hold_start = false;
  bool fail_start = false;
};

void stub_command(Outbox& outbox, const std::string& name, const std::string& args, Responder& r) {
  if (name == "cmd_echo") {
    r.ok(args);
  } else if (name == "cmd_emit") {
    outbox.push_event("smoke_event", R"({"n":1})");
    r.ok("\"after-event\"");
  } else {
    r.fail("Command " + name + " not found");
  }
}

bool read_args(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--hold-start") {
      args.hold_start = true;
    } else if (key == "--fail-start") {
      args.fail_start = true;
    } else if (i + 1 < argc && key == "--press") {
      args.keys.push_back(argv[++i]);
    } else if (i + 1 < argc && key == "--data-dir") {
      args.data_dir = argv[++i];
    } else if (i + 1 < argc && key == "--probe") {
      std::ifstream in(argv[++i]);
      std::stringstream probe;
      probe << in.rdbuf();
      args.probes.push_back(probe.str());
    } else {
      return false;
    }
  }
  return !args.data_dir.empty() && !args.probes.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!read_args(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: gtk_smoke_host --data-dir DIR --probe FILE... [--press KEY...] "
                 "[--hold-start] [--fail-start]\n");
    return 2;
  }
  Outbox outbox;
  TaskRunner runner;
  bool probe_ok = true;
  std::promise<void> release;
  std::future<void> released = release.get_future();
  bool release_sent = false;
  GtkHostOptions options;
  options.version = "0.1.0-smoke";
  options.data_dir = args.data_dir;
  options.probe_scripts = args.probes;
  options.probe_keys = args.keys;
  options.close_after_probe = true;
  options.console_to_stdout = true;
  options.on_probe_result = [&](bool ok, const std::string& text) {
    probe_ok = probe_ok && ok;
    std::cout << (ok ? "PROBE_RESULT " : "PROBE_ERROR ") << text << std::endl;
    if (!release_sent) release.set_value();
    release_sent = true;
  };
  // The place of each cmd_order call in the order the back end was handed them.
  int orders = 0;
  auto handler = [&](const std::string& name, const std::string& args, Responder responder) {
    const int order = name == "cmd_order" ? orders++ : -1;
    runner.submit(
        [&outbox, name, args, order, r = std::make_shared<Responder>(std::move(responder))] {
          if (order >= 0) return r->ok(std::to_string(order));
          stub_command(outbox, name, args, *r);
        });
  };
  std::atomic<bool> start_ended{false};
  int status = run_gtk_host(options, [&]() -> std::optional<GtkBackend> {
    if (args.hold_start) released.wait();
    start_ended = true;
    if (args.fail_start) return std::nullopt;
    return GtkBackend{handler, &outbox};
  });
  runner.shutdown();
  if (status == kGtkHostNoDisplay) return 77;
  if (args.hold_start && !start_ended) return 5;
  if (status == kGtkHostNoBackend) return 4;
  if (status != kGtkHostClosed) return 2;
  return probe_ok ? 0 : 3;
}
