#pragma once
// What an app connection does with the texts it carries, in both directions. This is
// where the secure channel plugs in: it opens incoming `enc` frames and answers
// `sec.init` in handle_peer_text, and seals page texts in outgoing_text, with a
// per-connection session kept in PeerLink. Until it does, every text is carried plain.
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
  ServerState& state;
  shell::Shell& shell;
  std::string conn;
  Connection& own;  // the connection's own sending end (the handshake's reply goes there)
};

// One received text (valid UTF-8). A text that is not JSON is dropped; any other goes to
// the page as vx-message. False ends the connection.
bool handle_peer_text(PeerLink& link, std::string_view text);

// A page text as the writer takes it off the queue: what goes on the wire.
std::string outgoing_text(PeerLink& link, std::string text);

// vx-message {"conn","text","secure"}, compact, in this key order.
void emit_message_event(shell::Shell& shell, std::string_view conn, std::string_view text, bool secure);

} // namespace vx::server
