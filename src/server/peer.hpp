#pragma once
// What an app connection does with the texts it carries, in both directions: the secure
// channel opens incoming `enc` frames and answers `sec.init` in handle_peer_text, and
// seals page texts in next_outgoing, with the connection's session kept in PeerLink.
#include "secure/channel.hpp"
#include "server/outgoing_queue.hpp"

#include <string>
#include <string_view>

namespace vx::shell {
class Shell;
}

namespace vx::server {

struct ServerState;
class Connection;

// One connection's side of the message handling; lives as long as its connection task.
struct PeerLink {
  PeerLink(ServerState& state, shell::Shell& shell, std::string conn, Connection& own);

  shell::Shell& shell;
  const std::string conn;
  Connection& own;  // the connection's own sending end (the handshake's reply goes there)
  secure::SecureSession session;
};

// One received text (valid UTF-8). A text that is not JSON is dropped; a plain one goes to
// the page as vx-message, and the secure channel takes sec.init and, once secure, enc
// frames. False ends the connection.
bool handle_peer_text(PeerLink& link, std::string_view text);

// The writer's next item off `queue`, a page text already as it goes on the wire (sealed
// once the session is secure). Taken under the session's lock, so no handshake falls
// between taking a text and sealing it.
OutgoingQueue::Pop next_outgoing(PeerLink& link, OutgoingQueue& queue, OutgoingMessage& item);

// vx-message {"conn","text","secure"}, compact, in this key order.
void emit_message_event(shell::Shell& shell, std::string_view conn, std::string_view text, bool secure);

} // namespace vx::server
