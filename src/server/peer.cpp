#include "server/peer.hpp"

#include "shell/shell.hpp"
#include "util/json.hpp"

namespace vx::server {

bool handle_peer_text(PeerLink& link, std::string_view text) {
  if (!parse_json(text)) return true;
  // sec.init and enc frames pass here like any other text until the secure session takes them.
  emit_message_event(link.shell, link.conn, text, false);
  return true;
}

std::string outgoing_text(PeerLink&, std::string text) { return text; }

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
