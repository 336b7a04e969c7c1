/*
 * Turns path text into a Place, an open folder plus a name, which stays bound to that folder even
 * if the text later leads somewhere else. A request finds the outermost watched folder that holds
 * the path, opens it, and opens the rest beneath it, failing on a link or mount that leads
 * elsewhere. locate_source and locate_target then compare the opened folder and those above it, by
 * identity, with the protected places gathered for that call. locate_folder does the opening
 * alone, for the removal of empty folders.
 */
#include "file_ops/places.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

#include "file_ops/beneath.h"
#include "file_ops/path_rules.h"
#include "platform/paths.h"
#include "text/path_text.h"

namespace quelvora::file_ops {

namespace {

// What the guards know by identity: the protected folders and the home folder's hidden entries
// (a link among them counts with what it leads to), and every folder above one of them.
struct Protection {
  // Refused themselves, together with whatever lies beneath them.
  std::vector<ObjectId> places;
  // Refused only as the object itself, since moving one would carry a protected place along; its
  // other contents stay usable.
  std::vector<ObjectId> holders;
  // Kept apart so that a hidden name directly in home is refused even when it is not in places,
  // such as one about to be created.
  std::optional<ObjectId> home;
  std::vector<ObjectId> watched;
  std::vector<ObjectId> above_watched;
};

bool any_of_in(const std::vector<ObjectId>& ids, const std::vector<ObjectId>& set) {
  for (const auto& id : ids) {
    for (const auto& s : set) {
      if (same_inode(id, s)) return true;
    }
  }
  return false;
}

// The list from folders_up_from starts with the folder itself, so the first entry goes to self and
// the rest to above. A folder that does not open, such as one missing on this system, adds
// nothing.
void add_folder_and_above(const std::string& path, std::vector<ObjectId>& self,
                          std::vector<ObjectId>& above) {
  auto fd = open_folder(path);
  if (!fd) return;
  auto ups = folders_up_from(fd->get());
  if (ups.empty()) return;
  self.push_back(ups.front());
  above.insert(above.end(), ups.begin() + 1, ups.end());
}

void add_home(const std::string& home, Protection& p) {
  auto fd = open_folder(home);
  if (!fd) return;
  auto ups = folders_up_from(fd->get());
  if (ups.empty()) return;
  p.home = ups.front();
  // Home itself counts as a holder, not a place: it cannot be moved, yet ordinary files in it can.
  p.holders.insert(p.holders.end(), ups.begin(), ups.end());
  auto names = entry_names(fd->get(), ".");
  if (!names) return;
  for (const auto& name : *names) {
    if (name.empty() || name[0] != '.') continue;
    if (auto own = object_in(fd->get(), name).value_or(std::nullopt)) p.places.push_back(*own);
    // What a hidden link leads to is protected too (~/.ssh kept in a dotfiles folder), unless
    // it is a watched folder or one above it, which would refuse everything.
    struct stat st {};
    if (::fstatat(fd->get(), name.c_str(), &st, 0) != 0) continue;
    ObjectId target{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), std::nullopt,
                    false};
    if (!any_of_in({target}, p.watched) && !any_of_in({target}, p.above_watched)) {
      p.places.push_back(target);
    }
  }
}

Protection protection_of(const PathGuard& guard, const std::vector<WatchedFolder>& watched) {
  Protection p;
  // The watched folders must come first, because add_home consults them to decide which link
  // targets to leave out.
  for (const auto& w : watched) add_folder_and_above(w.lexical, p.watched, p.above_watched);
  for (const auto& root : guard.protected_roots) add_folder_and_above(root, p.places, p.holders);
  if (guard.home) add_home(*guard.home, p);
  return p;
}

// For a refusal's text only: whether a folder on the path's way, as its text reaches it now
// (bind mounts and links included), is a protected place.
bool text_reaches_protected(const std::string& lexical, const Protection& p) {
  // For /w/a/b this looks at /w/a/b, /w/a, /w and /, after which parent_folder gives none. Levels
  // that do not exist are skipped, so it also works for a target still to be made.
  for (std::optional<std::string> at = lexical; at; at = parent_folder(*at)) {
    struct stat st {};
    if (::stat(at->c_str(), &st) != 0) continue;
    ObjectId id{static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino), std::nullopt,
                false};
    if (any_of_in({id}, p.places)) return true;
  }
  return false;
}

struct RootMatch {
  const WatchedFolder* folder;
  std::string root;
  std::string rel;
};

// The outermost watched folder (by its text or its real spelling) that holds `path`: a watched
// folder inside another is reached through the outer one's descriptors like any subfolder, so a
// link put in its place leads nowhere.
std::optional<RootMatch> root_for(const std::vector<WatchedFolder>& watched,
                                  const std::string& path) {
  std::optional<RootMatch> best;
  for (const auto& w : watched) {
    for (const auto* spelling : {&w.lexical, w.real ? &*w.real : nullptr}) {
      if (!spelling || !strictly_within(path, *spelling)) continue;
      // The shorter spelling wins: with /w and /w/sub both watched, /w/sub/f gets the root /w and
      // the rel sub/f.
      if (!best || spelling->size() < best->root.size()) best = RootMatch{&w, *spelling, ""};
    }
  }
  if (!best) return std::nullopt;
  // Skips the root and its slash: /w/a/f under /w is cut at 3, while the root "/" is itself the
  // slash and is cut at 1.
  best->rel = path.substr(best->root == "/" ? 1 : best->root.size() + 1);
  return best;
}

// The watched folder's root, opened through its path, when it is still what was recorded.
Result<platform::UniqueFd> open_root(db::Connection& conn, const RootMatch& match) {
  auto root = open_folder(match.root);
  if (!root) return root.error();
  if (!match.folder->object) {
    remember_first_sight(conn, *match.folder);
    return root;
  }
  auto now = object_of_fd(root->get());
  if (!now) return now.error();
  if (!now->same_object(*match.folder->object)) {
    return make_error(replaced_folder_text(match.folder->lexical));
  }
  return root;
}

// Empty pieces are dropped, so a//b gives a and b. The last piece runs to the end of the text, and
// start then lies past it, which ends the loop.
std::vector<std::string> components(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end > start) out.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

bool leads_elsewhere(int err) { return err == ELOOP || err == EXDEV; }

// Protection is asked first, so a link or mount that reaches a protected place is called a system
// path. Another mount keeps its EXDEV code for the caller, and the rest counts as outside the
// watched folders.
Error refusal_where(const std::string& shown, const std::string& lexical, int err,
                    const Protection& p) {
  if (text_reaches_protected(lexical, p)) {
    return make_error("Refused: " + shown + " is a system path");
  }
  if (err == EXDEV) return system_error(platform::os_error_text(EXDEV), EXDEV);
  return make_error("Refused: " + shown + " is not inside a watched folder");
}

// Opens the way to `spelling` beneath its watched folder: the folder that holds it (a source), or
// the deepest existing folder on the way (a target). Gives the errno of a link or a mount on the
// way in `err`.
Result<Place> reach(db::Connection& conn, const std::vector<WatchedFolder>& watched,
                    const std::string& spelling, bool source, int& err) {
  err = 0;
  auto match = root_for(watched, spelling);
  if (!match) {
    // A path in no watched folder is reported like a link that leads out, so reach_any goes on to
    // try the real spelling.
    err = ELOOP;
    return system_error("", ELOOP);
  }
  const auto parts = components(match->rel);
  Place place;
  auto root = open_root(conn, *match);
  if (!root) return root.error();
  place.root = std::move(*root);
  place.root_path = match->root;
  place.name = parts.back();
  // Tries the longest folder part first and drops one component for each ENOENT. For the target
  // a/b/f with only a present, a/b fails, a opens, and missing becomes {b} with the name f. A
  // source gets a single try, since its folder has to exist, and k == 0 stops before the count
  // would wrap.
  for (size_t k = parts.size() - 1;; --k) {
    auto folder = open_folder_beneath(place.root.get(), joined(parts, k));
    if (folder) {
      place.folder = std::move(*folder);
      place.folder_path = k == 0 ? match->root : join_path(match->root, joined(parts, k));
      place.missing.assign(parts.begin() + k, parts.end() - 1);
      return place;
    }
    const int code = folder.error().system_errno();
    if (leads_elsewhere(code)) {
      err = code;
      return folder.error();
    }
    if (code != ENOENT || source || k == 0) return folder.error();
  }
}

Result<Place> reach_any(db::Connection& conn, const std::vector<WatchedFolder>& watched,
                        const std::string& lexical, const std::optional<std::string>& real,
                        bool source, int& err) {
  auto place = reach(conn, watched, lexical, source, err);
  // The second try is only for a path stopped by a link, a mount or the lack of a matching root.
  // reach resets err, so the caller sees the outcome of the last try.
  if (place || !leads_elsewhere(err) || !real || *real == lexical) return place;
  // A link on the way that stays inside: its real spelling is opened, again with no link.
  return reach(conn, watched, *real, source, err);
}

}  // namespace

std::string folder_gone_text(const std::string& folder) {
  return "Refused: the folder " + folder + " no longer exists";
}

std::string changed_text(const std::string& path) {
  return "Refused: " + path + " changed on disk during the operation";
}

std::vector<std::string> Place::missing_paths() const {
  std::vector<std::string> out;
  std::string at = folder_path;
  // With folder_path /w/a and missing {b, c} this gives /w/a/b and /w/a/b/c, outermost first.
  for (const auto& name : missing) out.push_back(at = join_path(at, name));
  return out;
}

Result<Place> locate_source(db::Connection& conn, const std::string& path, const PathGuard& guard) {
  const std::string lexical = text::lexical_form(path);
  if (auto parent = parent_folder(lexical)) {
    struct stat st {};
    // Asked before the guard, so that a vanished folder is reported as not found and not as a
    // refusal.
    if (::lstat(parent->c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      return make_error(folder_gone_text(*parent), Error::Kind::kNotFound);
    }
  }
  std::optional<std::string> refusal;
  QV_ASSIGN_OR_RETURN(refusal, refusal_for_source(conn, path, guard));
  if (refusal) return make_error(*refusal);
  auto watched = watched_folders(conn);
  if (!watched) return watched.error();
  const Protection prot = protection_of(guard, *watched);
  int err = 0;
  auto place = reach_any(conn, *watched, lexical, real_location(lexical), true, err);
  if (!place) {
    if (leads_elsewhere(err)) return refusal_where(path, lexical, err, prot);
    const int code = place.error().system_errno();
    if (code == ENOENT || code == ENOTDIR) {
      return make_error(folder_gone_text(parent_folder(lexical).value_or(lexical)),
                        Error::Kind::kNotFound);
    }
    return place.error();
  }
  place->path = lexical;
  std::optional<ObjectId> object;
  QV_ASSIGN_OR_RETURN(object, object_in(place->folder.get(), place->name));
  if (!object) return system_error(platform::os_error_text(ENOENT), ENOENT);
  place->object = *object;
  // Starts with the folder itself, so a protected place is found at whatever depth the source lies
  // below it.
  const auto ups = folders_up_from(place->folder.get());
  const bool hidden_in_home =
      prot.home && !ups.empty() && same_inode(ups.front(), *prot.home) && place->name[0] == '.';
  if (any_of_in({*object}, prot.watched)) {
    return make_error("Refused: " + path + " is a watched folder");
  }
  if (any_of_in({*object}, prot.above_watched)) {
    return make_error("Refused: " + path + " holds a watched folder");
  }
  if (hidden_in_home || any_of_in(ups, prot.places) || any_of_in({*object}, prot.places)) {
    return make_error("Refused: " + path + " is a system path");
  }
  if (any_of_in({*object}, prot.holders)) {
    return make_error("Refused: " + path + " holds a protected folder");
  }
  return place;
}

Result<Place> locate_target(db::Connection& conn, const std::string& target,
                            const std::string& shown, const PathGuard& guard) {
  std::optional<std::string> refusal;
  QV_ASSIGN_OR_RETURN(refusal, refusal_for_target(conn, target, shown, guard));
  if (refusal) return make_error(*refusal);
  auto watched = watched_folders(conn);
  if (!watched) return watched.error();
  const Protection prot = protection_of(guard, *watched);
  const std::string lexical = text::lexical_form(target);
  int err = 0;
  auto place = reach_any(conn, *watched, lexical, real_path_of_new(lexical), false, err);
  if (!place) {
    if (leads_elsewhere(err)) return refusal_where(shown, lexical, err, prot);
    return place.error();
  }
  place->path = lexical;
  const auto ups = folders_up_from(place->folder.get());
  // The first name that would appear in the existing folder: for ~/.cfg/x with .cfg missing that
  // is .cfg, not x, so making a hidden folder in home is refused.
  const std::string& first_new = place->missing.empty() ? place->name : place->missing.front();
  const bool hidden_in_home =
      prot.home && !ups.empty() && same_inode(ups.front(), *prot.home) && first_new[0] == '.';
  if (hidden_in_home || any_of_in(ups, prot.places)) {
    return make_error("Refused: " + shown + " is a system path");
  }
  return place;
}

// Tries only the lexical spelling and asks no guard, so a path that leads out through a link gives
// none. The object itself is not looked up: a result says that the holding folder was opened, not
// that the named folder exists.
std::optional<Place> locate_folder(db::Connection& conn, const std::string& path) {
  auto watched = watched_folders(conn);
  if (!watched) return std::nullopt;
  int err = 0;
  const std::string lexical = text::lexical_form(path);
  auto place = reach(conn, *watched, lexical, true, err);
  if (!place) return std::nullopt;
  place->path = lexical;
  return std::move(*place);
}

}  // namespace quelvora::file_ops
