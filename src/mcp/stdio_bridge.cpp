#include "mcp/stdio_bridge.hpp"

#include <cstdio>

namespace vx::mcp {

void run_stdio_bridge() { std::fputs("vantrix: the stdio bridge is not available in this build\n", stderr); }

} // namespace vx::mcp
