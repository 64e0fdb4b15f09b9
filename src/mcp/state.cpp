#include "mcp/state.hpp"

namespace vx::mcp {

OrderedJson to_json(const McpStatus& s) {
  OrderedJson j;
  j["running"] = s.running;
  j["error"] = s.error;
  return j;
}

McpStatus mcp_status(McpState& state) {
  std::lock_guard lock(state.status_lock);
  return state.status;
}

void deliver_reply(McpState& state, std::uint64_t id, Json message) {
  std::lock_guard lock(state.pending_lock);
  auto it = state.pending.find(id);
  if (it == state.pending.end()) return;
  ReplySender send = std::move(it->second);
  state.pending.erase(it);
  if (send) send(std::move(message));
}

} // namespace vx::mcp
