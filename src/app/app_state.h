// The one shared state of the running application. Each field is a separately shared cell with
// its own guard; nobody holds two of its mutexes at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/http_client.h"
#include "common/guarded.h"
#include "common/result.h"
#include "db/connection.h"
#include "db/database.h"
#include "search/search_memory.h"
#include "search/semantic.h"

namespace quelvora::app {

struct AppState {
  std::shared_ptr<db::DbCell> db;
  std::shared_ptr<ai::HttpClient> http_client;
  // Kept exactly as the user gave it, in memory only; never written or logged.
  std::shared_ptr<Guarded<std::string>> api_key;
  std::shared_ptr<Guarded<std::vector<search::RecentMatch>>> recent_matches;
  std::shared_ptr<Guarded<search::LastSearch>> last_search;
  // The last semantic search's candidates and their vectors, behind their own mutex.
  std::shared_ptr<search::KeptCandidates> kept_candidates;
  std::shared_ptr<std::atomic<uint64_t>> cancel_generation;
  std::shared_ptr<ai::CancelNotify> cancel_notify;
};

// Builds the cells in field order around the opened connection: the HTTP client with its
// 60-second limit (its failure is returned), an empty key, empty search memory, counter 0.
// `ai_base_url` replaces the service's compiled-in address (the test host's loopback service).
Result<std::shared_ptr<AppState>> make_app_state(
    db::Connection conn, const std::string& ai_base_url = ai::HttpClient::kDefaultBaseUrl);

}  // namespace quelvora::app
