#include "proxy/engine/detail.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vx::proxy::engine::detail {
namespace {

namespace websocket = beast::websocket;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kMessageLimit = 16 * 1024 * 1024;

// Fields of one hop of the handshake, and the extensions: the relay reads every message, so
// it offers none of its own and passes none on.
bool is_handshake_field(std::string_view name) {
  for (std::string_view f : {"host", "connection", "upgrade", "sec-websocket-key", "sec-websocket-version",
                             "sec-websocket-extensions", "sec-websocket-accept", "proxy-connection",
                             "proxy-authorization", "keep-alive", "te", "transfer-encoding", "content-length"}) {
    if (beast::iequals(name, f)) return true;
  }
  return false;
}

template <class Ws>
void drop(Ws& ws) {
  error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
}

template <class Ws>
void prepare(Ws& ws, beast::role_type role, Connection& c, const std::string& uri, bool from_client) {
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(role));
  ws.read_message_max(kMessageLimit);
  // Pings are answered on each hop by the stream itself, not relayed.
  ws.control_callback([&c, &uri, from_client](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;
    WsMessage m{kind == websocket::frame_type::ping ? WsMessage::Kind::ping : WsMessage::Kind::pong,
                std::string_view(payload.data(), payload.size()), from_client};
    c.server->handler().on_ws_message(c.info, uri, m);
  });
}

// One direction: each message is shown to the handler, then written to the other side. A
// close is passed on with its code and reason; any failure drops both sides.
template <class From, class To>
asio::awaitable<void> relay_messages(From& from, To& to, Connection& c, const std::string& uri, bool from_client) {
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await from.async_read(buf, use_tuple);
    if (ec == websocket::error::closed) {
      auto reason = from.reason();
      WsMessage m{WsMessage::Kind::close, std::string_view(reason.reason.data(), reason.reason.size()), from_client};
      c.server->handler().on_ws_message(c.info, uri, m);
      if (to.is_open()) co_await to.async_close(reason, use_tuple);
      co_return;
    }
    if (ec) break;
    bool text = from.got_text();
    auto data = buf.cdata();
    WsMessage m{text ? WsMessage::Kind::text : WsMessage::Kind::binary,
                std::string_view(static_cast<const char*>(data.data()), data.size()), from_client};
    c.server->handler().on_ws_message(c.info, uri, m);
    to.text(text);
    auto [wec, w] = co_await to.async_write(buf.cdata(), use_tuple);
    if (wec) break;
    buf.consume(buf.size());
  }
  drop(from);
  drop(to);
}

asio::awaitable<void> write_failure(Connection& c, const UpstreamFailure& failure) {
  auto r = Exchange::failure_response(failure);
  http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
  for (const auto& h : r.headers) res.insert(h.name, h.value);
  res.body() = r.body;
  res.prepare_payload();
  res.keep_alive(false);
  c.client.expires_after(std::chrono::seconds(30));
  co_await http::async_write(c.client, res, use_tuple);
}

template <class Up>
asio::awaitable<void> relay_on(Connection& c, Up& up_stream, http::request<http::buffer_body>& req,
                               const Target& target, const std::string& uri) {
  websocket::stream<Up&> up(up_stream);
  prepare(up, beast::role_type::client, c, uri, false);
  up.set_option(websocket::stream_base::decorator([&req](websocket::request_type& r) {
    for (const auto& f : req) {
      if (!is_handshake_field(f.name_string())) r.erase(f.name_string());
    }
    for (const auto& f : req) {
      if (!is_handshake_field(f.name_string())) r.insert(f.name_string(), f.value());
    }
  }));
  websocket::response_type answer;
  auto [hec] = co_await up.async_handshake(answer, target.authority, target.origin, use_tuple);
  if (hec) {
    UpstreamFailure failure{"WebSocket handshake with " + target.authority + " failed: " + error_text(hec), false};
    if (answer.result_int() != 0 && answer.result_int() != 101) {
      failure.error += " (" + std::to_string(answer.result_int()) + ")";
    }
    co_await write_failure(c, failure);
    co_return;
  }

  websocket::stream<beast::tcp_stream&> down(c.client);
  prepare(down, beast::role_type::server, c, uri, true);
  std::string protocol(answer[http::field::sec_websocket_protocol]);
  down.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& r) {
    if (!protocol.empty()) r.set(http::field::sec_websocket_protocol, protocol);
  }));
  auto [aec] = co_await down.async_accept(req, use_tuple);
  if (aec) co_return;
  co_await (relay_messages(down, up, c, uri, true) && relay_messages(up, down, c, uri, false));
}

} // namespace

asio::awaitable<void> serve_websocket(Connection& c, http::request<http::buffer_body>& req, const Target& target) {
  bool guard = c.server->options().guard_local_targets && !c.info.loopback;
  if (auto failed = co_await c.upstream.open(target, guard)) {
    co_await write_failure(c, *failed);
    co_return;
  }
  std::string uri = (target.tls ? "wss://" : "ws://") + target.authority + target.origin;
  if (c.upstream.is_tls()) {
    co_await relay_on(c, c.upstream.tls(), req, target, uri);
  } else {
    co_await relay_on(c, c.upstream.tcp(), req, target, uri);
  }
  c.upstream.close();
}

} // namespace vx::proxy::engine::detail
