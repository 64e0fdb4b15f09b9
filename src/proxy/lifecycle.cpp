#include "proxy/lifecycle.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "proxy/ca.hpp"
#include "proxy/engine/engine.hpp"
#include "proxy/handler.hpp"
#include "shell/shell.hpp"
#include "util/utf8.hpp"

namespace vx::proxy {
namespace {

constexpr std::size_t kMaxDescriptionBytes = 64 * 1024;

class EngineServer : public RunningServer {
 public:
  EngineServer(std::shared_ptr<engine::Server> server, std::uint16_t p, bool l) : server_(std::move(server)) {
    port = p;
    lan = l;
  }
  // Displacing a server from the slot stops it too.
  ~EngineServer() override { server_->shutdown(); }
  void shutdown() override { server_->shutdown(); }

 private:
  std::shared_ptr<engine::Server> server_;
};

void fill_authority_fields(ProxyStatus& status, const CaMaterial& ca) {
  status.ca_path = path_text(ca.cert_path);
  status.ca_name = "Vantrix CA";
  status.ca_expires.clear();
  auto text = platform::read_file(ca_description_path(ca.cert_path), kMaxDescriptionBytes);
  if (!text || !is_valid_utf8(*text)) return;
  auto json = parse_json(*text);
  if (!json || !json->is_object()) return;
  if (auto it = json->find("name"); it != json->end() && it->is_string()) status.ca_name = it->get<std::string>();
  if (auto it = json->find("expires"); it != json->end() && it->is_string()) status.ca_expires = it->get<std::string>();
}

// Empty on success, else what failed.
std::string start_server(ProxyState& state, shell::Shell& app, const ProxyConfig& config, const CaMaterial& ca) {
  stop_proxy_server(state);
  if (auto error = check_ca_pair(ca.cert_pem, ca.key_pem); !error.empty()) return error;
  auto bound = engine::bind_listener(app.runtime(), config.lan, config.port);
  if (!bound.listener) return bound.error;

  auto shared = std::make_shared<ProxyShared>();
  shared->app = &app;
  shared->ca_pem = ca.cert_pem;
  shared->ca_key_pem = ca.key_pem;
  shared->settings = state.settings;
  shared->rules = state.rules;
  engine::ServerOptions options;
  options.guard_local_targets = config.lan;
  auto server = engine::start_server(app.runtime(), std::move(bound.listener), std::make_shared<ProxyHandler>(shared),
                                     options);
  std::unique_ptr<RunningServer> displaced;
  {
    std::lock_guard lock(state.server_lock);
    displaced = std::move(state.server);
    state.server = std::make_unique<EngineServer>(std::move(server), config.port, config.lan);
  }
  return {};
}

ProxyStatus apply_locked(ProxyState& state, shell::Shell& app, const ProxyConfig& config) {
  {
    std::unique_lock lock(state.settings->lock);
    state.settings->value = InterceptSettings{config.ssl, config.hosts};
  }
  ProxyStatus out;
  out.port = config.port;
  auto ca = ensure_ca(false);
  if (!ca.material) {
    stop_proxy_server(state);
    set_system_proxy_state(state, false, 0);
    out.error = ca.error;
    return emit_proxy_status(app, state, std::move(out));
  }
  fill_authority_fields(out, *ca.material);
  if (!config.enabled) {
    stop_proxy_server(state);
    set_system_proxy_state(state, false, 0);
    return emit_proxy_status(app, state, std::move(out));
  }
  bool keep = false;
  {
    std::lock_guard lock(state.server_lock);
    keep = state.server && state.server->port == config.port && state.server->lan == config.lan;
  }
  if (!keep) {
    if (auto error = start_server(state, app, config, *ca.material); !error.empty()) {
      set_system_proxy_state(state, false, 0);
      out.error = std::move(error);
      return emit_proxy_status(app, state, std::move(out));
    }
  }
  out.running = true;
  out.addresses = proxy_addresses(config.port, config.lan,
                                  config.lan ? platform::ipv4_unicast_addresses() : std::nullopt);
  out.system = set_system_proxy_state(state, config.system, config.port);
  return emit_proxy_status(app, state, std::move(out));
}

} // namespace

std::vector<std::string> proxy_addresses(std::uint16_t port, bool lan,
                                         const std::optional<std::vector<std::string>>& adapters) {
  std::string suffix = ":" + std::to_string(port);
  std::vector<std::string> out{"127.0.0.1" + suffix};
  if (!lan || !adapters) return out;
  for (const auto& address : *adapters) {
    if (address.rfind("127.", 0) == 0) continue;
    out.push_back(address + suffix);
  }
  return out;
}

std::string serialize_proxy_status(const ProxyStatus& status) { return to_compact(to_json(status)); }

ProxyStatus emit_proxy_status(shell::Shell& app, ProxyState& state, ProxyStatus status) {
  {
    std::lock_guard lock(state.status_lock);
    state.last_status = status;
  }
  app.emit_json_text("proxy-status", serialize_proxy_status(status));
  return status;
}

ProxyStatus apply_proxy_config(ProxyState& state, shell::Shell& app, const ProxyConfig& config) {
  // One job at a time, so overlapping configures never report a server that is not listening.
  std::lock_guard job(state.job_lock);
  return apply_locked(state, app, config);
}

ProxyStatus proxy_regenerate_blocking(ProxyState& state, shell::Shell& app, const ProxyConfig& config) {
  std::lock_guard job(state.job_lock);
  stop_proxy_server(state);
  auto ca = ensure_ca(true);
  if (!ca.material) {
    set_system_proxy_state(state, false, 0);
    ProxyStatus out;
    out.error = ca.error;
    return emit_proxy_status(app, state, std::move(out));
  }
  return apply_locked(state, app, config);
}

} // namespace vx::proxy
