// The two files of a saved conversation: the JSON transcript (the only one read back) and the
// markdown rendering, their exact bytes, and how both reach the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "db/records.h"

namespace quelvora::history {

// The transcript file's bytes: the indented JSON of the transcript, no line feed at the end.
std::string transcript_file_text(const ConversationTranscript& transcript);

// The markdown rendering: a one-line JSON head with the summary, the title, the two times and
// every message as a quoted block under its role and time.
std::string render_markdown(const ConversationSummary& summary,
                            const std::vector<ConversationMessage>& messages);

// Reads a transcript file's whole text by the strict rules (nothing but whitespace after the
// value); the error is the reader's, with its line and column.
Result<ConversationTranscript> parse_conversation_transcript(std::string_view text);

// Replaces `path` with `bytes` through a new file in the same folder that is synced and then
// renamed over it, so a crash or a full disk leaves either the old or the new content, never a
// part. The error carries errno as its code; the temporary file never stays behind.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

// What follows the last full stop of a file name; empty when the name has no full stop or only a
// leading one. Case is kept.
std::string file_extension(const std::string& name);

}  // namespace quelvora::history
