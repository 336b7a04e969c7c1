/*
 * Wraps the classification calls as command bodies: each builds an environment over the shared
 * state, runs the call, and answers its value as JSON text or passes its error on.
 */
#include "app/classify_commands.h"

#include <string>

#include "db/records_json.h"

namespace quelvora::app {

ai::ClassifyEnv classify_env(AppState& state, const platform::AppHandle& app) {
  return ai::ClassifyEnv{*state.db, *state.http_client, *state.api_key, app};
}

Answer cmd_classify_file(AppState& state, const platform::AppHandle& app, int64_t file_id) {
  auto result = ai::classify_file(classify_env(state, app), file_id);
  if (!result) return result.error();
  return classification_result_to_json(*result);
}

Answer cmd_classify_all_unclassified(AppState& state, const platform::AppHandle& app) {
  auto taken = ai::classify_all_unclassified(classify_env(state, app));
  if (!taken) return taken.error();
  // A bare decimal number is valid JSON.
  return std::to_string(*taken);
}

}  // namespace quelvora::app
