#pragma once
#include <memory>

namespace vx::server {
struct ServerState;
}
namespace vx::sampler {
struct SamplerState;
}
namespace vx::mcp {
struct McpState;
}
namespace vx::proxy {
struct ProxyState;
}
namespace vx::secure {
struct DeviceIdentity;
}
namespace vx::shell {
class Shell;
enum class RunEvent;
}

namespace vx::app {

// The one shared application record; built once by the setup step, never replaced.
struct AppState {
  std::shared_ptr<server::ServerState> server;
  std::shared_ptr<sampler::SamplerState> sampler;
  std::shared_ptr<mcp::McpState> mcp;
  std::shared_ptr<proxy::ProxyState> proxy;
  std::shared_ptr<secure::DeviceIdentity> secure;
};

// The setup step: runs once on the main thread before any command; always succeeds.
void app_setup_hook(shell::Shell& shell);

std::shared_ptr<AppState> find_managed_state(shell::Shell& shell);

// The exit callback: on the exit event stops the proxy and gives the user proxy back.
void on_run_event(shell::Shell& shell, shell::RunEvent event);

} // namespace vx::app
