#include "proxy/state.hpp"

namespace vx::proxy {

OrderedJson to_json(const ProxyStatus& s) {
  OrderedJson j;
  j["running"] = s.running;
  j["port"] = s.port;
  j["error"] = s.error;
  j["addresses"] = s.addresses;
  j["caPath"] = s.ca_path;
  j["caName"] = s.ca_name;
  j["caExpires"] = s.ca_expires;
  j["system"] = s.system;
  return j;
}

void stop_proxy_server(ProxyState& state) {
  std::unique_ptr<RunningServer> server;
  {
    std::lock_guard lock(state.server_lock);
    server = std::move(state.server);
  }
  if (server) server->shutdown();
}

} // namespace vx::proxy
