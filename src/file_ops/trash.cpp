#include "file_ops/trash.h"

#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "file_ops/beneath.h"
#include "file_ops/path_rules.h"
#include "platform/glib_ptr.h"
#include "platform/paths.h"

namespace quelvora::file_ops {

namespace {

Error os_error(int err) { return system_error(platform::os_error_text(err), err); }

// The name GIO gives the n-th entry of one name in a trash: "a.2.tar.gz" for "a.tar.gz".
std::string unique_name(const std::string& name, int n) {
  if (n == 1) return name;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

std::string trash_info(const std::string& path) {
  platform::GCharsPtr escaped(g_uri_escape_string(path.c_str(), "/", FALSE));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string("[Trash Info]\nPath=") + escaped.get() + "\nDeletionDate=" + when + "\n";
}

Status write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0 ? Status() : Status(os_error(errno));
}

std::optional<std::string> home_trash() {
  const char* data = ::getenv("XDG_DATA_HOME");
  if (data && is_absolute(data)) return join_path(data, "Trash");
  const char* home = ::getenv("HOME");
  if (home && is_absolute(home)) return join_path(home, ".local/share/Trash");
  return std::nullopt;
}

struct TrashFolders {
  platform::UniqueFd files;
  platform::UniqueFd info;
};

std::optional<TrashFolders> open_home_trash(int near) {
  auto trash = home_trash();
  if (!trash) return std::nullopt;
  for (const char* sub : {"files", "info"}) {
    if (!platform::create_private_dirs(join_path(*trash, sub))) return std::nullopt;
  }
  auto files = open_folder(join_path(*trash, "files"));
  auto info = open_folder(join_path(*trash, "info"));
  auto here = object_of_fd(near);
  if (!files || !info || !here) return std::nullopt;
  auto there = object_of_fd(files->get());
  if (!there || there->device != here->device) return std::nullopt;
  return TrashFolders{std::move(*files), std::move(*info)};
}

enum class Outcome { kDone, kElsewhere };

// The info file first, claimed under a free name, then the entry under the same name.
Result<Outcome> trash_by_rename(const Place& place, const ObjectId& object, TrashFolders& trash) {
  const std::string info = trash_info(place.path);
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = unique_name(place.name, n);
    const std::string info_name = name + ".trashinfo";
    platform::UniqueFd fd(::openat(trash.info.get(), info_name.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno == EEXIST) continue;
    if (fd.get() < 0) return os_error(errno);
    if (auto st = write_all(fd.get(), info); !st) {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      return st.error();
    }
    auto moved = rename_between(place.folder.get(), place.name, trash.files.get(), name);
    if (!moved) {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      if (moved.error().system_errno() == EEXIST) continue;
      if (moved.error().system_errno() == EXDEV) return Outcome::kElsewhere;
      return moved.error();
    }
    auto there = object_in(trash.files.get(), name);
    if (!there || !*there || !(*there)->same_object(object)) {
      // Something else took the entry's name between the check and the rename: it goes back.
      (void)rename_between(trash.files.get(), name, place.folder.get(), place.name);
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      return make_error(changed_text(place.path));
    }
    sync_folder_fd(trash.files.get());
    sync_folder_fd(place.folder.get());
    return Outcome::kDone;
  }
  return os_error(EEXIST);
}

// The folder that the path's text reaches now is the one the descriptor holds.
bool text_still_reaches(const Place& place) {
  auto parent = parent_folder(place.path);
  struct stat st {};
  auto held = object_of_fd(place.folder.get());
  return parent && held && ::stat(parent->c_str(), &st) == 0 &&
         static_cast<int64_t>(st.st_dev) == held->device &&
         static_cast<int64_t>(st.st_ino) == held->inode;
}

Status trash_with_gio(const Place& place, const ObjectId& object) {
  auto at_text = object_at(place.path);
  if (!text_still_reaches(place) || !at_text || !*at_text || !(*at_text)->same_object(object)) {
    return make_error(changed_text(place.path));
  }
  platform::GObjectPtr<GFile> file(g_file_new_for_path(place.path.c_str()));
  GError* raw = nullptr;
  if (!g_file_trash(file.get(), nullptr, &raw)) {
    platform::GErrorPtr error(raw);
    return make_error(kNoTrashPrefix + place.path + " (" +
                      (error ? error->message : "unknown error") + ")");
  }
  auto left = object_in(place.folder.get(), place.name);
  if (!text_still_reaches(place) || (left && *left && (*left)->same_object(object))) {
    return make_error(changed_text(place.path));
  }
  return {};
}

}  // namespace

Status trash_place(const Place& place, const ObjectId& object) {
  if (object.is_folder) {
    auto names = entry_names(place.folder.get(), place.name);
    if (!names) return names.error();
    if (!names->empty()) return os_error(ENOTEMPTY);
  }
  if (auto trash = open_home_trash(place.folder.get())) {
    auto done = trash_by_rename(place, object, *trash);
    if (!done) return done.error();
    if (*done == Outcome::kDone) return {};
  }
  return trash_with_gio(place, object);
}

}  // namespace quelvora::file_ops
