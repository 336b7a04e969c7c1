/*
 * Turns a page's request text into a PageCall and answers the framework calls among them. The text
 * is checked for depth, parsed once to prove it valid, then scanned again for the raw spans of
 * "cmd" and "args", because a parsed tree no longer shows repeated keys or the original spelling.
 * FrameworkCalls::answer then picks the reader for the call's arguments and passes its result, as
 * JSON text or an error, to the Responder. The only state kept between calls is the version text
 * and the event id counter.
 */
#include "platform/host_bridge.h"

namespace quelvora::platform {

using nlohmann::json;

namespace {

std::string invalid_args(const char* key, const char* command, const std::string& why) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + why;
}

// The ranges are spelled out in ASCII, so the answer does not depend on the locale and a byte of a
// multi-byte UTF-8 character is refused. An empty name is refused too.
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

// Absent and null both read as false; any other non-boolean is an error. The Result itself tests
// as "was readable", so callers must dereference it to get the flag.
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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Counts brackets outside strings; enough to bound depth before a parser sees the text.
bool nesting_within(std::string_view text, int max_depth) {
  // With a limit of 1, "[[" is refused at its second bracket, where depth reaches 2. Mismatched
  // brackets are not noticed here; the parser refuses those.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        // The character after a backslash is passed over, so the quote in \" does not end the
        // string.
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

// Where a value that starts at `pos` of valid JSON text ends.
std::size_t skip_value(std::string_view text, std::size_t pos) {
  // The string and bracket scans have no end-of-text check: they rely on the closing quote or
  // bracket that valid JSON must have.
  if (text[pos] == '"') {
    for (++pos; text[pos] != '"'; ++pos) {
      if (text[pos] == '\\') ++pos;
    }
    return pos + 1;
  }
  if (text[pos] == '{' || text[pos] == '[') {
    int depth = 0;
    do {
      if (text[pos] == '"') {
        // A string inside a container is skipped whole, so brackets in it do not count: {"a":"}"}
        // starting at 0 ends at 9, not at 7. The continue still tests depth, which is at least 1
        // here.
        pos = skip_value(text, pos);
        continue;
      }
      if (text[pos] == '{' || text[pos] == '[') ++depth;
      if (text[pos] == '}' || text[pos] == ']') --depth;
      ++pos;
    } while (depth > 0);
    return pos;
  }
  // A number, true, false or null has no closing mark and runs up to a delimiter, white space or
  // the end of the text.
  while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' &&
         !is_space(text[pos])) {
    ++pos;
  }
  return pos;
}

// Views into the request text, so they must not outlive it. An empty optional means the key was
// absent, which differs from a value written as null.
struct TopLevelSpans {
  std::optional<std::string_view> cmd;
  std::optional<std::string_view> args;
};

// The raw texts of "cmd" and "args" in a text already known to be one valid JSON object.
Result<TopLevelSpans> top_level_spans(std::string_view text) {
  TopLevelSpans out;
  std::size_t pos = text.find('{') + 1;
  auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  for (;;) {
    skip_space();
    if (text[pos] == '}') return out;
    std::size_t key_end = skip_value(text, pos);
    std::string key = json::parse(text.substr(pos, key_end - pos)).get<std::string>();
    pos = key_end;
    skip_space();
    ++pos;  // ':'
    skip_space();
    std::size_t value_end = skip_value(text, pos);
    std::string_view value = text.substr(pos, value_end - pos);
    if (key == "cmd" || key == "args") {
      auto& slot = key == "cmd" ? out.cmd : out.args;
      // The slot is already filled only if the key came before; refusing here leaves no question
      // of which value counts.
      if (slot) return make_error("the request names \"" + key + "\" twice");
      slot = value;
    }
    pos = value_end;
    skip_space();
    if (text[pos] == ',') ++pos;
  }
}

}  // namespace

Result<nlohmann::json> parse_request_json(std::string_view text) {
  // Must come before the parse, so that no deeper tree is ever built. The false passed to parse
  // makes bad text come back as a discarded value instead of an exception.
  if (!nesting_within(text, kMaxRequestDepth)) return make_error("the request nests too deeply");
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return make_error("the request is not valid JSON");
  return message;
}

Result<PageCall> parse_page_call(std::string_view text) {
  auto message = parse_request_json(text);
  if (!message) return message.error();
  if (!message->is_object()) return make_error("the request must be a JSON object");
  // top_level_spans scans without checking syntax, so it may run only after the text has parsed as
  // an object.
  auto spans = top_level_spans(text);
  if (!spans) return spans.error();
  PageCall call;
  if (!spans->cmd || !json::parse(*spans->cmd, nullptr, false).is_string()) {
    return make_error("the request has no \"cmd\" text");
  }
  call.cmd = json::parse(*spans->cmd).get<std::string>();
  // The span carries no surrounding white space, so a plain comparison finds null. Absent and null
  // both leave the defaults of PageCall, {} in both fields.
  if (spans->args && *spans->args != "null") {
    json args = json::parse(*spans->args, nullptr, false);
    if (!args.is_object()) return make_error("\"args\" must be a JSON object");
    call.args = std::move(args);
    // Copied, because the span points into the caller's text.
    call.args_text = std::string(*spans->args);
  }
  return call;
}

FrameworkCall framework_call_of(const std::string& cmd) {
  // Names match exactly, case included. Both handles() and answer() decide through this function,
  // so a new framework call needs its name here and a case in answer().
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
  // With several bad options the error reported is the first in this order; nothing is copied into
  // the result until all four are good.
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
  // The indent of -1 puts everything on one line. The replace handler matters for file paths,
  // which need not be UTF-8: the default handler would throw on them.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_text(const std::string& text) { return compact_json(json(text)); }

std::string dialog_answer_json(const std::optional<std::vector<std::string>>& paths,
                               bool multiple) {
  // For the paths /a and /b the page gets ["/a","/b"] when multiple is set and "/a" otherwise. One
  // path with multiple set is still a list.
  if (!paths || paths->empty()) return "null";
  if (!multiple) return json_text(paths->front());
  return compact_json(json(*paths));
}

Result<std::string> EventIds::listen(const json& args) {
  auto name = read_event_name(args, "listen");
  if (!name) return name.error();
  // fetch_add returns the value before the addition, so the first id is 1. A refused name has
  // returned above and uses up no id.
  return std::to_string(next_.fetch_add(1));
}

Result<std::string> EventIds::unlisten(const json& args) {
  auto name = read_event_name(args, "unlisten");
  if (!name) return name.error();
  auto id = args.find("eventId");
  if (id == args.end() || !id->is_number_integer()) {
    return make_error(invalid_args("eventId", "unlisten", "expected an integer"));
  }
  // Only the form of the arguments is checked. No list of ids exists here, so an integer that was
  // not handed out is answered with null as well.
  return std::string("null");
}

void FrameworkCalls::answer(const PageCall& call, Responder responder) {
  Result<std::string> answer = std::string("null");
  switch (framework_call_of(call.cmd)) {
    case FrameworkCall::kDialogOpen: {
      auto options = read_dialog_options(call.args);
      if (!options) return responder.fail(options.error().message);
      // Ownership of the responder moves to the picker, which may answer after this function has
      // returned; it must not be touched here again.
      return open_dialog_impl(*options, std::move(responder));
    }
    case FrameworkCall::kAppVersion:
      answer = json_text(version_);
      break;
    case FrameworkCall::kEventListen:
      answer = event_ids_.listen(call.args);
      break;
    case FrameworkCall::kEventUnlisten:
      answer = event_ids_.unlisten(call.args);
      break;
    case FrameworkCall::kNone:
      // A name that handles() would refuse is answered with the initial null.
      break;
  }
  if (!answer) return responder.fail(answer.error().message);
  responder.ok(std::move(*answer));
}

}  // namespace quelvora::platform
