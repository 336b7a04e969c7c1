// The one road by which the app's own files reach the disk: whole writes, syncs of a file's data
// and of a folder's entries, a file replaced through a synced temporary renamed over it, and a new
// file created under a name nothing holds yet. Failures carry the system's text and errno.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace quelvora::platform {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// Syncs the data of the file open at `fd` (fdatasync): what an append needs before it counts.
Status sync_data(int fd);

// Syncs the entries of the folder open at `dir`, or of the folder holding `file_path`, so that a
// file made, renamed or removed there outlasts a power loss.
Status sync_folder(int dir);
Status sync_folder_of(const std::string& file_path);

struct ReplaceOptions {
  mode_t mode = 0600;
  // Off where losing the new content costs only work done again: neither the file nor its folder
  // is synced, yet a reader still sees the old file or the new one whole.
  bool durable = true;
  // Six letters or digits naming the temporary; random when empty. Tests pin it to plant
  // something at that name.
  std::string temp_suffix;
};

// A new file beside `path` ("<name>.tmp-XXXXXX", made with O_EXCL and no link followed), written
// and renamed over `path` by commit(); removed on every failure and whenever it is not committed.
// A kill in between leaves the temporary, which remove_leftovers takes away at the next start.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& path, ReplaceOptions options = {});
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The first failure so far, if any.
  const Status& status() const { return status_; }
  bool ok() const { return status_.has_value(); }
  // Appends to the new file; a failure is kept in status() and makes commit() fail.
  void write(std::string_view bytes);
  // Syncs the new file when durable, closes it, renames it over the path and syncs the folder.
  Status commit();

 private:
  void fail(int err);
  void remove_temp();

  UniqueFd dir_, fd_;
  std::string name_, temp_;
  ReplaceOptions options_;
  Status status_;
};

// `bytes` as the whole new content of `path`, through a ReplacingFile.
Status replace_file(const std::string& path, std::string_view bytes,
                    const ReplaceOptions& options = {});

// `bytes` as the new file `name` in the folder open at `dir`, under that name only while nothing
// holds it: an entry already there fails with EEXIST and is left alone. The file is synced, then
// its folder; on any failure after it was made it is removed again.
Status create_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode = 0600);

// Renames `from` to `to` in the same file system only while nothing holds `to` (EEXIST
// otherwise, and both stay as they were), then syncs the folder of `to` as far as it can: for a
// damaged or unreadable file of the app's set aside under a name of its own.
Status rename_no_replace(const std::string& from, const std::string& to);

// True for the name of a ReplacingFile's temporary of `file_name`.
bool is_replacing_temp_name(std::string_view name, std::string_view file_name);

}  // namespace quelvora::platform
