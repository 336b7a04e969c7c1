// The classification reply: the service's JSON read by key with defaults, the category mapped
// onto the allowed names, the cluster type and source cleaned, the confidence bounded, a missing
// invoice or bill total looked up in the document's own text, and the document date carried in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/classify_request.h"
#include "common/result.h"
#include "db/records.h"

namespace quelvora::ai {

// A built-in name, a visible name exactly as the user wrote it, a synonym's built-in name, or
// "other".
std::string normalize_category(std::string_view raw, const std::vector<std::string>& visible_names);

// The cleaned reply value, else "image" for image file types, else the category lower-cased.
std::string normalize_cluster_type(std::string_view raw, std::string_view category,
                                   std::string_view file_type);

// Lower case, runs of anything but letters and digits as one hyphen, none at the ends.
std::string normalize_cluster_source(std::string_view raw);

// The reply's confidence bounded to 0.0..1.0; a value that is not finite gives 0.0.
double clamp_confidence(double raw);

struct AmountFind {
  std::string amount;
  std::optional<std::string> currency;
  bool operator==(const AmountFind&) const = default;
};

// The total of an invoice or bill as its text states it, or none.
std::optional<AmountFind> extract_total_amount(std::string_view text);

// "1.234,56", "1,234.56" and "1 234,56" all give "1234.56".
std::string normalize_amount(std::string_view amount);

// Carries the document date into the dates (appended when missing) and the summary (a note added
// unless the summary mentions it).
void apply_document_date(ClassificationResult& result, const std::string& date);

// Writes the response block and reads the reply. Fails only when the reply is not JSON.
Result<ClassificationResult> read_classification_reply(std::string_view reply,
                                                       const ClassifyInput& input);

}  // namespace quelvora::ai
