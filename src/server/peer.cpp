#include "server/peer.hpp"

#include "server/state.hpp"
#include "shell/shell.hpp"
#include "util/json.hpp"

namespace vx::server {

PeerLink::PeerLink(ServerState& state, shell::Shell& shell_, std::string conn_, Connection& own_)
    : shell(shell_),
      conn(conn_),
      own(own_),
      session(std::move(conn_), [&state] {
        std::lock_guard lock(state.identity_lock);
        return state.identity;
      }) {}

bool handle_peer_text(PeerLink& link, std::string_view text) {
  auto handled = link.session.handle_text(text);
  // Queued before the next text is read, so the reply leads every sealed frame that follows.
  if (handled.reply) link.own.queue_raw(std::move(*handled.reply));
  if (handled.relay) emit_message_event(link.shell, link.conn, handled.relay_text(text), handled.secure);
  if (handled.handshake_event) link.shell.emit_json_text("vx-handshake", *handled.handshake_event);
  return handled.keep;
}

std::string outgoing_text(PeerLink& link, std::string text) { return link.session.seal(std::move(text)); }

void emit_message_event(shell::Shell& shell, std::string_view conn, std::string_view text, bool secure) {
  std::string payload;
  payload.reserve(text.size() + conn.size() + 40);
  payload += "{\"conn\":";
  append_json_string(payload, conn);
  payload += ",\"text\":";
  append_json_string(payload, text);
  payload += secure ? ",\"secure\":true}" : ",\"secure\":false}";
  shell.emit_json_text("vx-message", payload);
}

} // namespace vx::server
