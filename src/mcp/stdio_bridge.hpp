#pragma once

namespace vx::mcp {

// Relays JSON-RPC lines between standard input/output and the running program's endpoint.
void run_stdio_bridge();

} // namespace vx::mcp
