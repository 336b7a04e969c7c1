/*
 * Builds the chat request that classifies one file, sends it and has the reply read.
 * classify_with_ai is the entry point: classification_messages joins a system prompt listing the
 * allowed categories with a user message holding the file's facts and its text. Long texts pass
 * through smart_chunk_text, which keeps the start, selected key lines and the end. An image is
 * embedded as a data URL, and failure to read it leaves a text-only request. The same
 * ClassifyInput serves the prompt and the reading of the reply, so the categories offered are
 * those the answer is matched against.
 */
#include "ai/classify_request.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include "ai/classify_prompt.h"
#include "ai/classify_reply.h"
#include "ai/classify_text.h"
#include "common/log_line.h"
#include "platform/paths.h"
#include "text/unicode.h"

namespace quelvora::ai {
namespace {

// Limits in characters, not bytes. The three sections add up to the threshold (3600 + 3600 + 1800
// = 9000), so condensed content stays within what is sent whole, apart from headings and line
// breaks.
constexpr std::size_t kChunkThresholdChars = 9000;
constexpr std::size_t kStartChars = 3600;
constexpr std::size_t kKeyLineChars = 3600;
constexpr std::size_t kMaxKeyLines = 120;
constexpr std::size_t kEndChars = 1800;

// clang-format off
constexpr std::array<std::string_view, 73> kKeyLineWords = {
    "total", "subtotal", "amount", "due", "balance", "invoice", "iban", "vat", "payment", "paid",
    "price", "$", "\xE2\x82\xAC", "\xC2\xA3", "eur", "usd", "gbp", "bill", "statement",
    "account number", "billing period", "utility", "transaction", "debit", "credit",
    "opening balance", "closing balance", "contract", "agreement", "party", "parties", "signed",
    "signature", "hereby", "terms", "effective date", "termination", "tax", "irs", "vmi",
    "deduction", "taxable", "withholding", "fiscal", "payroll", "salary", "wage", "gross",
    "net pay", "employee", "employer", "social security", "position", "hire date", "personnel",
    "report", "summary", "analysis", "quarterly", "annual", "proposal", "quote", "quotation",
    "estimate", "scope of work", "deliverable", "presentation", "slide", "agenda", "date",
    "number", "no.", "reference",
};
// clang-format on

bool has_key_word(std::string_view lowered) {
  // Plain substring search, so "date" is also found in "update". The words must be lower case
  // because the caller passes a lowered line.
  return std::any_of(kKeyLineWords.begin(), kKeyLineWords.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string_view::npos; });
}

// The lines of a long text that carry the strongest signals, after its first 3,600 characters.
std::string key_lines(std::string_view text) {
  std::string collected;
  std::size_t collected_chars = 0;
  std::size_t taken = 0;
  std::size_t total = 0;
  std::set<std::string> seen;
  for (std::string_view line : split_lines(text)) {
    total += text::char_count(line) + 1;
    const std::string_view trimmed = text::trim_white_space(line);
    // total counts the current line and its line break, so a line qualifies once it ends beyond
    // the start section. With lines of 99 characters the 36th brings total to 3600 and is skipped;
    // the 37th is the first considered. A line crossing the limit is taken whole.
    if (trimmed.empty() || total <= kStartChars) continue;
    std::string lowered = text::to_lower(trimmed);
    if (!has_key_word(lowered)) continue;
    // Lines that differ only in case count as repeats, so a page header takes up space once.
    // lowered is moved from here and must not be read afterwards.
    if (!seen.insert(std::move(lowered)).second) continue;
    const std::size_t chars = text::char_count(trimmed);
    // The first line that does not fit ends the search; shorter ones further down are not tried.
    // Using >= leaves room for the line break: at 3500 collected, a line of 99 fits and brings the
    // count to exactly 3600.
    if (collected_chars + chars >= kKeyLineChars) break;
    collected.append(trimmed);
    collected += '\n';
    collected_chars += chars + 1;
    if (++taken == kMaxKeyLines) break;
  }
  return collected;
}

// Standard Base64: three bytes become four characters of six bits each, and a shorter last group
// is padded with "=". The reserved size is exact, for example (4 + 2) / 3 * 4 = 8 characters for
// four bytes.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter because plain char may be signed: a byte above 127 would turn negative and
    // index outside the alphabet.
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    out += kAlphabet[b2 & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    // A missing second byte counts as zero. "M" (77) gives indexes 19 and 16, hence "TQ=="; "Ma"
    // gives 19, 22 and 4, hence "TWE=".
    const auto b1 = rest == 2 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    out += kAlphabet[b0 >> 2];
    out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += rest == 2 ? kAlphabet[(b1 & 0x0F) << 2] : '=';
    out += '=';
  }
  return out;
}

// Goes by the extension alone and does not look at the content. A path without an extension ends
// at the generic type.
std::string mime_type_for(const std::string& path) {
  const std::string ext = text::to_lower(path_extension(path).value_or(""));
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

void log_request(const ClassifyInput& input, const std::string& system_prompt,
                 const std::string& user_message) {
  LogLine() << "\n[AI] ========== CLASSIFICATION REQUEST ==========\n"
            << "[AI] File: " << text::one_line(input.file_name) << "\n"
            << "[AI] File Type: " << input.file_type << "\n"
            << "[AI] Vision: " << (input.image_path ? "true" : "false") << "\n"
            << "[AI] Extracted text length: " << text::char_count(input.text) << " chars\n"
            << "[AI] System prompt: " << system_prompt << "\n"
            << "[AI] User message:\n"
            << user_message << "\n"
            << "[AI] " << std::string(44, '=') << "\n\n";
}

}  // namespace

// The set holds lowered names while the list keeps the original spelling. A visible "Invoice" is
// dropped as a repeat of the built-in name, and of "Travel" and "TRAVEL" the first one stays.
std::vector<std::string> allowed_categories(const std::vector<std::string>& visible_names) {
  std::vector<std::string> allowed(kBuiltinCategories.begin(), kBuiltinCategories.end());
  std::set<std::string> lowered;
  for (const auto& name : allowed) lowered.insert(text::to_lower(name));
  for (const auto& name : visible_names) {
    if (lowered.insert(text::to_lower(name)).second) allowed.push_back(name);
  }
  return allowed;
}

std::string classification_system_prompt(const std::vector<std::string>& allowed) {
  std::string joined;
  for (const auto& name : allowed) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return std::string(kSystemPromptHead) + joined + kSystemPromptTail;
}

double size_in_mb(std::uint64_t size_bytes) { return static_cast<double>(size_bytes) / 1048576.0; }

// size_mb serves only the log line; the decision to condense rests on the character count.
std::string smart_chunk_text(std::string_view text, double size_mb) {
  const std::size_t chars = text::char_count(text);
  if (chars <= kChunkThresholdChars) return std::string(text);
  LogLine() << "[AI-CHUNKING] File is " << format_one_decimal(size_mb) << "MB with " << chars
            << " chars, using start + priority-lines + end strategy\n";
  std::string out = "[DOCUMENT START]\n";
  out.append(trim_end(text::truncate_chars(text, kStartChars)));
  out += '\n';
  // The key lines are searched up to the end of the text, so a line may appear both here and in
  // the end section.
  const std::string keys = key_lines(text);
  if (!keys.empty()) out.append("\n[KEY LINES]\n").append(keys);
  const std::string_view end = text::trim_white_space(last_chars(text, kEndChars));
  if (!end.empty()) out.append("\n[DOCUMENT END]\n").append(end).append("\n");
  return out;
}

Result<std::string> image_data_url(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return system_error(platform::os_error_text(ec.value()), ec.value());
  // Checked before the file is opened, so an oversized image is never loaded into memory. A file
  // of exactly kMaxImageBytes passes.
  if (size > kMaxImageBytes) {
    return make_error("image too large for vision (" + std::to_string(size) + " bytes > " +
                      std::to_string(kMaxImageBytes) + " limit)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_error(platform::os_error_text(errno), errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end of the file is normal and does not set bad(); a real read error does, and
  // then the partial bytes are discarded.
  if (in.bad()) return system_error(platform::os_error_text(errno), errno);
  return "data:" + mime_type_for(path) + ";base64," + base64(bytes);
}

std::string classification_user_message(const ClassifyInput& input) {
  const double mb = size_in_mb(input.size_bytes);
  // A name is an outside text: as in the agent's messages, it stays on its own line, so a name
  // holding line breaks cannot pose as a line of the request.
  std::string msg = "INDEXING FILE: " + text::one_line(input.file_name) +
                    "\nFile Type: " + input.file_type + "\nSize: " + format_one_decimal(mb) + "MB";
  // Goes by the file's bytes, independently of the character limit in smart_chunk_text. Exactly 3
  // MiB (3145728 bytes) gives 3.0 and adds no note.
  if (mb > 3.0) {
    msg += "\n[FILE SIZE: " + format_one_decimal(mb) +
           "MB - Using smart chunking to optimize token usage]";
  }
  if (input.document_date) {
    msg += "\nDetected document date: " + *input.document_date;
    // The source is mentioned only along with a date; on its own it is ignored.
    if (input.date_source) msg += " (source: " + *input.date_source + ")";
  }
  msg += "\n\nExtracted Content:\n" + smart_chunk_text(input.text, mb) +
         "\n\nProvide indexing metadata as JSON.";
  return msg;
}

std::vector<ChatMessage> classification_messages(const ClassifyInput& input) {
  const std::string system_prompt =
      classification_system_prompt(allowed_categories(input.category_names));
  std::string user_message = classification_user_message(input);
  // user_message is copied rather than moved because the image part and the log below still need
  // it.
  ChatMessage user{"user", user_message};
  if (input.image_path) {
    // A failed image read is logged and not returned, so the classification goes ahead with the
    // plain string content set above.
    auto url = image_data_url(*input.image_path);
    if (url) {
      LogLine() << "[AI][VISION] Attaching image to classification request\n";
      // The parts replace the string content, so the text has to be repeated as the first of them
      // or the request would carry the image alone.
      std::vector<ContentPart> parts(2);
      parts[0].kind = ContentPart::Kind::kText;
      parts[0].text = user_message;
      parts[1].kind = ContentPart::Kind::kImageUrl;
      parts[1].url = std::move(*url);
      user.content = std::move(parts);
    } else {
      LogLine() << "[AI][VISION] Could not attach image " << text::one_line(*input.image_path)
                << ": " << url.error().message << " \xE2\x80\x94 text-only fallback\n";
    }
  }
  // Logs the text version of the message, which keeps the Base64 data of an image out of the log.
  log_request(input, system_prompt, user_message);
  return {ChatMessage{"system", system_prompt}, std::move(user)};
}

Result<ClassificationResult> classify_with_ai(const HttpClient& client, const std::string& api_key,
                                              const ClassifyInput& input) {
  auto reply = chat_completion(client, api_key, kChatModel, classification_messages(input),
                               /*json_mode=*/true, std::nullopt);
  // A failed chat call ends here with the client's error, and the reply reader runs only on
  // content that arrived.
  if (!reply) return reply.error();
  return read_classification_reply(reply->content, input);
}

}  // namespace quelvora::ai
