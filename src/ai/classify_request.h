// The classification request: the allowed categories, the system prompt, the user message with
// its size and date notes, the condensing of long texts and the image attachment, and the one
// chat call that classifies a file (its reply is read by ai/classify_reply.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_client.h"
#include "ai/http_client.h"
#include "common/result.h"
#include "db/records.h"

namespace quelvora::ai {

// The built-in category names, in the order in which they open the allowed list.
inline constexpr std::array<const char*, 12> kBuiltinCategories = {
    "invoice", "bill",     "contract",        "tax_document", "bank_statement", "payroll",
    "report",  "proposal", "employee_record", "presentation", "image",          "other"};

// Images above this size are never sent inline.
inline constexpr std::uint64_t kMaxImageBytes = 20971520;

// What the request says about one file; the caller fills it from the file's row.
struct ClassifyInput {
  std::string file_name;
  std::string text;       // extracted text, or the image description that replaced it
  std::string file_type;  // "document", "image" or "other"
  std::vector<std::string> category_names;  // visible categories, in the order read
  std::uint64_t size_bytes = 0;
  std::optional<std::string> document_date;
  std::optional<std::string> date_source;
  std::optional<std::string> image_path;  // attached to the request when given
};

// The built-in names, then each visible name whose full lower-case form is not in the list yet.
std::vector<std::string> allowed_categories(const std::vector<std::string>& visible_names);

// The system prompt with the allowed list (joined with ", ") in its one placeholder.
std::string classification_system_prompt(const std::vector<std::string>& allowed);

// Bytes as MiB (bytes / 1,048,576).
double size_in_mb(std::uint64_t size_bytes);

// Texts below 9,001 characters unchanged; longer ones condensed to their start, their key lines
// and their end. Writes one "[AI-CHUNKING]" line when it condenses.
std::string smart_chunk_text(std::string_view text, double size_mb);

// "data:{mime};base64,{data}" of the file, or the system's error text; files above
// kMaxImageBytes are refused.
Result<std::string> image_data_url(const std::string& path);

// The user message text (without the image).
std::string classification_user_message(const ClassifyInput& input);

// The system and user messages, with the image attached when it can be read (lines
// "[AI][VISION] ..." say which).
std::vector<ChatMessage> classification_messages(const ClassifyInput& input);

// One chat request in JSON mode, its reply read into a result (the cluster is left empty for the
// caller to name). Errors carry the AI client's or the JSON reader's text.
Result<ClassificationResult> classify_with_ai(const HttpClient& client, const std::string& api_key,
                                              const ClassifyInput& input);

}  // namespace quelvora::ai
