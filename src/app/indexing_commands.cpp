/*
 * Runs the folder indexing commands: each makes the folder path absolute, lets the indexer do the
 * work and turns the outcome into JSON text. Reindexing adds a second pass that classifies the
 * stored files one after another, provided an API key is set. An indexing error ends the command,
 * while a failed classification is reported and the pass goes on.
 */
#include "app/indexing_commands.h"

#include <cstdio>
#include <mutex>

#include "ai/classify_file.h"
#include "app/classify_commands.h"
#include "indexer/index_folder.h"
#include "json/writer.h"
#include "text/path_text.h"

namespace quelvora::app {

namespace {

void reindex_line(const std::string& text) {
  std::fprintf(stderr, "[REINDEX] %s\n", text.c_str());
  std::fflush(stderr);
}

// A failed file still counts as progress, so current reaches total: with 3 files of which the
// second fails, the events carry 1, 2 and 3 of 3. An empty list sends no event.
void reclassify(AppState& state, const platform::AppHandle& app,
                const std::vector<indexer::StoredFile>& files) {
  const ai::ClassifyEnv env = classify_env(state, app);
  const std::string total = std::to_string(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto result = ai::classify_file(env, files[i].id); !result) {
      reindex_line("Reclassify failed for file " + std::to_string(files[i].id) + ": " +
                   result.error().message);
      ai::emit_classify_failed(app, files[i].id, result.error().message);
    }
    app.emit("classify_progress",
             "{\"current\":" + std::to_string(i + 1) + ",\"total\":" + total + "}");
  }
}

}  // namespace

Answer cmd_index_folder(AppState& state, const platform::AppHandle& app,
                        const std::string& folder_path) {
  // Stored paths then never hold ".." and every spelling of a folder indexes the same rows.
  auto indexed = indexer::index_folder(*state.db, app, text::absolute_lexical_form(folder_path));
  if (!indexed) return indexed.error();
  // Room for the whole answer at once: growing by doubling would hold two copies at the end.
  std::size_t size = 2;
  // The 2 is for the brackets, the 3 for two quotes and a comma. Paths /a and /b reserve 2 + 5 + 5
  // = 12 bytes for an answer of 11. Escaped characters can need more, and then the string simply
  // grows.
  for (std::size_t i = 0; i < indexed->size(); ++i) size += (*indexed)[i].size() + 3;
  std::string out;
  out.reserve(size);
  json::Writer writer(out, json::Layout::kCompact);
  writer.begin_array();
  for (std::size_t i = 0; i < indexed->size(); ++i) writer.string((*indexed)[i]);
  writer.end_array();
  return out;
}

Answer cmd_reindex_folder(AppState& state, const platform::AppHandle& app,
                          const std::string& folder_path) {
  auto stored = indexer::reindex_folder(
      *state.db, app, text::absolute_lexical_form(folder_path), [&](std::size_t walked) {
        reindex_line("Reindexing folder " + folder_path + " (" + std::to_string(walked) +
                     " files): re-extract + reclassify");
      });
  if (!stored) return stored.error();
  // The key is copied and its lock ends with this statement, so it is not held through the long
  // classification pass.
  const std::string key = *state.api_key->lock();
  const std::string count = std::to_string(stored->size());
  // Indexing has already succeeded here, so a missing key skips only the second pass and the count
  // is still answered.
  if (key.empty()) {
    reindex_line("No API key set, skipping reclassification");
    return count;
  }
  reclassify(state, app, *stored);
  reindex_line("Done: reindexed and reclassified " + count + " files in " + folder_path);
  return count;
}

}  // namespace quelvora::app
