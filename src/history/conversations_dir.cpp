#include "history/conversations_dir.h"

#include <system_error>

#include "platform/paths.h"

namespace quelvora::history {

Result<std::filesystem::path> conversations_dir(const platform::AppHandle& app) {
  auto base = app.app_data_dir();
  if (!base) return make_error("Failed to resolve app data dir: " + base.error().message);
  auto dir = *base / "conversations";
  if (auto st = platform::create_private_dirs(dir); !st) {
    return make_error("Failed to create conversation directory: " + platform::path_to_text(dir),
                      st.error().code);
  }
  return dir;
}

std::string folder_text(const std::filesystem::path& folder) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(folder, ec);
  return platform::path_to_text(ec ? folder : canonical);
}

std::optional<std::string> canonical_conversations_dir(const platform::AppHandle& app) {
  auto dir = conversations_dir(app);
  if (!dir) return std::nullopt;
  return folder_text(*dir);
}

}  // namespace quelvora::history
