// The agent's one AI call: the system prompt and user message it sends, and how the reply becomes
// an action (the reading rules with their defaults, the truncation and parse fallbacks, the
// context ids).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_client.h"
#include "db/records.h"
#include "json/node.h"

namespace quelvora::ai {

inline constexpr const char* kApiKeyNotSetText = "API key not set";

// The system prompt with the visible category names (joined by ", ") and the prompt context in
// its two places; every other brace in it is literal.
std::string build_system_prompt(const std::vector<std::string>& category_names,
                                const std::string& prompt_context);

// "User query: {}\n\nCurrent indexed files context (recent files):\n{}".
std::string build_user_message(const std::string& request_text, const std::string& file_context);

// One action from any JSON value: members missing, null or of another type take their defaults;
// a value that is not an object gives every default (a search with nothing in it).
AgentAction read_agent_reply(const json::Node& value);

// One operation per element, in order; elements that are not objects give every default.
std::vector<FileOperation> parse_file_operations(const json::Node& array);

AgentAction truncation_fallback();
AgentAction parse_fallback();

// The action for a reply: the truncation fallback for a cut-off reply, the parse fallback when the
// content is not one JSON value, else the reply read by the rules, a search whose date bound cannot
// be read saying so in its reply text; `context_file_ids` set for every action type but exactly
// "search". Writes the reply's diagnostic lines.
AgentAction action_from_reply(const ChatReply& reply, const std::vector<int64_t>& context_ids);

}  // namespace quelvora::ai
