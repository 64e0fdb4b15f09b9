#include "app/app_state.hpp"

#include "mcp/state.hpp"
#include "platform/app_paths.hpp"
#include "proxy/state.hpp"
#include "sampler/state.hpp"
#include "secure/identity.hpp"
#include "secure/renewal.hpp"
#include "server/state.hpp"
#include "shell/shell.hpp"

namespace vx::app {

void app_setup_hook(shell::Shell& shell) {
  auto dir = app_data_dir();
  auto identity = secure::load_or_create_identity(dir);

  auto server = std::make_shared<server::ServerState>();
  {
    std::lock_guard lock(server->identity_lock);
    server->identity = identity;
  }
  secure::start_certificate_renewal(shell, identity);

  auto state = std::make_shared<AppState>();
  state->server = std::move(server);
  state->sampler = std::make_shared<sampler::SamplerState>();
  state->mcp = std::make_shared<mcp::McpState>();
  state->proxy = std::make_shared<proxy::ProxyState>();
  state->secure = std::move(identity);
  shell.registry().manage(std::move(state));
}

std::shared_ptr<AppState> find_managed_state(shell::Shell& shell) { return shell.registry().find<AppState>(); }

void on_run_event(shell::Shell& shell, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  auto state = find_managed_state(shell);
  if (!state) return;
  // Marked first, so a configure job still running cannot switch the user proxy back on.
  proxy::mark_shutting_down(*state->proxy);
  proxy::stop_proxy_server(*state->proxy);
  proxy::set_system_proxy_state(*state->proxy, false, 0);
}

} // namespace vx::app
