#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "proxy/ca.hpp"
#include "proxy/lifecycle.hpp"
#include "proxy/state.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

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

using StatusJob = proxy::ProxyStatus (*)(proxy::ProxyState&, shell::Shell&, const proxy::ProxyConfig&);

// Runs a configure-like job on the blocking pool.
void run_status_job(shell::Shell& shell, const shell::CommandCall& call, StatusJob job) {
  std::shared_ptr<AppState> state;
  auto config = read_config_call(shell, call, state);
  if (!config) return;
  shell.runtime().run_blocking<proxy::ProxyStatus>(
      [&shell, state, config = *config, job] { return job(*state->proxy, shell, config); },
      [resolver = call.resolver](proxy::ProxyStatus* status, const std::string& failure) {
        if (status) return resolver.resolve(proxy::to_json(*status));
        // The default status, but saying what failed.
        proxy::ProxyStatus failed;
        failed.error = failure;
        resolver.resolve(proxy::to_json(failed));
      });
}

} // namespace

void cmd_proxy_configure(shell::Shell& shell, const shell::CommandCall& call) {
  run_status_job(shell, call, &proxy::apply_proxy_config);
}

void cmd_proxy_regenerate(shell::Shell& shell, const shell::CommandCall& call) {
  run_status_job(shell, call, &proxy::proxy_regenerate_blocking);
}

void cmd_proxy_trust(shell::Shell& shell, const shell::CommandCall& call) {
  shell.runtime().run_blocking<proxy::TrustOutcome>(
      [] { return proxy::proxy_trust_blocking(); },
      [resolver = call.resolver](proxy::TrustOutcome* outcome, const std::string& failure) {
        if (!outcome) return resolver.reject(failure);
        if (!outcome->ok) return resolver.reject(outcome->text);
        resolver.resolve(Json(outcome->text));
      });
}

void cmd_proxy_status(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state) return call.resolver.reject(args.error());
  call.resolver.resolve(proxy::to_json(state->proxy->status_copy()));
}

void cmd_proxy_ca_pem(shell::Shell&, const shell::CommandCall& call) {
  auto ca = proxy::ensure_ca(false);
  if (!ca.material) return call.resolver.reject(ca.error);
  call.resolver.resolve(Json(ca.material->cert_pem));
}

} // namespace vx::app
