/*
 * Reads process states and parents from Linux's /proc, forks a child to obtain a spent pid, and
 * merges environment entries. The /proc answers are snapshots: processes may start or end during
 * the reading.
 */
#include "processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

extern char** environ;

namespace quelvora::test_support {

bool is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself hold ")" or spaces, so the last ")" is sought; the state
  // letter stands two places on, as in "12 (a) b) Z 1".
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

pid_t dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::set<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // The process may have ended since the folder was listed.
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  // Passes repeat until one adds nothing, as a child's pid can be lower than its parent's. With 30
  // under root 10 and 20 under 30, the first pass adds 30 and the second 20.
  std::set<pid_t> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (found.count(ppid) && found.insert(pid).second) grew = true;
    }
  }
  found.erase(root);
  return found;
}

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
  std::vector<std::string> env = entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // Keeping the "=" makes the whole key match.
    const std::string_view key = entry.substr(0, entry.find('=') + 1);
    const bool replaced =
        std::any_of(entries.begin(), entries.end(), [&](const std::string& given) {
          return std::string_view(given).substr(0, given.find('=') + 1) == key;
        });
    if (!replaced) env.emplace_back(entry);
  }
  return env;
}

}  // namespace quelvora::test_support
