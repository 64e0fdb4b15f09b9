#pragma once
// Relayed WebSocket messages as ws.open, ws.state and ws.frame records on the client's id.
#include "proxy/engine/engine.hpp"

#include <string>

namespace vx::proxy {

struct ProxyShared;

// "proxy:" and the client's address.
std::string proxy_conn_id(const engine::ClientInfo& client);

// Announces the client (vx-open, then hello) the first time this server start sees it.
// Becomes the request handling's register_proxy_client when the two meet.
void ensure_client(ProxyShared& shared, const engine::ClientInfo& client);

// Records one relayed message; pings and pongs record nothing.
void handle_ws_message(ProxyShared& shared, const engine::ClientInfo& client, const std::string& uri,
                       const engine::WsMessage& msg);

} // namespace vx::proxy
