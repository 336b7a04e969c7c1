/*
 * Sets up the one state object that the commands share, giving each cell its own shared pointer so
 * that a holder can keep or lock one without touching the rest.
 */
#include "app/app_state.h"

namespace quelvora::app {

Result<std::shared_ptr<AppState>> make_app_state(db::Connection conn,
                                                 const std::string& ai_base_url) {
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<db::DbCell>(std::move(conn));
  auto client = ai::HttpClient::create(ai::HttpClient::kDefaultTimeoutSeconds, ai_base_url);
  // The connection has already moved into the db cell, so on failure it goes with the half-filled
  // state.
  if (!client) return client.error();
  state->http_client = std::move(*client);
  state->api_key = std::make_shared<Guarded<std::string>>();
  state->recent_matches = std::make_shared<Guarded<std::vector<search::RecentMatch>>>();
  state->last_search = std::make_shared<Guarded<search::LastSearch>>();
  state->kept_candidates = std::make_shared<search::KeptCandidates>();
  state->cancel_generation = std::make_shared<std::atomic<uint64_t>>(0);
  state->cancel_notify = std::make_shared<ai::CancelNotify>();
  return state;
}

}  // namespace quelvora::app
