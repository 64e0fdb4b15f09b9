#pragma once
// Relayed WebSocket messages as ws.open, ws.state and ws.frame records on the client's id.
#include "proxy/engine/engine.hpp"

#include <string>

namespace vx::proxy {

struct ProxyShared;

// Records one relayed message; pings and pongs record nothing.
void handle_ws_message(ProxyShared& shared, const engine::ClientInfo& client, const std::string& uri,
                       const engine::WsMessage& msg);

} // namespace vx::proxy
