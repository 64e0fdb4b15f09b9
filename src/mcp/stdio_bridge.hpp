#pragma once
#include <string>
#include <string_view>

namespace vx::mcp {

struct McpConfig;

// Relays JSON-RPC lines between standard input/output and the running program's endpoint,
// with the settings of mcp.json read once at start. Returns when standard input ends.
void run_mcp_stdio_bridge();

// The bytes the bridge sends for one input line (already stripped of its line end).
std::string bridge_request(const McpConfig& config, std::string_view line);

} // namespace vx::mcp
