/*
 * Finds and creates the conversations folder, gives its path as text, and clears out temporary
 * files that interrupted saves left there. Leftovers are recognised by name alone, in an earlier
 * and a current form, and both must belong to a ".json" or ".md" file.
 */
#include "history/conversations_dir.h"

#include <system_error>

#include "platform/durable_file.h"
#include "platform/own_file.h"
#include "platform/paths.h"

namespace quelvora::history {

Result<std::filesystem::path> conversations_dir(const platform::AppHandle& app) {
  auto base = app.app_data_dir();
  if (!base) return make_error("Failed to resolve app data dir: " + base.error().message);
  auto dir = *base / "conversations";
  if (auto st = platform::create_private_dirs(dir); !st) {
    // The message is replaced, but the kind and code of the underlying error are kept for the
    // caller.
    return make_error("Failed to create conversation directory: " + platform::path_to_text(dir),
                      st.error().kind, st.error().code);
  }
  return dir;
}

std::string folder_text(const std::filesystem::path& folder) {
  std::error_code ec;
  // Resolving links can fail, for example when the folder is missing; the path then stays as
  // given.
  auto canonical = std::filesystem::canonical(folder, ec);
  return platform::path_to_text(ec ? folder : canonical);
}

// Creates the folder as a side effect; none covers both a failed lookup and a failed creation.
std::optional<std::string> canonical_conversations_dir(const platform::AppHandle& app) {
  auto dir = conversations_dir(app);
  if (!dir) return std::nullopt;
  return folder_text(*dir);
}

namespace {

// The temporaries of earlier builds: "<id>.json.<8 hex>.tmp".
bool is_earlier_save_name(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::size_t kHex = 8;
  // The length test comes first so that the subtractions below cannot wrap. "a.json.0f3a9c1e.tmp"
  // splits into "a.json." and "0f3a9c1e".
  if (name.size() < kEnd.size() + kHex + 1 || name.substr(name.size() - kEnd.size()) != kEnd) {
    return false;
  }
  const std::string_view head = name.substr(0, name.size() - kEnd.size() - kHex);
  const std::string_view hex = name.substr(head.size(), kHex);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  for (std::string_view ext : {std::string_view(".json."), std::string_view(".md.")}) {
    // The strict comparison demands at least one character before the extension.
    if (head.size() > ext.size() && head.substr(head.size() - ext.size()) == ext) return true;
  }
  return false;
}

}  // namespace

bool is_interrupted_save_name(std::string_view name) {
  if (is_earlier_save_name(name)) return true;
  // A replace's temporary of a transcript or of its markdown.
  const std::size_t infix = name.rfind(".tmp-");
  if (infix == std::string_view::npos) return false;
  const std::string_view file_name = name.substr(0, infix);
  for (std::string_view ext : {std::string_view(".json"), std::string_view(".md")}) {
    if (file_name.size() > ext.size() && file_name.ends_with(ext)) {
      return platform::is_replacing_temp_name(name, file_name);
    }
  }
  return false;
}

std::size_t remove_interrupted_saves(const platform::AppHandle& app) {
  auto base = app.app_data_dir();
  if (!base) return 0;
  // The path is built here instead of through conversations_dir, which would create the folder;
  // the name must match the one used there.
  return platform::remove_leftovers((*base / "conversations").native(), is_interrupted_save_name);
}

}  // namespace quelvora::history
