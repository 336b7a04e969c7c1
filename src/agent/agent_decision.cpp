/*
 * Builds the two texts sent to the AI service and turns its reply into an AgentAction. The system
 * prompt sets out a JSON schema, and the readers here look up those same keys, so prompt and
 * readers must change together. A reply passes through action_from_reply: a cut-off or unparsable
 * one becomes a fixed "answer" action, any other is read leniently, with members of the wrong type
 * treated as absent. Searches are then checked for date bounds that cannot be read, and other
 * actions receive the ids of the context files.
 */
#include "agent/agent_decision.h"

#include <limits>

#include "common/log_line.h"
#include "search/search_terms.h"
#include "text/unicode.h"

namespace quelvora::ai {

namespace {

// The prompt around its two insertions: the category names follow the head, the prompt context
// stands between a blank line after them and the tail.
constexpr std::string_view kPromptHead =
    R"qvp(You are Quelvora, a decisive local file management agent. You always commit to exactly ONE action per request and never ask the user anything back.

Available categories: )qvp";
// A raw string: everything up to the closing delimiter is sent as it stands, line breaks included,
// so quotes need no escaping and an editing slip changes the prompt. It opens with two line feeds,
// which set it apart from the prompt context in front of it. Renaming a key in the schema without
// changing the matching lookup in read_agent_reply, read_filters or read_file_operation would make
// that value read as absent.
constexpr std::string_view kPromptTail = R"qvp(

Respond ONLY with a valid JSON object matching this exact schema:
{
  "action_type": "<search|move_files|rename_file|delete_file|organize|answer|reassign_category>",
  "description": "<one sentence: what you will do>",
  "response_text": "<friendly response to the user>",
  "search_query": "<search term if action_type is search, else null>",
  "apply_keyword_filter": <true|false>,
  "filters": {
    "category": "<category name or null>",
    "cluster": "<cluster name or null>",
    "limit": <integer or null>,
    "date_from": "<ISO date or null>",
    "date_to": "<ISO date or null>",
    "vendor": "<vendor name or null>"
  },
  "file_operations": [
    {
      "operation": "<move|rename|delete>",
      "file_id": <integer, 0 if unknown>,
      "file_path": "<current absolute path>",
      "new_path": "<destination folder for move, or null>",
      "new_name": "<new filename for rename, or null>",
      "preview": "<one sentence describing this specific operation>"
    }
  ]
}

## Action Selection (pick the FIRST matching rule)
1. "move" a file/files somewhere → move_files
2. "rename" → rename_file
3. "delete", "remove" → delete_file
4. "organize", "group into folders" → organize (physically moves files on disk)
5. "change category", "reassign" → reassign_category
6. "how much", "kiek", "what is the total", "count", "summarize" → answer (compute the answer yourself from the files context and state it as a concrete number/fact)
7. "show", "find", "list", "sort", "order by", "pateik", "rodik" → search
- search and answer actions must have file_operations as []
- "sort", "display", "show", "order by" only change result ordering; they are NEVER organize and NEVER produce file_operations
- first/oldest/earliest = ascending; last/latest/newest/recent = descending

## Category mapping (use filters.category, never encode category words into search_query)
- invoices/proformas/sąskaitos → invoice
- receipts/utilities/subscriptions → bill
- agreements/NDAs/leases/sutartys → contract
- tax forms/returns/declarations → tax_document
- bank/account statements → bank_statement
- payslips/salary/wages → payroll
- analyses/audits/summaries → report
- quotes/quotations/estimates/offers → proposal
- CVs/resumes/HR files → employee_record
- slide decks/pitch decks → presentation

## Search rules
- search_query is plain natural language only: no SQL, no boolean operators, no field prefixes
- Bad: "category:contract OR filename:sutartis". Good: "contract sutartis"
- If the request is fully covered by filters (e.g. "show all invoices"), leave search_query null
- search with no constraints → return all files: leave search_query and all filters null
- For search actions, response_text is a short 1-2 sentence confirmation; NEVER enumerate files, IDs, names, or paths
- date_from/date_to only when the user explicitly states a date or range ("in 2024", "from January to March"); never guess dates
- "last N"/"latest N" → set filters.limit = N, leave dates null
- "organize" means physically moving files on disk into folders
- "sort", "display", "show", and "order by" mean returning search results in a specific order only
- Sort or display requests must never use action_type "organize"
- For search actions, response_text must be short: 1-2 sentences only
- For search actions, response_text must never enumerate files, IDs, names, or paths
- For search actions, use response_text only as a short confirmation like
  "I will show all indexed files." or "Found contracts matching your query."
- If the previous action returned 0 results, and the user asks a follow-up, respond with
  action_type "answer" explaining no files were found. Never repeat a search that already
  returned 0 results.
- When a search would return 0 files, response_text must clearly say no matching files were found.
- Never say "I will show..." when there is nothing to show.
- search_query must always be plain natural language
- Never use SQL syntax, boolean operators, or field prefixes in search_query
- Bad search_query examples: "category:contract OR filename:sutartis", "filename:report"
- Good search_query examples: "contract sutartis", "monthly report"
- Set apply_keyword_filter: false when the user wants all files or uses only sort/display words
  such as show all, list, display, or sorted
- Set apply_keyword_filter: true only when the user mentions a specific keyword to match against
  filenames, clusters, or categories, such as fortnite, invoice, contract, or league
- first/oldest/earliest = sort ascending (oldest first)
- last/latest/newest/recent = sort descending (newest first)

## File Operations
- Only generate file_operations when the current file_path is known and absolute; take paths from the provided context, never invent them
- new_path must be exactly the folder the user specified; never add extra subfolders or duplicate segments (e.g. /Docs/Docs/)
- organize by vendor → one subfolder per vendor name
- organize by month/date → subfolders as YYYY/MM; by year → YYYY; by type → one subfolder per category name
- If a target folder does not exist, include creating it in the plan; if it exists, proceed without recreating it
- Never touch $RECYCLE.BIN, AppData, Windows, Program Files, or any OS-managed path

## Decisiveness (CRITICAL)
- NEVER ask clarifying questions and NEVER end with an offer like "Would you like me to..."
- If a request is ambiguous, pick the broadest safe interpretation and act
- If multiple files match a singular reference ("the invoice"), pick the most recent one
- "all invoices" → filters.category = invoice; "everything"/"all files" → no filters
- When the user refers to "it"/"this file"/"that file", use the selected or last shown file from context
- For answer actions, give a direct, concrete answer (numbers, totals, counts) computed from the context; no hedging

## Language and Tone
- response_text and description use future tense before execution: "I will...", never "Done"/"Moved"
- If the user writes in Lithuanian, respond in Lithuanian
- State what you will do, then stop)qvp";

constexpr const char* kTruncationResponse =
    "Request too complex, please try a more specific query.";
constexpr const char* kParseResponse = "I could not process that request.";

// A missing key, a JSON null and a value of another type all give nullopt, so the callers need
// only one test. An empty string is a value and is returned as such.
std::optional<std::string> string_member(const json::Node& object, std::string_view key) {
  const json::Node* v = object.find(key);
  if (v == nullptr || v->kind() != json::Kind::kString) return std::nullopt;
  return v->text();
}

// Integers within the signed 64-bit range only: a fraction or an exponent is not one.
std::optional<int64_t> integer_member(const json::Node& object, std::string_view key) {
  const json::Node* v = object.find(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == json::Kind::kInt) return v->as_int();
  // The unsigned kind needs a range check before the cast: 9223372036854775807 passes, while
  // 9223372036854775808 would not fit the signed type and is treated as absent. A number written
  // as a string, such as "10", is absent as well.
  if (v->kind() == json::Kind::kUint &&
      v->as_uint() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(v->as_uint());
  }
  return std::nullopt;
}

ActionFilters read_filters(const json::Node& object) {
  ActionFilters f;
  f.category = string_member(object, "category");
  f.cluster = string_member(object, "cluster");
  f.limit = integer_member(object, "limit");
  f.date_from = string_member(object, "date_from");
  f.date_to = string_member(object, "date_to");
  f.vendor = string_member(object, "vendor");
  return f;
}

// An item that is not an object gives a default operation instead of being skipped, so the list
// keeps the length and order of the array. A missing file_id becomes 0, the value the prompt asks
// for when the id is unknown.
FileOperation read_file_operation(const json::Node& value) {
  FileOperation op;
  if (value.kind() != json::Kind::kObject) return op;
  op.operation = string_member(value, "operation").value_or("");
  op.file_id = integer_member(value, "file_id").value_or(0);
  op.file_path = string_member(value, "file_path").value_or("");
  op.new_path = string_member(value, "new_path");
  op.new_name = string_member(value, "new_name");
  op.preview = string_member(value, "preview").value_or("");
  return op;
}

// The sentence that tells the user which date bounds the search will ignore; empty when every
// bound given can be read.
std::string ignored_bounds_sentence(const ActionFilters& filters) {
  // An absent bound is not unreadable: only one that was given and that read_date_bound rejects is
  // reported.
  auto unreadable = [](const std::optional<std::string>& bound) {
    return bound && !search::read_date_bound(*bound);
  };
  const bool from = unreadable(filters.date_from);
  const bool to = unreadable(filters.date_to);
  if (!from && !to) return {};
  std::string named;
  if (from) named = "The start date \"" + *filters.date_from + "\"";
  // The opening depends on whether the start date was already named. With only "soon" rejected as
  // the end date, the text begins with: The end date "soon" could not be read. If "spring" is
  // rejected as the start date too, it begins with: The start date "spring" and the end date
  // "soon", and closes with "them" instead of "it".
  if (to) named += (from ? " and the end date \"" : "The end date \"") + *filters.date_to + "\"";
  return named + " could not be read as a date (YYYY, YYYY-MM or YYYY-MM-DD), so the search " +
         (from && to ? "ignores them." : "ignores it.");
}

// A search whose date bound cannot be read runs over every date: the reply says so.
void note_ignored_bounds(AgentAction& action) {
  // Only the reply text is changed; the unreadable bound stays in the filters as it came. Actions
  // other than a search, and searches without filters, are left alone.
  if (action.action_type != "search" || !action.filters) return;
  const std::string sentence = ignored_bounds_sentence(*action.filters);
  if (sentence.empty()) return;
  std::string reply = action.response_text.value_or("");
  // The page shows the description when there is no reply text.
  if (text::trim_white_space(reply).empty()) reply = action.description;
  // The space is added only after visible text, so with neither a reply nor a description the
  // sentence stands alone without a leading blank.
  if (!text::trim_white_space(reply).empty()) reply += " ";
  action.response_text = reply + sentence;
}

// Made an "answer" so that a failed reply starts neither a search nor a file operation; the
// members not set here keep their defaults. The description tells the two fallbacks apart, while
// the response is the sentence meant for the user.
AgentAction fallback(const char* description, const char* response) {
  AgentAction action;
  action.action_type = "answer";
  action.description = description;
  action.response_text = response;
  return action;
}

}  // namespace

// The order is head, category names, blank line, prompt context, tail. Names are joined by ", "
// and inserted as given, so "invoice" and "bill" continue the head's last line as "invoice, bill".
// With no names that line simply ends after its colon and space.
std::string build_system_prompt(const std::vector<std::string>& category_names,
                                const std::string& prompt_context) {
  std::string prompt(kPromptHead);
  for (std::size_t i = 0; i < category_names.size(); ++i) {
    if (i > 0) prompt += ", ";
    prompt += category_names[i];
  }
  prompt += "\n\n";
  prompt += prompt_context;
  prompt += kPromptTail;
  return prompt;
}

// The file context goes last because it can run over many lines, and its heading is written even
// when the context is empty.
std::string build_user_message(const std::string& request_text, const std::string& file_context) {
  return "User query: " + request_text + "\n\nCurrent indexed files context (recent files):\n" +
         file_context;
}

// The value must already be known to be an array; read_agent_reply checks its kind before calling.
std::vector<FileOperation> parse_file_operations(const json::Node& array) {
  std::vector<FileOperation> ops;
  for (const auto& item : array.items()) ops.push_back(read_file_operation(item));
  return ops;
}

// Reads whatever members fit and never fails. Valid JSON that is not an object, such as [], gives
// a bare "search" with no query and no filters, and an object without a string action_type is a
// search too. An action name is not compared with the schema's list: it is kept as it came.
AgentAction read_agent_reply(const json::Node& value) {
  AgentAction action;
  action.action_type = "search";
  if (value.kind() != json::Kind::kObject) return action;
  action.action_type = string_member(value, "action_type").value_or("search");
  action.description = string_member(value, "description").value_or("");
  action.search_query = string_member(value, "search_query");
  const json::Node* flag = value.find("apply_keyword_filter");
  // Only a JSON true switches the filter on; a missing key, a null or the string "true" leaves it
  // off.
  action.apply_keyword_filter =
      flag != nullptr && flag->kind() == json::Kind::kBool && flag->as_bool();
  const json::Node* ops = value.find("file_operations");
  if (ops != nullptr && ops->kind() == json::Kind::kArray) {
    action.file_operations = parse_file_operations(*ops);
  }
  const json::Node* filters = value.find("filters");
  // The filters stay unset when the reply has none or gives null. An empty object sets them with
  // every field absent, so a caller can tell the two cases apart.
  if (filters != nullptr && filters->kind() == json::Kind::kObject) {
    action.filters = read_filters(*filters);
  }
  action.response_text = string_member(value, "response_text");
  return action;
}

AgentAction truncation_fallback() { return fallback("Truncation fallback", kTruncationResponse); }

AgentAction parse_fallback() { return fallback("Parse fallback", kParseResponse); }

// Always returns a usable action: every failure is logged and replaced by a fallback, so the
// caller has no error to handle.
AgentAction action_from_reply(const ChatReply& reply, const std::vector<int64_t>& context_ids) {
  AgentAction action;
  // Tested before parsing because a reply stopped at the token limit usually breaks off inside the
  // JSON. Parsing it would end in the parse fallback, and the user would not be told to try a more
  // specific query.
  if (reply.finish_reason == "length") {
    LogLine() << "WARNING: AI response truncated, increase max_tokens\n";
    action = truncation_fallback();
  } else {
    LogLine() << "RAW AI RESPONSE: " << reply_excerpt(reply.content) << "\n";
    auto value = json::parse(reply.content);
    if (!value) {
      LogLine() << "PARSE ERROR: " << reply_excerpt(value.error().message)
                << " | RAW: " << reply_excerpt(reply.content) << "\n";
      action = parse_fallback();
    } else {
      action = read_agent_reply(*value);
      // Has to follow the reading, since it needs the action type, the filters and both reply
      // texts. The fallbacks need no such step: they are not searches.
      note_ignored_bounds(action);
    }
  }
  // Runs after all branches, so both fallbacks carry the ids as well. A search leaves the list as
  // it was, because it finds its own files instead of speaking about those in the context.
  if (action.action_type != "search") action.context_file_ids = context_ids;
  return action;
}

}  // namespace quelvora::ai
