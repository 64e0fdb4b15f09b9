#include "app/run_mode.hpp"
#include "mcp/stdio_bridge.hpp"
#include "platform/platform.hpp"
#include "shell/desktop.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  vx::platform::set_up_heap();
  if (vx::app::wants_mcp_bridge(argc, argv)) {
    vx::mcp::run_mcp_stdio_bridge();
    return 0;
  }
  std::string error = vx::shell::run_desktop_shell();
  std::fprintf(stderr, "error while running Vantrix: %s\n", error.c_str());
  std::fflush(stderr);
  _exit(101);
}
