#include "app/run_mode.hpp"

#include <string_view>

namespace vx::app {

bool wants_mcp_bridge(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::string_view(argv[i]) == "--mcp") return true;
  }
  return false;
}

} // namespace vx::app
