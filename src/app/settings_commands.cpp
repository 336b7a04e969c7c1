#include <mutex>

#include "ai/ai_client.h"
#include "app/command_bodies.h"
#include "db/updates.h"
#include "json/writer.h"
#include "text/unicode.h"

namespace quelvora::app {

Answer cmd_set_api_key(AppState& state, const std::string& typed) {
  // A pasted key often brings a space or a line break along, which goes. What is left must be
  // a key (visible ASCII, at most 512 bytes); anything else is refused here, where it was
  // typed, rather than failing every AI request or reaching the Authorization header raw.
  const std::string key(text::trim_white_space(typed));
  if (Status usable = ai::check_api_key(key); !usable) return usable.error();
  *state.api_key->lock() = key;
  return std::string("null");
}

Answer cmd_get_api_key(AppState& state) {
  std::string key;
  key = *state.api_key->lock();
  std::string out;
  json::append_string(out, key);
  return out;
}

Answer cmd_cancel_ai_request(AppState& state) {
  state.cancel_generation->fetch_add(1, std::memory_order_seq_cst);
  state.cancel_notify->notify_waiters();
  return std::string("null");
}

Answer cmd_reset_index(AppState& state) {
  {
    auto conn = state.db->lock();
    if (auto st = db::clear_index(*conn); !st) return st.error();
  }
  state.recent_matches->lock()->clear();
  return std::string("null");
}

Answer cmd_get_debug_data() { return std::string(kDebugDataJson); }

}  // namespace quelvora::app
