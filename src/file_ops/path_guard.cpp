/*
 * Decides whether a path may be acted on by comparing it with the watched folders stored in the
 * database and with the protected places of a PathGuard. Paths are judged by their lexical text
 * and also by their real location through links, and both must be acceptable. The two refusal
 * functions return a text when refused, an empty optional when allowed and an error when the
 * database fails, so a caller has two layers to check. Beside this, the object that each watched
 * folder's path reaches is recorded, and watched_folders reads it back together with the path.
 */
#include "file_ops/path_guard.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "file_ops/beneath.h"
#include "file_ops/disk.h"
#include "file_ops/path_rules.h"
#include "platform/paths.h"
#include "text/path_text.h"

namespace quelvora::file_ops {

namespace {

constexpr const char* kWatchedFolders = "SELECT path FROM watched_folders ORDER BY path ASC";
// The LEFT JOIN keeps folders that have no recorded object; their three object columns then read
// as NULL.
constexpr const char* kWatchedWithObjects =
    "SELECT w.path, o.device, o.inode, o.birth_time FROM watched_folders w LEFT JOIN "
    "watched_folder_objects o ON o.path = w.path ORDER BY w.path ASC";
// The path written here is the row's own text, not its lexical form, because the join in
// kWatchedWithObjects compares it with w.path exactly.
constexpr const char* kRememberObject =
    "INSERT OR REPLACE INTO watched_folder_objects (path, device, inode, birth_time) VALUES "
    "(?1, ?2, ?3, ?4)";

// Reachable only when "/" itself is watched, but then a move must not reach into them.
constexpr const char* kSystemTops[] = {"/bin",   "/boot",  "/dev",  "/etc", "/lib",
                                       "/lib32", "/lib64", "/proc", "/run", "/sbin",
                                       "/sys",   "/usr",   "/var"};

bool within_or_at(const std::string& path, const std::string& folder) {
  return path == folder || strictly_within(path, folder);
}

// The spellings of a path that the guards compare: its text and its real location.
std::vector<std::string> spellings_of(const std::string& lexical,
                                      const std::optional<std::string>& real) {
  // A path that does not resolve, or resolves to itself, yields one spelling, so the text is
  // checked in any case.
  std::vector<std::string> out{lexical};
  if (real && *real != lexical) out.push_back(*real);
  return out;
}

// One protected spelling is enough: a harmless-looking text whose real location lies under a
// protected root counts as protected.
bool in_protected_place(const std::vector<std::string>& spellings, const PathGuard& guard) {
  for (const auto& p : spellings) {
    if (text::is_system_path(p, guard.system_folders)) return true;
    if (guard.home && in_home_keys(p, *guard.home)) return true;
    for (const auto& root : guard.protected_roots) {
      if (within_or_at(p, root)) return true;
    }
  }
  return false;
}

// The home folder itself counts here, because in_home_keys matches only entries inside it. With
// home "/home/u", both "/home/u" and "/home" give true. A protected root needs only the strict
// test, since in_protected_place already covers the root itself.
bool above_protected_place(const std::vector<std::string>& spellings, const PathGuard& guard) {
  for (const auto& p : spellings) {
    if (guard.home && within_or_at(*guard.home, p)) return true;
    for (const auto& root : guard.protected_roots) {
      if (strictly_within(root, p)) return true;
    }
  }
  return false;
}

void add_root(std::vector<std::string>& roots, const std::string& path) {
  const std::string lexical = text::lexical_form(path);
  if (!is_absolute(lexical)) return;
  // Both spellings are kept: where "/bin" is a link to "/usr/bin", the list gains both texts. When
  // the real path is unknown the fallback repeats the lexical one, and the duplicate test drops
  // it.
  for (const std::string& spelling : {lexical, real_path_of_new(lexical).value_or(lexical)}) {
    bool known = false;
    for (const auto& r : roots) known = known || r == spelling;
    if (!known) roots.push_back(spelling);
  }
}

// Inside a watched folder by its own text, or by the real spelling of a watched folder that is
// reached through a link.
bool inside_by_text(const std::string& lexical, const WatchedFolder& w) {
  return strictly_within(lexical, w.lexical) || (w.real && strictly_within(lexical, *w.real));
}

// kChosen records whatever the path reaches, even through a link; the other two weigh the earlier
// record and whether the path is a link.
enum class Occasion { kChosen, kStart, kFirstSight };

// A folder that cannot be opened counts as success and leaves any earlier record as it was, so one
// absent drive does not stop the start-up loop.
Status remember(db::Connection& conn, const std::string& stored,
                const std::optional<ObjectId>& known, Occasion occasion) {
  const std::string lexical = text::lexical_form(stored);
  auto fd = open_folder(lexical);
  if (!fd) return {};  // recorded once it is there
  auto now = object_of_fd(fd->get());
  if (!now) return {};
  struct stat st {};
  // lstat looks at the path itself, whereas the descriptor may already have followed a link to its
  // target.
  const bool link = ::lstat(lexical.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  bool record = true;
  if (occasion == Occasion::kFirstSight) {
    record = !known && !link;
  } else if (occasion == Occasion::kStart) {
    // A first record is accepted even through a link. A known object is replaced only when the
    // path is no link and reaches a different object.
    record = !known || (!link && !known->same_object(*now));
  }
  if (!record) return {};
  return db::execute_statement(conn, kRememberObject, stored, now->device, now->inode,
                               now->birth_time);
}

}  // namespace

std::string replaced_folder_text(const std::string& folder) {
  return "Refused: the watched folder " + folder + " was replaced";
}

Status remember_watched_folder(db::Connection& conn, const std::string& stored) {
  // No earlier object is passed because kChosen does not consult it.
  return remember(conn, stored, std::nullopt, Occasion::kChosen);
}

Status remember_watched_folders_at_start(db::Connection& conn) {
  auto folders = watched_folders(conn);
  if (!folders) return folders.error();
  for (const auto& w : *folders) {
    // The first database error ends the loop, leaving the later folders unvisited.
    if (auto st = remember(conn, w.stored, w.object, Occasion::kStart); !st) return st;
  }
  return {};
}

// The status is dropped on purpose of the void signature: a failed write does not reach the
// caller.
void remember_first_sight(db::Connection& conn, const WatchedFolder& folder) {
  (void)remember(conn, folder.stored, folder.object, Occasion::kFirstSight);
}

bool strictly_within(const std::string& path, const std::string& folder) {
  // The size test also guarantees that path[folder.size()] below is in range.
  if (folder.empty() || path.size() <= folder.size()) return false;
  if (path.compare(0, folder.size(), folder) != 0) return false;
  // The slash keeps siblings apart: "/a/bc" is not within "/a/b". The root already ends in its
  // slash, so the next character is not tested there.
  return folder == "/" || path[folder.size()] == '/';
}

bool in_home_keys(const std::string& path, const std::string& home) {
  if (!strictly_within(path, home)) return false;
  // Index of the first character after home and its slash. For "/home/u" that is 8, where
  // "/home/u/.ssh" has its dot; "/home/u/docs/.x" has "d" there and is not matched.
  const size_t start = home == "/" ? 1 : home.size() + 1;
  return start < path.size() && path[start] == '.';
}

// PathGuard's default member initialiser calls this, so a guard built without an explicit home
// reads $HOME at that moment. An empty result switches the home checks off.
std::optional<std::string> current_home_folder() {
  const char* home = ::getenv("HOME");
  if (!home || !is_absolute(home)) return std::nullopt;
  const std::string lexical = text::lexical_form(home);
  if (lexical == "/") return std::nullopt;  // every top-level hidden folder would count
  return lexical;
}

Result<std::vector<WatchedFolder>> watched_folders(db::Connection& conn) {
  auto stmt = conn.prepare(kWatchedWithObjects);
  if (!stmt) return stmt.error();
  std::vector<WatchedFolder> folders;
  auto st = db::for_each_row(*stmt, [&](const db::Statement& row) -> Result<bool> {
    auto path = row.read_text(0);
    // An unreadable or relative path skips its row instead of failing the whole list.
    if (!path) return true;
    WatchedFolder w;
    w.lexical = text::lexical_form(*path);
    if (!is_absolute(w.lexical)) return true;
    // Stays empty when the folder does not resolve; such a folder can then never satisfy the
    // real-path half of the refusal checks.
    w.real = real_folder(w.lexical);
    w.stored = std::move(*path);
    const auto device = row.read_optional_i64(1).value_or(std::nullopt);
    const auto inode = row.read_optional_i64(2).value_or(std::nullopt);
    auto birth = row.read_optional_i64(3);
    // Device and inode must both be present, and a failed read of either counts as absent. For the
    // birth time only the read must succeed, so a NULL there is kept as unknown within the object.
    if (device && inode && birth) w.object = ObjectId{*device, *inode, *birth, true};
    folders.push_back(std::move(w));
    return true;
  });
  if (!st) return st.error();
  return folders;
}

Result<std::vector<std::string>> watched_folder_texts(db::Connection& conn) {
  auto stmt = conn.prepare(kWatchedFolders);
  if (!stmt) return stmt.error();
  std::vector<std::string> folders;
  auto st = db::for_each_row(*stmt, [&](const db::Statement& row) -> Result<bool> {
    auto path = row.read_text(0);
    if (!path) return true;
    std::string lexical = text::lexical_form(*path);
    if (is_absolute(lexical)) folders.push_back(std::move(lexical));
    return true;
  });
  if (!st) return st.error();
  return folders;
}

// Climbs from the full path towards the root, collecting the missing names in rest. If "/w/link"
// leads to "/data" and "new" does not exist, "/w/link/new/a.txt" collects "a.txt", then
// "new/a.txt", and gives "/data/new/a.txt".
std::optional<std::string> real_path_of_new(const std::string& path) {
  std::string at = text::lexical_form(path);
  std::string rest;
  while (!at.empty()) {
    if (auto real = real_folder(at)) return rest.empty() ? *real : join_path(*real, rest);
    // Something is there that does not resolve (a dangling link): where it leads is unknown.
    struct stat st {};
    // lstat is needed because stat would fail on a dangling link, and the loop would climb past it
    // as if nothing were there.
    if (::lstat(at.c_str(), &st) == 0) return std::nullopt;
    auto name = final_component(at);
    auto parent = parent_folder(at);
    if (!name || !parent) return std::nullopt;
    rest = rest.empty() ? *name : *name + "/" + rest;
    at = *parent;
  }
  return std::nullopt;
}

std::vector<std::string> current_protected_roots() {
  std::vector<std::string> roots;
  if (auto data = platform::user_data_dir()) add_root(roots, platform::path_to_text(*data));
  const char* home = ::getenv("HOME");
  const char* config = ::getenv("XDG_CONFIG_HOME");
  // An absolute XDG_CONFIG_HOME takes the place of ~/.config; an unset or relative one falls back
  // to it.
  if (config && is_absolute(config)) {
    add_root(roots, config);
  } else if (home && is_absolute(home)) {
    add_root(roots, join_path(home, ".config"));
  }
  if (home && is_absolute(home)) add_root(roots, join_path(home, ".local"));
  for (const char* top : kSystemTops) add_root(roots, top);
  return roots;
}

PathGuard current_path_guard() {
  // The home field is already filled by its default initialiser, so only the other two are set
  // here.
  PathGuard guard;
  guard.system_folders = platform::current_system_folders();
  guard.protected_roots = current_protected_roots();
  return guard;
}

Result<std::optional<std::string>> refusal_for_source(db::Connection& conn,
                                                      const std::string& source,
                                                      const PathGuard& guard) {
  const std::string lexical = text::lexical_form(source);
  // Without a real location inside_real stays false, so a source that does not resolve is refused.
  const std::optional<std::string> real = real_location(lexical);
  auto folders = watched_folders(conn);
  if (!folders) return folders.error();
  bool inside_lexical = false;
  bool inside_real = false;
  for (const auto& w : *folders) {
    if (lexical == w.lexical || (real && w.real && *real == *w.real)) {
      return std::optional<std::string>("Refused: " + source + " is a watched folder");
    }
    // Moving or deleting a parent would take the watched folder along with it.
    if (strictly_within(w.lexical, lexical) ||
        (real && w.real && strictly_within(*w.real, *real))) {
      return std::optional<std::string>("Refused: " + source + " holds a watched folder");
    }
    // The two flags gather over all folders and may be met by different ones: a path inside one
    // watched folder that really lies in another passes.
    inside_lexical = inside_lexical || inside_by_text(lexical, w);
    inside_real = inside_real || (real && w.real && strictly_within(*real, *w.real));
  }
  if (!is_absolute(lexical) || !inside_lexical || !inside_real) {
    return std::optional<std::string>("Refused: " + source + " is not inside a watched folder");
  }
  const auto spellings = spellings_of(lexical, real);
  if (in_protected_place(spellings, guard)) {
    return std::optional<std::string>("Refused: " + source + " is a system path");
  }
  if (above_protected_place(spellings, guard)) {
    return std::optional<std::string>("Refused: " + source + " holds a protected folder");
  }
  return std::optional<std::string>();
}

Result<std::optional<std::string>> refusal_for_target(db::Connection& conn,
                                                      const std::string& target,
                                                      const std::string& shown,
                                                      const PathGuard& guard) {
  const std::string lexical = text::lexical_form(target);
  // The target need not exist yet, so its nearest resolvable ancestor stands for its real
  // location.
  const std::optional<std::string> real = real_path_of_new(lexical);
  auto folders = watched_folders(conn);
  if (!folders) return folders.error();
  bool inside_lexical = false;
  bool inside_real = false;
  for (const auto& w : *folders) {
    inside_lexical = inside_lexical || inside_by_text(lexical, w);
    inside_real = inside_real || (real && w.real && strictly_within(*real, *w.real));
  }
  if (!is_absolute(lexical) || !inside_lexical || !inside_real) {
    return std::optional<std::string>("Refused: " + shown + " is not inside a watched folder");
  }
  const auto spellings = spellings_of(lexical, real);
  // Being in and being above a protected place share one text here, unlike for a source.
  if (in_protected_place(spellings, guard) || above_protected_place(spellings, guard)) {
    return std::optional<std::string>("Refused: " + shown + " is a system path");
  }
  return std::optional<std::string>();
}

}  // namespace quelvora::file_ops
