#pragma once
// What one server start shares with every handler of that server, and nothing else.
#include "proxy/state.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace vx::shell {
class Shell;
}

namespace vx::proxy {
namespace engine {
class LeafIssuer;
}

struct ProxyShared {
  shell::Shell* app = nullptr;
  std::string ca_pem;  // the root certificate as loaded for this start
  std::string ca_key_pem;  // and its key: the files may change or go while the server runs
  std::shared_ptr<SharedInterceptSettings> settings;
  std::shared_ptr<ProxyRuleList> rules;
  std::shared_mutex known_clients_lock;
  std::set<std::string> known_clients;
  std::mutex websocket_ids_lock;
  std::set<std::string> websocket_ids;
  std::atomic<std::uint64_t> next_request{1};
  // The leaves of this start's decrypted tunnels (one key pair, one cache).
  std::mutex leaf_lock;
  bool leaf_tried = false;
  std::shared_ptr<engine::LeafIssuer> leaves;
};

} // namespace vx::proxy
