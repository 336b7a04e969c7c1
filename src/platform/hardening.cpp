/*
 * Start-up steps that limit how other local processes can get at this one's memory or at WebKit's
 * inspector. They share no state. The first two report a failed system call as a Status carrying
 * errno; the third reports nothing.
 */
#include "platform/hardening.h"

#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace quelvora::platform {

Status make_process_undumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return system_error(os_error_text(errno), errno);
  return {};
}

Status disable_core_dumps() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0) return system_error(os_error_text(errno), errno);
  // A hard limit already at 0 cannot be raised to 1, nor need it be for a file.
  limit.rlim_max = std::min<rlim_t>(limit.rlim_max, kCoreLimitBytes);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_CORE, &limit) != 0) return system_error(os_error_text(errno), errno);
  return {};
}

void remove_webkit_inspector_variables() {
  constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR";
  // Names are gathered first and unset afterwards, because unsetenv shifts the entries of environ
  // that the loop is walking.
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.substr(0, kPrefix.size()) != kPrefix) continue;
    // An entry without '=' is taken whole, since substr clamps npos.
    names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

}  // namespace quelvora::platform
