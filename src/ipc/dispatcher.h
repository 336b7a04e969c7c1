// The command dispatcher: matches a request's name against the command table (exact,
// case-sensitive), starts the command as a task of its own, reads its arguments in table order
// and answers exactly once with the body's JSON value or error text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "ipc/args.h"
#include "platform/host.h"

namespace quelvora::ipc {

// A body answers the compact JSON text of its value, or the error text the page receives.
using Body = std::function<Result<std::string>(const ArgValues&)>;

// A body whose value is long answers it a piece at a time, so the host can write it as it is made.
using StreamBody = std::function<Result<platform::AnswerPieces>(const ArgValues&)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;  // in the order the command reads them
  Body body;
  StreamBody stream = nullptr;  // when set, answers in place of `body`, which gives the same value
};

// Hands a task to the task runner; the task must run even when every other task blocks.
using Spawn = std::function<void(std::function<void()>)>;

// "Command {name} not found"
std::string command_not_found_text(const std::string& name);

class Dispatcher {
 public:
  Dispatcher(std::vector<CommandSpec> table, Spawn spawn);

  // Called on the host's main thread; returns at once. An unknown name is answered here without
  // a task.
  void dispatch(const std::string& name, const std::string& args_json,
                platform::Responder responder) const;

  // dispatch as the host's handler; the handler keeps the table alive.
  platform::CommandHandler handler() const;

  const std::vector<CommandSpec>& commands() const { return *table_; }

 private:
  std::shared_ptr<const std::vector<CommandSpec>> table_;
  Spawn spawn_;
};

// Reads the arguments and runs the body on the calling thread, answering through `responder`.
// Every exception stops here and is answered as an error text.
void run_command(const CommandSpec& command, const std::string& args_json,
                 platform::Responder& responder);

}  // namespace quelvora::ipc
