#include "app/indexing_commands.h"

#include "indexer/index_folder.h"
#include "json/writer.h"
#include "platform/paths.h"

namespace quelvora::app {

Answer cmd_index_folder(AppState& state, const platform::AppHandle& app,
                        const std::string& folder_path) {
  // Stored paths then never hold ".." and every spelling of a folder indexes the same rows.
  auto indexed = indexer::index_folder(*state.db, app, platform::normal_folder_path(folder_path));
  if (!indexed) return indexed.error();
  std::string out;
  json::Writer(out, json::Layout::kCompact).string_list(*indexed);
  return out;
}

}  // namespace quelvora::app
