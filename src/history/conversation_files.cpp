/*
 * Builds the text of conversation files, as indented JSON or as Markdown for reading, and passes
 * finished bytes on to be written. The rendering functions only return strings, so writing is a
 * separate call.
 */
#include "history/conversation_files.h"

#include "db/records_json.h"
#include "history/conversation_time.h"
#include "platform/durable_file.h"
#include "text/unicode.h"

namespace quelvora::history {
namespace {

// Each line of the text as "> line", a carriage return before a line feed dropped, a final line
// feed not starting one more line.
void append_quoted(std::string& out, std::string_view text) {
  // Text of nothing but white space gets a placeholder, so no heading stands without a body.
  if (text::trim_white_space(text).empty()) {
    out += "> (no content)\n\n";
    return;
  }
  std::size_t start = 0;
  // "a\r\n\nb\n" gives "> a", "> " and "> b". A carriage return at the very end, with no line feed
  // after it, is kept.
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? lf : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out += "> ";
    out += line;
    out += '\n';
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  out += '\n';
}

}  // namespace

std::string transcript_file_text(const ConversationTranscript& transcript) {
  std::string out;
  serialize_conversation_transcript(out, transcript, json::Layout::kIndented);
  return out;
}

std::string render_markdown(const ConversationSummary& summary,
                            const std::vector<ConversationMessage>& messages) {
  // The summary goes in as compact JSON inside an HTML comment, which Markdown viewers do not
  // display.
  std::string out = "<!--meta\n";
  serialize_conversation_summary(out, summary, json::Layout::kCompact);
  out += "\n--->\n\n";
  out += "# " + summary.title + "\n\n";
  // The two spaces before the line feed are Markdown's hard line break; without them both dates
  // would run together in one line.
  out += "_Created:_ `" + summary.created_at + "`  \n";
  out += "_Updated:_ `" + summary.updated_at + "`\n\n";
  out += "---\n\n## Conversation\n\n";
  for (const auto& m : messages) {
    out += "### ";
    // Every role other than "assistant" is headed "User".
    out += m.role == "assistant" ? "Assistant" : "User";
    out += " \u2014 " + format_heading_time(parse_timestamp(m.timestamp)) + "\n\n";
    append_quoted(out, m.text);
  }
  return out;
}

Result<ConversationTranscript> parse_conversation_transcript(std::string_view text) {
  return read_conversation_transcript_json(text);
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  return platform::replace_file(path.native(), bytes);
}

std::string file_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  // A leading dot alone does not start an extension: ".env" and "README" give an empty text,
  // "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace quelvora::history
