#pragma once
// The life of the proxy server: configure, regenerate, status records and events.
#include "proxy/state.hpp"

#include <string>
#include <vector>

namespace vx::shell {
class Shell;
}

namespace vx::proxy {

// Blocking. Stores the interception settings, loads or creates the authority, stops, keeps
// or (re)starts the server, switches the user proxy, then stores and emits the outcome.
ProxyStatus apply_proxy_config(ProxyState& state, shell::Shell& app, const ProxyConfig& config);

// Blocking. Stops the server, makes a new authority, then applies `config`.
ProxyStatus proxy_regenerate_blocking(ProxyState& state, shell::Shell& app, const ProxyConfig& config);

// Stores a copy in last_status, emits `proxy-status`, answers the status.
ProxyStatus emit_proxy_status(shell::Shell& app, ProxyState& state, ProxyStatus status);

std::string serialize_proxy_status(const ProxyStatus& status);

// "127.0.0.1:<port>", then with `lan` each non-127 IPv4 address of `adapters` with the port.
std::vector<std::string> proxy_addresses(std::uint16_t port, bool lan,
                                         const std::optional<std::vector<std::string>>& adapters);

} // namespace vx::proxy
