#pragma once
// The MCP endpoint: settings, listener and the relay of JSON-RPC messages to the page.
#include "mcp/state.hpp"

#include <chrono>
#include <memory>

namespace vx::shell {
class Shell;
}

namespace vx::mcp {

inline constexpr std::chrono::seconds kReplyTimeout{20};
inline constexpr std::chrono::seconds kReadTimeout{30};  // for the head, then for the body
inline constexpr int kMaxConnections = 64;               // served at once; more wait to be accepted

// Saves `config` to mcp.json and starts, restarts or stops the listener to match it.
// Runs on the calling thread, which it blocks while the listener binds.
McpStatus configure_mcp(const std::shared_ptr<McpState>& state, shell::Shell& shell, McpConfig config);

} // namespace vx::mcp
