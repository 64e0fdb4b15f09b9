#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "proxy/state.hpp"

namespace vx::app {
namespace {

// Reads app handle, state and config (in that order) for configure and regenerate.
std::optional<proxy::ProxyConfig> read_config_call(shell::Shell& shell, const shell::CommandCall& call,
                                                   std::shared_ptr<AppState>& state) {
  ArgReader args(call.name, call.args);
  state = read_state(shell, args);
  std::optional<proxy::ProxyConfig> config;
  if (!state || !(config = args.proxy_config("config"))) call.resolver.reject(args.error());
  return config;
}

} // namespace

void cmd_proxy_configure(shell::Shell& shell, const shell::CommandCall& call) {
  std::shared_ptr<AppState> state;
  if (!read_config_call(shell, call, state)) return;
  reject_unavailable(call);
}

void cmd_proxy_regenerate(shell::Shell& shell, const shell::CommandCall& call) {
  std::shared_ptr<AppState> state;
  if (!read_config_call(shell, call, state)) return;
  reject_unavailable(call);
}

void cmd_proxy_trust(shell::Shell&, const shell::CommandCall& call) { reject_unavailable(call); }

void cmd_proxy_status(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state) return call.resolver.reject(args.error());
  call.resolver.resolve(proxy::to_json(state->proxy->status_copy()));
}

void cmd_proxy_ca_pem(shell::Shell&, const shell::CommandCall& call) { reject_unavailable(call); }

} // namespace vx::app
