/*
 * Looks a connection up by its id, then queues text on it or closes it.
 */
#include "server/state.hpp"

namespace vx::server {
namespace {

// The returned shared_ptr keeps the connection alive after the lock is released, even if it is
// erased meanwhile.
std::shared_ptr<Connection> find(ServerState& state, const std::string& conn) {
  std::lock_guard lock(state.connections_lock);
  auto it = state.connections.find(conn);
  return it == state.connections.end() ? nullptr : it->second;
}

} // namespace

bool send_to_connection(ServerState& state, const std::string& conn, const std::string& text) {
  auto c = find(state, conn);
  return c && c->queue_text(text);
}

void close_connection(ServerState& state, const std::string& conn) {
  if (auto c = find(state, conn)) c->close();
}

} // namespace vx::server
