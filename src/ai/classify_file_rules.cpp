/*
 * Holds the rules a classification run applies to strings alone, with no database or network: the
 * kind of a file, whether its text is enough, which year belongs to it, its cluster name and the
 * profile that is embedded. Each result depends on the arguments, and no state is kept. One order
 * matters to the caller: build_embedding_text reads result.cluster, so the name from
 * build_cluster_name must be stored there first.
 */
#include <algorithm>

#include "ai/classify_file.h"
#include "ai/classify_text.h"
#include "text/dates.h"
#include "text/unicode.h"

namespace quelvora::ai {
namespace {

constexpr std::size_t kMinAlphanumeric = 12;
constexpr std::size_t kProfileContentChars = 1500;

bool starts_with_four_digits(std::string_view s) {
  // The size test comes first and keeps begin() + 4 within the string.
  return s.size() >= 4 &&
         std::all_of(s.begin(), s.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string optional_text(const std::optional<std::string>& v) { return v.value_or(""); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    // The separator depends on the output so far, not on the index, so empty items at the front
    // leave no comma: "" and "a" give "a".
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

std::string file_kind(std::string_view path) {
  const std::string ext = text::to_lower(path_extension(path).value_or(""));
  if (ext == "pdf" || ext == "txt" || ext == "docx") return "document";
  if (ext == "png" || ext == "jpg" || ext == "jpeg") return "image";
  return "other";
}

bool ocr_text_insufficient(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  std::size_t count = 0;
  std::size_t pos = 0;
  // Stops at the twelfth hit, so a long text is not read to its end. "IMG 20240115" holds 3
  // letters and 8 digits, 11 in all, and is insufficient.
  while (pos < trimmed.size() && count < kMinAlphanumeric) {
    if (is_alphanumeric(text::next_char(trimmed, pos))) ++count;
  }
  return count < kMinAlphanumeric;
}

std::optional<std::string> year_of_date(const std::optional<std::string>& date) {
  if (!date || !starts_with_four_digits(*date)) return std::nullopt;
  return date->substr(0, 4);
}

// A date that starts with the day is passed over: "12/05/2023" followed by "2021-04-01" gives
// "2021". Unlike year_of_date, this also wants a century of 19 or 20.
std::optional<std::string> year_from_dates(const std::vector<std::string>& dates) {
  for (const auto& d : dates) {
    if (starts_with_four_digits(d) && (d.compare(0, 2, "19") == 0 || d.compare(0, 2, "20") == 0)) {
      return d.substr(0, 4);
    }
  }
  return std::nullopt;
}

std::optional<std::string> date_from_filename(std::string_view filename) {
  std::string_view stem = file_stem(filename);
  if (!text::is_valid_utf8(stem)) stem = filename;
  auto date = text::find_date_in_text(stem);
  if (!date) return std::nullopt;
  return text::format_iso_date(*date);
}

// The source is reduced to single hyphens between words: " League_of  Legends " becomes
// "league-of--legends", then "league-of-legends", and with type "image" and year "2024" the name
// is "image-league-of-legends-2024".
std::string build_cluster_name(std::string_view cluster_type, std::string_view cluster_source,
                               std::string_view year) {
  const std::string type = text::to_lower(text::trim_white_space(cluster_type));
  std::string source = text::to_lower(text::trim_white_space(cluster_source));
  std::replace(source.begin(), source.end(), ' ', '-');
  std::replace(source.begin(), source.end(), '_', '-');
  for (std::size_t at; (at = source.find("--")) != std::string::npos;) source.erase(at, 1);
  const std::size_t first = source.find_first_not_of('-');
  // A source of hyphens alone has no first position and becomes empty; substr would throw if given
  // npos.
  source = first == std::string::npos
               ? std::string()
               : source.substr(first, source.find_last_not_of('-') - first + 1);
  if (source.find("unknown") != std::string::npos) source = "unknown";

  if (type == "report") {
    std::string word = "general";
    std::size_t begin = 0;
    // Takes the first word longer than three bytes: "q3-tax-karate" gives "karate", while "q3-tax"
    // or an empty source keeps "general". After the last word `begin` is size + 1, which ends the
    // loop.
    while (begin <= source.size()) {
      std::size_t end = source.find('-', begin);
      if (end == std::string::npos) end = source.size();
      if (end - begin > 3) {
        word = source.substr(begin, end - begin);
        break;
      }
      begin = end + 1;
    }
    return "report-" + word + "-" + std::string(year);
  }
  if (source.empty()) return type + "-" + std::string(year);
  return type + "-" + source + "-" + std::string(year);
}

std::string build_embedding_text(std::string_view filename, std::string_view kind,
                                 const ClassificationResult& result, std::string_view text) {
  const Entities& e = result.entities;
  std::string profile;
  profile.append("filename: ").append(filename);
  profile.append("\nfile_type: ").append(kind);
  profile.append("\ncategory: ").append(result.category);
  profile.append("\ncluster: ").append(result.cluster);
  profile.append("\nsummary: ").append(result.summary);
  profile.append("\nentities:");
  profile.append("\n  vendor: ").append(optional_text(e.vendor));
  profile.append("\n  total_amount: ").append(optional_text(e.total_amount));
  profile.append("\n  currency: ").append(optional_text(e.currency));
  profile.append("\n  dates: ").append(joined(e.dates));
  profile.append("\n  invoice_number: ").append(optional_text(e.invoice_number));
  profile.append("\n  contract_parties: ").append(joined(e.contract_parties));
  // White space is collapsed before the cut, so runs of blanks do not use up the 1500 characters.
  // The content stands last because create_embedding cuts the whole profile by bytes from the end,
  // which takes from the content before the fields above it.
  const std::string content = collapse_white_space(text);
  if (!content.empty()) {
    profile.append("\ncontent: ").append(text::truncate_chars(content, kProfileContentChars));
  }
  return profile;
}

}  // namespace quelvora::ai
