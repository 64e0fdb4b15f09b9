#include "server/state.hpp"

namespace vx::server {

OrderedJson to_json(const ServerStatus& s) {
  OrderedJson j;
  j["ok"] = s.ok;
  j["text"] = s.text;
  j["port"] = s.port;
  return j;
}

ServerStatus server_status(ServerState& state) {
  std::lock_guard lock(state.status_lock);
  return state.status;
}

} // namespace vx::server
