// The product window with stub commands, for the window's smoke test:
//   gtk_smoke_host --data-dir DIR --probe FILE
// runs FILE (an async function body) in the loaded page, prints "PROBE_RESULT <json>" or
// "PROBE_ERROR <text>" and closes. Exit 77 when GTK cannot start here.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/gtk_host.h"
#include "platform/task_runner.h"

using namespace quelvora::platform;

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  std::string probe_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--data-dir") data_dir = argv[i + 1];
    if (key == "--probe") probe_file = argv[i + 1];
  }
  std::ifstream in(probe_file);
  std::stringstream probe;
  probe << in.rdbuf();
  if (data_dir.empty() || probe.str().empty()) {
    std::fprintf(stderr, "usage: gtk_smoke_host --data-dir DIR --probe FILE\n");
    return 2;
  }

  Outbox outbox;
  TaskRunner runner;
  bool probe_ok = false;
  GtkHostOptions options;
  options.version = "0.1.0-smoke";
  options.data_dir = data_dir;
  options.probe_script = probe.str();
  options.close_after_probe = true;
  options.console_to_stdout = true;
  options.on_probe_result = [&](bool ok, const std::string& text) {
    probe_ok = ok;
    std::cout << (ok ? "PROBE_RESULT " : "PROBE_ERROR ") << text << std::endl;
  };
  auto handler = [&](const std::string& name, const std::string& args, Responder responder) {
    runner.submit([&outbox, name, args, r = std::make_shared<Responder>(std::move(responder))] {
      stub_command(outbox, name, args, *r);
    });
  };
  int status = run_gtk_host(options, [&]() -> std::optional<GtkBackend> {
    return GtkBackend{handler, &outbox};
  });
  runner.shutdown();
  if (status == kGtkHostNoDisplay) return 77;
  if (status != kGtkHostClosed) return 2;
  return probe_ok ? 0 : 3;
}
