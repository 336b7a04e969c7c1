#include "history/conversation_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db/records_json.h"
#include "history/conversation_time.h"
#include "platform/paths.h"
#include "platform/uuid.h"
#include "text/unicode.h"

namespace quelvora::history {
namespace {

// Each line of the text as "> line", a carriage return before a line feed dropped, a final line
// feed not starting one more line.
void append_quoted(std::string& out, std::string_view text) {
  if (text::trim_white_space(text).empty()) {
    out += "> (no content)\n\n";
    return;
  }
  std::size_t start = 0;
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

Error os_error(int err) { return system_error(platform::os_error_text(err), err); }

// Closes the descriptor and removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // close() reports write-back failures of some file systems, so it is checked.
  Status close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return os_error(errno);
    return {};
  }
  void mark_renamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool renamed_ = false;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The rename itself is durable only once the folder's entry list is synced.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string transcript_file_text(const ConversationTranscript& transcript) {
  std::string out;
  serialize_conversation_transcript(out, transcript, json::Layout::kIndented);
  return out;
}

std::string render_markdown(const ConversationSummary& summary,
                            const std::vector<ConversationMessage>& messages) {
  std::string out = "<!--meta\n";
  serialize_conversation_summary(out, summary, json::Layout::kCompact);
  out += "\n--->\n\n";
  out += "# " + summary.title + "\n\n";
  out += "_Created:_ `" + summary.created_at + "`  \n";
  out += "_Updated:_ `" + summary.updated_at + "`\n\n";
  out += "---\n\n## Conversation\n\n";
  for (const auto& m : messages) {
    out += "### ";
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
  auto uuid = platform::new_uuid_v4();
  if (!uuid) return uuid.error();
  // Ends in ".tmp", so neither the listing nor delete-all ever takes it for a conversation file.
  std::filesystem::path temp = path;
  temp += "." + uuid->substr(0, 8) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  TempFile file(temp, fd);
  if (auto st = write_all(file.fd(), bytes); !st) return st;
  if (::fsync(file.fd()) != 0) return os_error(errno);
  if (auto st = file.close(); !st) return st;
  if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
  file.mark_renamed();
  sync_folder(path.parent_path());
  return {};
}

std::string file_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

}  // namespace quelvora::history
