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
  // Queued ahead of every text while the session is still locked: the app gets the keys
  // before any frame sealed with them.
  if (handled.reply) link.own.queue_raw(std::move(*handled.reply));
  if (handled.held) handled.held.unlock();
  if (handled.relay) emit_message_event(link.shell, link.conn, handled.relay_text(text), handled.secure);
  if (handled.handshake_event) link.shell.emit_json_text("vx-handshake", *handled.handshake_event);
  return handled.keep;
}

OutgoingQueue::Pop next_outgoing(PeerLink& link, OutgoingQueue& queue, OutgoingMessage& item) {
  auto lock = link.session.writer_lock();
  auto got = queue.pop(item);
  if (got == OutgoingQueue::Pop::item && item.kind == OutgoingMessage::Kind::text) {
    item.text = link.session.seal_held(std::move(item.text));
  }
  return got;
}

// Written straight into the event text: a large text is copied once, not twice.
void emit_message_event(shell::Shell& shell, std::string_view conn, std::string_view text, bool secure) {
  std::string event;
  event.reserve(text.size() + conn.size() + 80);
  shell::Shell::append_event_head(event, "vx-message");
  event += "{\"conn\":";
  append_json_string(event, conn);
  event += ",\"text\":";
  append_json_string(event, text);
  event += secure ? ",\"secure\":true}}" : ",\"secure\":false}}";
  shell.emit_event_text(std::move(event));
}

} // namespace vx::server
