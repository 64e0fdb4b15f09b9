#pragma once

namespace vx::app {

// True when any argument (the program's path included) is exactly "--mcp".
bool wants_mcp_bridge(int argc, const char* const* argv);

} // namespace vx::app
