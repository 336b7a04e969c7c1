/*
 * Moves an entry to a desktop trash by creating an info file and then renaming the entry to the
 * matching name. trash_place tries the home trash first and turns to the trash at the top of the
 * entry's own mount when the home one cannot be used or the rename would cross file systems. Both
 * are handled as a pair of open folders, so the later steps work on descriptors and single names.
 * remove_unfinished_trash_info looks through the same two trashes without creating anything, and
 * deletes info files whose entry never arrived.
 */
#include "file_ops/trash.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "file_ops/beneath.h"
#include "file_ops/path_rules.h"
#include "platform/durable_file.h"
#include "platform/glib_ptr.h"
#include "platform/paths.h"

namespace quelvora::file_ops {

namespace {

Error os_error(int err) { return system_error(platform::os_error_text(err), err); }

constexpr unsigned kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr std::string_view kInfoSuffix = ".trashinfo";

// The name GIO gives the n-th entry of one name in a trash: "a.2.tar.gz" for "a.tar.gz".
std::string unique_name(const std::string& name, int n) {
  // The number goes in before the first dot: for n = 2, "README" becomes "README.2" and ".bashrc"
  // becomes ".2.bashrc".
  if (n == 1) return name;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return name + "." + std::to_string(n);
  return name.substr(0, dot) + "." + std::to_string(n) + name.substr(dot);
}

// The path is percent-encoded except for its slashes, so "/tmp/a b" is written as
// "Path=/tmp/a%20b" and a line feed in a name cannot start a new line of the file. The date is
// local time and carries no zone.
std::string trash_info(const std::string& path) {
  platform::GCharsPtr escaped(g_uri_escape_string(path.c_str(), "/", FALSE));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  return std::string("[Trash Info]\nPath=") + escaped.get() + "\nDeletionDate=" + when + "\n";
}

// A variable that is unset or holds a relative path is passed over; with neither usable there is
// no home trash.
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

// Every failure gives none instead of an error, which sends trash_place on to the drive's trash.
// `near` is a folder on the file system the entry lies on.
std::optional<TrashFolders> open_home_trash(int near, bool make) {
  auto trash = home_trash();
  if (!trash) return std::nullopt;
  for (const char* sub : {"files", "info"}) {
    if (make && !platform::create_private_dirs(join_path(*trash, sub))) return std::nullopt;
  }
  auto files = open_folder(join_path(*trash, "files"));
  auto info = open_folder(join_path(*trash, "info"));
  auto here = object_of_fd(near);
  if (!files || !info || !here) return std::nullopt;
  auto there = object_of_fd(files->get());
  // A rename cannot cross file systems, so a trash on another device is turned down here. Two
  // mounts of one device pass this test; the rename then fails with EXDEV and trash_by_rename
  // reports kElsewhere.
  if (!there || there->device != here->device) return std::nullopt;
  return TrashFolders{std::move(*files), std::move(*info)};
}

Result<struct statx> facts_of(int fd) {
  struct statx sx {};
  // With AT_EMPTY_PATH the call describes the descriptor itself, which also works for one opened
  // with O_PATH.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID | STATX_INO | STATX_TYPE | STATX_MODE | STATX_UID,
              &sx) != 0) {
    return os_error(errno);
  }
  return sx;
}

bool same_device(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

bool same_mount(const struct statx& a, const struct statx& b) {
  // stx_mask tells whether the kernel filled in the mount id. Without it the devices are compared,
  // which cannot tell two mounts of one file system apart.
  if ((a.stx_mask & STATX_MNT_ID) && (b.stx_mask & STATX_MNT_ID)) {
    return a.stx_mnt_id == b.stx_mnt_id;
  }
  return same_device(a, b);
}

// The top folder of the mount that holds `dir`, reached through ".." by descriptor: the folder
// whose ".." leaves the mount, or the root. No path text is resolved on the way. O_PATH, since
// a folder on the way may be one the user can pass through but not list.
Result<platform::UniqueFd> drive_top(int dir) {
  constexpr unsigned kWalkFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  platform::UniqueFd at(::openat(dir, ".", kWalkFlags));
  if (at.get() < 0) return os_error(errno);
  auto here = facts_of(at.get());
  if (!here) return here.error();
  struct statx facts = *here;
  // With a drive mounted at /media/usb and `dir` at /media/usb/a/b, the walk goes from b to a to
  // usb; the ".." of usb lies on another mount, so usb is returned. The bound ends the walk with
  // ELOOP.
  for (int depth = 0; depth < 4096; ++depth) {
    platform::UniqueFd up(::openat(at.get(), "..", kWalkFlags));
    if (up.get() < 0) return os_error(errno);
    auto above = facts_of(up.get());
    if (!above) return above.error();
    // The ".." of the root is the root itself. Inode numbers repeat between file systems, so the
    // device is compared too.
    const bool root = above->stx_ino == facts.stx_ino && same_device(*above, facts);
    if (root || !same_mount(*above, facts)) return at;
    at = std::move(up);
    facts = *above;
  }
  return os_error(ELOOP);
}

Error trash_folder_error(const std::string& shown, int err) {
  return make_error(shown + ": " + platform::os_error_text(err));
}

// The trash folder `name` in `dir`, made with mode 0700 first when `make` and missing, opened
// with no link followed; usable only as a folder of the user's own on the mount of `top`.
Result<platform::UniqueFd> own_folder(int dir, const std::string& name, const struct statx& top,
                                      bool make, const std::string& shown) {
  // A folder that already exists is no failure here; it has to pass the same checks below as a new
  // one.
  if (make && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return trash_folder_error(shown, errno);
  }
  platform::UniqueFd fd(::openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW));
  if (fd.get() < 0) {
    int err = errno;
    // With O_DIRECTORY a link fails as "not a directory"; say what it is.
    if (err == ENOTDIR) {
      struct stat st {};
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        err = ELOOP;
      }
    }
    return trash_folder_error(shown, err);
  }
  // The checks read the opened descriptor, not the name, so they hold for the very folder the
  // caller goes on to use, even if the name is given to something else meanwhile.
  auto facts = facts_of(fd.get());
  if (!facts) return facts.error();
  if (!same_mount(*facts, top)) return trash_folder_error(shown, EXDEV);
  if (facts->stx_uid != ::getuid()) return make_error(shown + ": the folder is another user's");
  return fd;
}

// The user's trash on the drive that holds `near`: $top/.Trash/$uid where an administrator made
// $top/.Trash a sticky folder (not a link), else $top/.Trash-$uid; `make` creates what is missing.
Result<TrashFolders> open_drive_trash(int near, bool make) {
  auto top = drive_top(near);
  if (!top) return top.error();
  auto top_facts = facts_of(top->get());
  if (!top_facts) return top_facts.error();
  const std::string uid = std::to_string(::getuid());
  std::string shown = ".Trash/" + uid;
  // Starts as an error so that the second choice below runs unless the shared folder yields a
  // usable one. This empty error is never returned, since `base` is assigned again first.
  Result<platform::UniqueFd> base = make_error("");
  platform::UniqueFd shared(
      ::openat(top->get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (shared.get() >= 0) {
    auto facts = facts_of(shared.get());
    // The sticky bit keeps users from renaming or removing each other's entries in a shared
    // folder. If this test or own_folder fails, user 1000 gets ".Trash-1000" in place of
    // ".Trash/1000".
    if (facts && same_mount(*facts, *top_facts) && (facts->stx_mode & S_ISVTX)) {
      base = own_folder(shared.get(), uid, *top_facts, make, shown);
    }
  }
  if (!base) {
    shown = ".Trash-" + uid;
    base = own_folder(top->get(), shown, *top_facts, make, shown);
    if (!base) return base.error();
  }
  auto files = own_folder(base->get(), "files", *top_facts, make, shown + "/files");
  if (!files) return files.error();
  auto info = own_folder(base->get(), "info", *top_facts, make, shown + "/info");
  if (!info) return info.error();
  return TrashFolders{std::move(*files), std::move(*info)};
}

// kElsewhere means that the rename would have crossed a mount or file system: the entry has not
// moved, its info file is removed again, and another trash may be tried.
enum class Outcome { kDone, kElsewhere };

// The info file first, claimed under a free name, then the entry under the same name.
Result<Outcome> trash_by_rename(const Place& place, const ObjectId& object, TrashFolders& trash) {
  const std::string info = trash_info(place.path);
  for (int n = 1; n <= 1000; ++n) {
    const std::string name = unique_name(place.name, n);
    const std::string info_name = name + std::string(kInfoSuffix);
    // Creating the info file is what claims the name. If "a.tar.gz.trashinfo" exists, the next
    // round tries "a.2.tar.gz.trashinfo".
    if (auto st = platform::create_file_at(trash.info.get(), info_name, info); !st) {
      if (st.error().system_errno() == EEXIST) continue;
      return st.error();
    }
    auto moved = rename_between(place.folder.get(), place.name, trash.files.get(), name);
    if (!moved) {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      // A name can be free in info/ and still be taken in files/. The claim has been withdrawn by
      // now, so the next number starts afresh.
      if (moved.error().system_errno() == EEXIST) continue;
      if (moved.error().system_errno() == EXDEV) return Outcome::kElsewhere;
      return moved.error();
    }
    // A failed lookup counts as nothing there, and so ends in the same refusal as a different
    // object.
    auto there = object_in(trash.files.get(), name).value_or(std::nullopt);
    if (!there || !there->same_object(object)) {
      // Something else took the entry's name between the check and the rename: it goes back.
      (void)rename_between(trash.files.get(), name, place.folder.get(), place.name);
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      return make_error(changed_text(place.path));
    }
    (void)platform::sync_folder(trash.files.get());
    (void)platform::sync_folder(place.folder.get());
    return Outcome::kDone;
  }
  return os_error(EEXIST);
}

Error no_trash(const Place& place, const std::string& why) {
  return make_error(kNoTrashPrefix + place.path + " (" + why + ")");
}

// The original path that the info file `name` records; none when it cannot be read.
std::optional<std::string> recorded_path(int info_dir, const std::string& name) {
  // O_NONBLOCK keeps the open from waiting on a named pipe; the check below then accepts regular
  // files only.
  platform::UniqueFd fd(
      ::openat(info_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buf[4096];
  // Reading stops once 64 KiB or more are held. A read error ends it too, and what has arrived so
  // far is still searched.
  while (text.size() < 65536) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    // The first "Path=" line decides: if its escapes cannot be decoded, no later line is tried.
    if (line.rfind("Path=", 0) != 0) continue;
    const std::string value(line.substr(5));
    platform::GCharsPtr path(g_uri_unescape_string(value.c_str(), nullptr));
    if (!path) return std::nullopt;
    return std::string(path.get());
  }
  return std::nullopt;
}

void remove_info_without_entry(const TrashFolders& trash, const std::string& path) {
  auto names = entry_names(trash.info.get(), ".");
  if (!names) return;
  bool removed = false;
  for (const auto& name : *names) {
    if (name.size() <= kInfoSuffix.size() || !name.ends_with(kInfoSuffix)) continue;
    auto entry = object_in(trash.files.get(), name.substr(0, name.size() - kInfoSuffix.size()));
    // Only a lookup that succeeds and finds nothing lets the info file go. A failed lookup keeps
    // it, as does an entry that is present, such as one from an earlier delete of the same path.
    if (!entry || *entry) continue;
    // An unreadable record gives none, which differs from any path, so that info file stays.
    if (recorded_path(trash.info.get(), name) != path) continue;
    removed |= ::unlinkat(trash.info.get(), name.c_str(), 0) == 0;
  }
  if (removed) (void)platform::sync_folder(trash.info.get());
}

}  // namespace

Status trash_place(const Place& place, const ObjectId& object) {
  // A rename would take a folder along with its contents, so emptiness has to be checked before
  // either trash is tried.
  if (object.is_folder) {
    auto names = entry_names(place.folder.get(), place.name);
    if (!names) return names.error();
    if (!names->empty()) return os_error(ENOTEMPTY);
  }
  if (auto trash = open_home_trash(place.folder.get(), true)) {
    auto done = trash_by_rename(place, object, *trash);
    // Only kElsewhere leads on to the drive's trash; any other error from the home trash is final.
    if (!done) return done.error();
    if (*done == Outcome::kDone) return {};
  }
  auto trash = open_drive_trash(place.folder.get(), true);
  if (!trash) return no_trash(place, trash.error().message);
  auto done = trash_by_rename(place, object, *trash);
  if (!done) return done.error();
  if (*done == Outcome::kElsewhere) return no_trash(place, platform::os_error_text(EXDEV));
  return {};
}

void remove_unfinished_trash_info(const std::string& path) {
  auto parent = parent_folder(path);
  if (!parent) return;
  // The parent stands in for the entry, which may be gone. It selects the trashes just as the
  // place's folder does in trash_place.
  auto near = open_folder(*parent);
  if (!near) return;
  if (auto home = open_home_trash(near->get(), false)) remove_info_without_entry(*home, path);
  if (auto drive = open_drive_trash(near->get(), false)) remove_info_without_entry(*drive, path);
}

}  // namespace quelvora::file_ops
