/*
 * Finds a request's command by name and runs it as a spawned task that answers through the
 * request's responder. dispatch does the lookup and the hand-over; run_command reads the
 * arguments, then calls either the stream or the body. The task shares ownership of the table, so
 * it does not depend on the Dispatcher still existing.
 */
#include "ipc/dispatcher.h"

#include <cstdio>
#include <exception>

namespace quelvora::ipc {

std::string command_not_found_text(const std::string& name) {
  return "Command " + name + " not found";
}

Dispatcher::Dispatcher(std::vector<CommandSpec> table, Spawn spawn)
    : table_(std::make_shared<const std::vector<CommandSpec>>(std::move(table))),
      spawn_(std::move(spawn)) {}

void run_command(const CommandSpec& command, const std::string& args_json,
                 platform::Responder& responder) {
  // The try covers argument reading as well as the body, so an accessor that throws over an
  // undeclared key is answered as an error too.
  try {
    auto args = read_args(command.name, command.args, args_json);
    if (!args) {
      responder.fail(args.error().message);
      return;
    }
    if (command.stream) {
      auto pieces = command.stream(*args);
      if (pieces) {
        responder.stream(std::move(*pieces));
      } else {
        responder.fail(std::move(pieces.error().message));
      }
      return;
    }
    auto answer = command.body(*args);
    if (answer) {
      responder.ok(std::move(*answer));
    } else {
      responder.fail(std::move(answer.error().message));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[IPC] %s failed: %s\n", command.name.c_str(), e.what());
    responder.fail(command.name + " failed: " + e.what());
  } catch (...) {
    std::fprintf(stderr, "[IPC] %s failed with an unknown exception\n", command.name.c_str());
    responder.fail(command.name + " failed");
  }
}

void Dispatcher::dispatch(const std::string& name, const std::string& args_json,
                          platform::Responder responder) const {
  const CommandSpec* found = nullptr;
  for (const auto& command : *table_) {
    if (command.name == name) {
      found = &command;
      break;
    }
  }
  if (found == nullptr) {
    responder.fail(command_not_found_text(name));
    return;
  }
  // The task runner takes copyable tasks, and the responder is move-only.
  auto shared = std::make_shared<platform::Responder>(std::move(responder));
  // `found` points into this vector; the captured copy of the pointer keeps it valid until the
  // task is done.
  auto table = table_;
  auto task = [table, found, args_json, shared]() {
    // Moves the responder out of the shared holder, so the task must run only once.
    platform::Responder responder = std::move(*shared);
    run_command(*found, args_json, responder);
  };
  try {
    spawn_(std::move(task));
  } catch (const std::exception& e) {
    // The task never ran: its responder is still here.
    if (!shared->answered()) shared->fail(std::string("could not start the command: ") + e.what());
  }
}

platform::CommandHandler Dispatcher::handler() const {
  // The copy carries the spawn function along with the table, so the handler never refers back to
  // this object.
  Dispatcher self = *this;
  return
      [self](const std::string& name, const std::string& args_json, platform::Responder responder) {
        self.dispatch(name, args_json, std::move(responder));
      };
}

}  // namespace quelvora::ipc
