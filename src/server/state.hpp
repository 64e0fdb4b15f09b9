#pragma once
// The device server's part of AppState.
#include "util/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vx::secure {
struct DeviceIdentity;
}
namespace vx::shell {
class Shell;
}

namespace vx::server {

struct ServerStatus {
  bool ok = false;
  std::string text;
  std::uint16_t port = 0;
};

// {"ok","text","port"} in this order.
OrderedJson to_json(const ServerStatus& status);

// One app connection: its outgoing queue and writer.
class Connection {
 public:
  virtual ~Connection() = default;
  // False when the connection is gone.
  virtual bool queue_text(std::string text) = 0;
  virtual void close() = 0;
};

class Announcement;  // the running mDNS responder

struct ServerState {
  std::mutex identity_lock;
  std::shared_ptr<secure::DeviceIdentity> identity;

  std::mutex status_lock;
  ServerStatus status;

  std::mutex connections_lock;
  std::map<std::string, std::shared_ptr<Connection>> connections;

  std::mutex announcement_lock;
  std::shared_ptr<Announcement> announcement;

  std::mutex started_lock;
  bool started = false;
};

ServerStatus server_status(ServerState& state);

// True when `text` was queued for the connection `conn`.
bool send_to_connection(ServerState& state, const std::string& conn, const std::string& text);
void close_connection(ServerState& state, const std::string& conn);

} // namespace vx::server
