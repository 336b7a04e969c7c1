#include "platform/host_bridge.h"

namespace quelvora::platform {

using nlohmann::json;

namespace {

std::string invalid_args(const char* key, const char* command, const std::string& why) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + why;
}

bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> read_event_name(const json& args, const char* command) {
  auto it = args.find("event");
  if (it == args.end() || !it->is_string()) {
    return make_error(invalid_args("event", command, "expected a string"));
  }
  std::string name = it->get<std::string>();
  if (!valid_event_name(name)) {
    return make_error(invalid_args(
        "event", command,
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  return name;
}

Result<bool> read_flag(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return false;
  if (!it->is_boolean()) return make_error(invalid_args("options", "open", "expected a boolean"));
  return it->get<bool>();
}

Result<std::string> read_text(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::string();
  if (!it->is_string()) return make_error(invalid_args("options", "open", "expected a string"));
  return it->get<std::string>();
}

// Counts brackets outside strings; enough to bound depth before a parser sees the text.
bool nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Result<PageCall> read_page_call(const json& message) {
  if (!message.is_object()) return make_error("the request must be a JSON object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return make_error("the request has no \"cmd\" text");
  PageCall call;
  call.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return make_error("\"args\" must be a JSON object");
    call.args = *args;
  }
  return call;
}

Result<nlohmann::json> parse_request_json(std::string_view text) {
  if (!nesting_within(text, kMaxRequestDepth)) return make_error("the request nests too deeply");
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return make_error("the request is not valid JSON");
  return message;
}

Result<PageCall> parse_page_call(std::string_view text) {
  auto message = parse_request_json(text);
  if (!message) return message.error();
  return read_page_call(*message);
}

FrameworkCall framework_call_of(const std::string& cmd) {
  if (cmd == "plugin:dialog|open") return FrameworkCall::kDialogOpen;
  if (cmd == "plugin:event|listen") return FrameworkCall::kEventListen;
  if (cmd == "plugin:event|unlisten") return FrameworkCall::kEventUnlisten;
  if (cmd == "plugin:app|version") return FrameworkCall::kAppVersion;
  return FrameworkCall::kNone;
}

Result<DialogOptions> read_dialog_options(const json& args) {
  DialogOptions out;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return out;
  if (!it->is_object()) return make_error(invalid_args("options", "open", "expected an object"));
  auto directory = read_flag(*it, "directory");
  auto multiple = read_flag(*it, "multiple");
  auto title = read_text(*it, "title");
  auto default_path = read_text(*it, "defaultPath");
  if (!directory) return directory.error();
  if (!multiple) return multiple.error();
  if (!title) return title.error();
  if (!default_path) return default_path.error();
  out.directory = *directory;
  out.multiple = *multiple;
  out.title = std::move(*title);
  out.default_path = std::move(*default_path);
  return out;
}

std::string compact_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_text(const std::string& text) { return compact_json(json(text)); }

std::string dialog_answer_json(const std::optional<std::vector<std::string>>& paths,
                               bool multiple) {
  if (!paths || paths->empty()) return "null";
  if (!multiple) return json_text(paths->front());
  return compact_json(json(*paths));
}

Result<std::string> EventIds::listen(const json& args) {
  auto name = read_event_name(args, "listen");
  if (!name) return name.error();
  return std::to_string(next_.fetch_add(1));
}

Result<std::string> EventIds::unlisten(const json& args) {
  auto name = read_event_name(args, "unlisten");
  if (!name) return name.error();
  auto id = args.find("eventId");
  if (id == args.end() || !id->is_number_integer()) {
    return make_error(invalid_args("eventId", "unlisten", "expected an integer"));
  }
  return std::string("null");
}

}  // namespace quelvora::platform
