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

// One app connection as the map and the message handler see it: the sending end of
// its outgoing queue. Every call returns at once.
class Connection {
 public:
  virtual ~Connection() = default;
  // A page text; sealed by the writer when the session is secure by then.
  // False when the writer has ended or the queue is over its cap (the connection then closes).
  virtual bool queue_text(std::string text) = 0;
  // Sent as is even on a secure session, ahead of every text already queued.
  virtual bool queue_raw(std::string text) = 0;
  // Asks the writer to send a close frame; nothing queued after it is sent.
  virtual void close() = 0;
};

class MdnsAnnouncement;  // the running mDNS responder

struct ServerState {
  std::mutex identity_lock;
  std::shared_ptr<secure::DeviceIdentity> identity;

  std::mutex status_lock;
  ServerStatus status;

  std::mutex connections_lock;
  std::map<std::string, std::shared_ptr<Connection>> connections;

  std::mutex announcement_lock;
  std::shared_ptr<MdnsAnnouncement> announcement;

  // Taken before status_lock when both are held.
  std::mutex started_lock;
  bool started = false;
};

ServerStatus server_status(ServerState& state);

// Binds 0.0.0.0:`port` on the calling thread and serves app connections on the shell's
// runtime; later calls answer the stored status. Emits vx-status when the bind fails.
ServerStatus start_server(const std::shared_ptr<ServerState>& state, shell::Shell& shell, std::uint16_t port);

// True when `text` was queued for the connection `conn`.
bool send_to_connection(ServerState& state, const std::string& conn, const std::string& text);
void close_connection(ServerState& state, const std::string& conn);

} // namespace vx::server
