#include "proxy/ws_capture.hpp"

#include "proxy/capture.hpp"
#include "proxy/handler.hpp"
#include "proxy/shared.hpp"
#include "shell/shell.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"

#include <mutex>

namespace vx::proxy {
namespace {

void emit_record(ProxyShared& shared, const std::string& conn, const Json& record) {
  emit_vx_message(shared, conn, to_compact(record));
}

} // namespace

void handle_ws_message(ProxyShared& shared, const engine::ClientInfo& client, const std::string& uri,
                       const engine::WsMessage& msg) {
  using Kind = engine::WsMessage::Kind;
  if (msg.kind == Kind::ping || msg.kind == Kind::pong) return;
  std::string conn = register_proxy_client(shared, client);
  std::string id = "ws" + std::to_string(client.port) + "-" + uri;
  // Open sockets are kept per client, so two clients with the same port never share one.
  std::string key = conn + "\n" + id;
  if (msg.kind == Kind::close) {
    std::lock_guard lock(shared.websocket_ids_lock);
    if (shared.websocket_ids.erase(key) > 0) emit_record(shared, conn, Json{{"id", id}, {"state", "closed"}, {"t", "ws.state"}});
    return;
  }
  {
    // The open records are queued before the other direction can queue a frame of this socket.
    std::lock_guard lock(shared.websocket_ids_lock);
    if (shared.websocket_ids.insert(key).second) {
      emit_record(shared, conn, Json{{"id", id}, {"t", "ws.open"}, {"ts", now_ms()}, {"url", uri}});
      emit_record(shared, conn, Json{{"id", id}, {"state", "open"}, {"t", "ws.state"}});
    }
  }
  bool binary = msg.kind == Kind::binary;
  std::string size = std::to_string(msg.data.size());
  Json frame{{"binary", binary},
             {"data", binary ? "[binary \u00b7 " + size + " bytes]" : std::string(msg.data)},
             {"dir", msg.from_client ? "out" : "in"},
             {"id", id},
             {"size", static_cast<std::uint64_t>(msg.data.size())},
             {"t", "ws.frame"},
             {"ts", now_ms()}};
  emit_record(shared, conn, frame);
}

void ProxyHandler::on_ws_message(const engine::ClientInfo& client, const std::string& uri,
                                 const engine::WsMessage& msg) {
  handle_ws_message(shared(), client, uri, msg);
}

} // namespace vx::proxy
