// What both hosts share of the page side of IPC: reading a page's call, and the framework calls
// that a host answers itself ("plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten",
// "plugin:app|version"). Every other name goes to the CommandHandler.
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/host.h"

namespace quelvora::platform {

struct PageCall {
  std::string cmd;
  nlohmann::json args = nlohmann::json::object();  // always an object
  // The arguments exactly as the request wrote them ("{}" when absent or null), so that the
  // dispatcher's strict reader sees duplicate keys and number spellings as they were sent.
  std::string args_text = "{}";
};

// Parses a request's JSON text. Refuses invalid JSON and nesting deeper than kMaxRequestDepth,
// which later recursive steps (writing the arguments back out) could not take.
inline constexpr int kMaxRequestDepth = 512;
Result<nlohmann::json> parse_request_json(std::string_view text);

// Reads {"cmd": text, "args": object} from the request's text; a missing or null "args" is an
// empty object. A request naming "cmd" or "args" twice is refused.
Result<PageCall> parse_page_call(std::string_view text);

enum class FrameworkCall { kNone, kDialogOpen, kEventListen, kEventUnlisten, kAppVersion };
FrameworkCall framework_call_of(const std::string& cmd);

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};
// From {"options": {...}}; a missing "options" means the defaults.
Result<DialogOptions> read_dialog_options(const nlohmann::json& args);

// The picker's answer as the page gets it: null when cancelled (or nothing chosen), a list when
// `multiple`, else the first path.
std::string dialog_answer_json(const std::optional<std::vector<std::string>>& paths, bool multiple);

std::string json_text(const std::string& text);  // a JSON string; invalid UTF-8 becomes U+FFFD
std::string compact_json(const nlohmann::json& value);  // the same rule for any value

// Event subscriptions are kept by the page's bridge; the host only hands out ids and checks names.
class EventIds {
 public:
  // Answers the id as JSON, or the error text for a bad "event".
  Result<std::string> listen(const nlohmann::json& args);
  Result<std::string> unlisten(const nlohmann::json& args);

 private:
  std::atomic<std::uint64_t> next_{1};
};

// The framework calls as both hosts answer them: written once here, each host filling in only the
// folder picker. Used on the host's main thread.
class FrameworkCalls {
 public:
  explicit FrameworkCalls(std::string version) : version_(std::move(version)) {}
  virtual ~FrameworkCalls() = default;
  FrameworkCalls(const FrameworkCalls&) = delete;
  FrameworkCalls& operator=(const FrameworkCalls&) = delete;

  // True for the four framework calls; every other name is the app's own command.
  static bool handles(const std::string& cmd) {
    return framework_call_of(cmd) != FrameworkCall::kNone;
  }
  // Answers a call that handles() takes: at once, or when the picker closes. A bad argument is
  // answered with its error text, and then no picker opens.
  void answer(const PageCall& call, Responder responder);

 protected:
  // Shows the picker and answers `responder` with dialog_answer_json of the choice, now or later.
  virtual void open_dialog_impl(const DialogOptions& options, Responder responder) = 0;

 private:
  std::string version_;  // the answer of "plugin:app|version"
  EventIds event_ids_;
};

}  // namespace quelvora::platform
